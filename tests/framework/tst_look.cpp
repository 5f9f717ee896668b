/*
 * Qt Test suite for the framework's look: pictures loaded by resource name at the screen's
 * density, font styles, colour texts, fixed-point rounding, faded pixmaps, test-mode pictures and
 * several button widgets. Each test with a _data companion runs once per row that companion adds,
 * reading its columns through QFETCH. initTestCase registers the application fonts before any
 * test, so font tests see the real families. The helpers in the anonymous namespace build
 * single-colour pixmaps and read rendered pixels, so tests can tell which picture a widget paints.
 */
#include "framework/accentcolour.h"
#include "framework/busybutton.h"
#include "framework/cardpushbutton.h"
#include "framework/flatimagebutton.h"
#include "framework/frameworkresources.h"
#include "framework/secretbutton.h"
#include "framework/style.h"
#include "framework/testmodepixmap.h"
#include "tests/common/shownpixels.h"

#include <QFontInfo>
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QtTest>

#include <thread>

namespace {

// A pixmap of one colour, 20x10 by default; flatButtonStates relies on that default when it checks
// the button's size.
QPixmap solid(const QColor& colour, QSize size = QSize(20, 10))
{
    QPixmap pixmap(size);
    pixmap.fill(colour);
    return pixmap;
}

// Grabs the widget as it would paint now and reads its middle pixel, so a test sees which pixmap
// the current state selects.
QColor centreOf(QWidget* widget)
{
    return widget->grab().toImage().pixelColor(widget->width() / 2, widget->height() / 2);
}

// Scans every pixel for a visible, strongly red one (red above 128, green and blue below 100); an
// empty image gives false.
bool hasRedPixel(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 0 && c.red() > 128 && c.green() < 100 && c.blue() < 100)
                return true;
        }
    return false;
}

} // namespace

class TestLook : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A failing initTestCase makes Qt Test skip every other test, so no font test runs without the
    // registered files.
    void initTestCase() { QVERIFY(registerApplicationFonts()); }

    // Thirty named pictures plus twelve busy frames give 42 paths; each appears twice, plain and
    // decoded ahead, making 84 rows.
    void namedPicturesLoad_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("decodedAhead");
        const char* names[] = {"BadInstall",      "Busy_Close",
                               "Cross",           "Cross_Hover",
                               "Dot_Off",         "Dot_On",
                               "Dropdown",        "Field_Icon_Alert",
                               "Field_Icon_OK",   "Gallery",
                               "GalleryHover",    "LeftArrow",
                               "LeftArrow_Hover", "Link",
                               "Link_Disabled",   "List",
                               "ListHover",       "Logo",
                               "NoDevice",        "Refresh",
                               "RightArrow",      "RightArrow_Hover",
                               "Settings",        "Settings_Disabled",
                               "Settings_Push",   "Setup",
                               "Setup_Hover",     "Tick",
                               "Unlink",          "Unlink_Disabled"};
        QStringList paths;
        for (const char* name : names)
            paths.append(QStringLiteral(":/%1").arg(QLatin1String(name)));
        for (int frame = 1; frame <= 12; ++frame)
            paths.append(QStringLiteral(":/Busy_Frame_%1").arg(frame));
        // Read from the files first, then again once decoded on another thread.
        for (const bool decodedAhead : {false, true})
            for (const QString& path : std::as_const(paths))
                QTest::newRow(qPrintable(path.mid(2) + (decodedAhead ? " decoded ahead" : "")))
                    << path << decodedAhead;
    }

    void namedPicturesLoad()
    {
        QFETCH(QString, path);
        QFETCH(bool, decodedAhead);
        if (decodedAhead) {
            QHash<QString, QImage> decoded;
            // The lambda takes path by copy and writes decoded by reference, which holds only
            // because join waits for the thread before decoded is read.
            std::thread([&decoded, path] { decoded = decodePictures({path}); }).join();
            // Decoding one path must yield exactly one entry, keyed by that same path.
            QCOMPARE(decoded.keys(), QStringList{path});
            // Hands the decoded images over so the load below may take them instead of reading the
            // file.
            useDecodedPictures(decoded);
        }
        const QPixmap pixmap = loadHiDpiPixmap(path);
        QVERIFY(!pixmap.isNull());
        // The double-resolution variant is there for high-density screens.
        QVERIFY(!QPixmap(path + "@2x").isNull());
        // The @2x variant must be exactly twice the base size in each dimension.
        QCOMPARE(QPixmap(path + "@2x").size(), QPixmap(path).size() * 2);

        // The screen's density picks the picture (framework_look_hidpi runs at ratio 2).
        const qreal ratio = qGuiApp->devicePixelRatio();
        QCOMPARE(pixmap.devicePixelRatio(), ratio);
        // Whatever the ratio, the logical size equals the base picture's pixel size, so layouts do
        // not change between densities.
        QCOMPARE(pixmap.deviceIndependentSize(), QSizeF(QPixmap(path).size()));
        // The reference is the file matching the ratio: the @2x one above ratio 1, the base one
        // otherwise.
        const QImage expected(ratio > 1 ? path + "@2x" : path);
        QCOMPARE(shownPixels(pixmap), shownPixels(expected));
        // Decoded once: a later use hands out the same pixmap, not a fresh decode.
        QCOMPARE(loadHiDpiPixmap(path).cacheKey(), pixmap.cacheKey());
    }

    // The comparison above still tells a wrong picture from the right one.
    void wrongPictureDiffers_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("wrong");
        // Each row pairs a path with a kind of wrong picture that wrongPictureDiffers builds.
        QTest::newRow("another picture") << ":/Link"
                                         << "another";
        QTest::newRow("the other resolution's variant") << ":/BadInstall"
                                                        << "other resolution";
        QTest::newRow("blank") << ":/BadInstall"
                               << "blank";
        QTest::newRow("one half-transparent pixel") << ":/BadInstall"
                                                    << "one pixel";
    }

    void wrongPictureDiffers()
    {
        QFETCH(QString, path);
        QFETCH(QString, wrong);
        const QPixmap pixmap = loadHiDpiPixmap(path);
        QVERIFY(!pixmap.isNull());
        // The ratio decides which variant counts as right and, for the second row, which counts as
        // the other resolution.
        const bool doubled = qGuiApp->devicePixelRatio() > 1;
        const QImage right(doubled ? path + "@2x" : path);
        // The right picture is shown to match first, so the difference checked at the end comes
        // from the wrong picture alone.
        QCOMPARE(shownPixels(pixmap), shownPixels(right));

        QImage picture;
        if (wrong == "another") {
            // Another picture at the same density as the right one.
            picture = QImage(doubled ? ":/Unlink@2x" : ":/Unlink");
        } else if (wrong == "other resolution") {
            // Brought to this one's size, so that only its pixels tell it apart.
            picture = QImage(doubled ? path : path + "@2x")
                          .scaled(right.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            // Keeps the right picture's ratio, so size and density agree and only pixels differ.
            picture.setDevicePixelRatio(right.devicePixelRatio());
        } else if (wrong == "blank") {
            // Same size and ratio as the right picture, but every pixel fully transparent.
            picture = QImage(right.size(), QImage::Format_ARGB32);
            picture.setDevicePixelRatio(right.devicePixelRatio());
            picture.fill(Qt::transparent);
        } else {
            // The kind of pixel whose way back from a pixmap rounds by the processor.
            picture = right.convertToFormat(QImage::Format_ARGB32);
            bool changed = false;
            // Stops at the first pixel with alpha from 128 to 254, leaving the rest of the picture
            // untouched.
            for (int y = 0; y < picture.height() && !changed; ++y)
                for (int x = 0; x < picture.width() && !changed; ++x) {
                    const QRgb pixel = picture.pixel(x, y);
                    if (qAlpha(pixel) >= 128 && qAlpha(pixel) < 255) {
                        // Moves each channel to the far end, keeping alpha: 100 becomes 255 and
                        // 200 becomes 0, so the colour changes as much as it can.
                        const auto far = [](int channel) { return channel < 128 ? 255 : 0; };
                        picture.setPixel(x, y,
                                         qRgba(far(qRed(pixel)), far(qGreen(pixel)),
                                               far(qBlue(pixel)), qAlpha(pixel)));
                        changed = true;
                    }
                }
            // A picture without such a pixel fails the row, rather than comparing two identical
            // images.
            QVERIFY(changed);
        }
        // Every wrong picture has the right one's size, so the inequality below cannot come from
        // size alone.
        QCOMPARE(picture.size(), right.size());
        QVERIFY(shownPixels(pixmap) != shownPixels(picture));
    }

    void unknownPictureIsNull()
    {
        // An unknown resource gives a null pixmap and an empty decode result, not a placeholder.
        QVERIFY(loadHiDpiPixmap(":/NoSuchPicture").isNull());
        QVERIFY(decodePictures({":/NoSuchPicture"}).isEmpty());
    }

    void fontStylesResolve_data()
    {
        QTest::addColumn<int>("style");
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("weight");
        // Each row maps a style number to family, point size and weight; styles 9 and 10 are
        // checked by otherStylesAreTimes instead.
        QTest::newRow("0") << 0 << "CVN Open Sans Light" << 30 << 300;
        QTest::newRow("1") << 1 << "CVN Open Sans" << 15 << 400;
        QTest::newRow("2") << 2 << "CVN Open Sans Semibold" << 15 << 600;
        QTest::newRow("3") << 3 << "CVN Open Sans" << 13 << 400;
        QTest::newRow("4") << 4 << "CVN Open Sans Semibold" << 13 << 600;
        QTest::newRow("5") << 5 << "CVN Open Sans" << 11 << 400;
        QTest::newRow("6") << 6 << "CVN Open Sans Semibold" << 11 << 600;
        QTest::newRow("7") << 7 << "CVN Open Sans" << 12 << 400;
        QTest::newRow("8") << 8 << "CVN Open Sans Semibold" << 12 << 600;
        QTest::newRow("11") << 11 << "CVN Open Sans Light" << 21 << 300;
        QTest::newRow("12") << 12 << "CVN Open Sans Semibold" << 18 << 600;
        QTest::newRow("13") << 13 << "CVN Open Sans Semibold" << 26 << 600;
    }

    void fontStylesResolve()
    {
        QFETCH(int, style);
        QFETCH(QString, family);
        QFETCH(int, size);
        QFETCH(int, weight);
        const QFont font = fontForStyle(style);
        QCOMPARE(font.family(), family);
        QCOMPARE(font.pointSize(), size);
        QCOMPARE(font.weight(), weight);
        QVERIFY(!font.italic());
        // The registered files really provide the family, not a look-alike fallback.
        const QFontInfo info(scaledFont(style));
        QCOMPARE(info.family(), family);
        // Allows the matched face to report a weight up to 100 away from the designed one.
        QVERIFY(qAbs(int(info.weight()) - weight) <= 100);
    }

    void otherStylesAreTimes()
    {
        // Styles 9, 10, 14 and -1 all fall back to 24-point bold Times.
        for (int style : {9, 10, 14, -1}) {
            const QFont font = fontForStyle(style);
            QCOMPARE(font.family(), QStringLiteral("Times"));
            QCOMPARE(font.pointSize(), 24);
            QCOMPARE(font.weight(), int(QFont::Bold));
        }
    }

    void scaledFontShowsDesignedPixels()
    {
        const qreal dpi = QGuiApplication::primaryScreen()->logicalDotsPerInch();
        // Points that show the designed 15 pixels at the screen's logical dpi: at 96 dpi, 15 * 72
        // / 96 gives 11.25 points.
        QCOMPARE(scaledFont(1).pointSizeF(), 15 * 72 / dpi);
    }

    void colourTexts()
    {
        // The hex form ignores alpha, as the second case with alpha 7 shows.
        QCOMPARE(colorToHexString(QColor(1, 171, 255)), QStringLiteral("#01abff"));
        QCOMPARE(colorToHexString(QColor(241, 241, 241, 7)), QStringLiteral("#f1f1f1"));
        // The rgba form takes alpha as its own argument, not from the colour.
        QCOMPARE(colorToRgbaString(QColor(23, 23, 23), 150),
                 QStringLiteral("rgba(23, 23, 23, 150)"));
    }

    void fixedPoint_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<int>("fixed");
        // Rounds half away from zero: 1.25 at one decimal is 12.5, giving 13, and -1.25 gives -13;
        // 0.07 at two decimals gives 7.
        QTest::newRow("half up") << 1.25 << 1 << 13;
        QTest::newRow("half away from zero") << -1.25 << 1 << -13;
        QTest::newRow("none") << 7.4 << 0 << 7;
        QTest::newRow("two") << 0.07 << 2 << 7;
    }

    void fixedPoint()
    {
        QFETCH(double, value);
        QFETCH(int, decimals);
        QFETCH(int, fixed);
        QCOMPARE(toFixed(value, decimals), fixed);
        // fromFixed must equal the plain division, e.g. 13 over 10 gives 1.3.
        QCOMPARE(fromFixed(fixed, decimals), double(fixed) / std::pow(10, decimals));
    }

    void labelsFadeWhenDisabled()
    {
        QWidget parent;
        // Style 3 is 13-point CVN Open Sans; the parent owns the label, so it goes with the stack
        // widget.
        QLabel* label = makeLabel(3, QColor(71, 71, 71), &parent);
        QCOMPARE(label->parent(), &parent);
        QCOMPARE(label->palette().color(QPalette::Active, QPalette::WindowText),
                 QColor(71, 71, 71));
        // Disabled text keeps the active colour's red, green and blue, with alpha 100.
        QCOMPARE(label->palette().color(QPalette::Disabled, QPalette::WindowText),
                 QColor(71, 71, 71, 100));
        QCOMPARE(label->font().family(), QStringLiteral("CVN Open Sans"));
    }

    void fadedPixmapOpacity_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("alpha");
        // Expected alpha by mode: about 30%, 100%, 75% and 40% of 255; an unknown mode gives a
        // transparent result.
        QTest::newRow("0") << 0 << 77;
        QTest::newRow("1") << 1 << 255;
        QTest::newRow("2") << 2 << 191;
        QTest::newRow("3") << 3 << 102;
        QTest::newRow("other") << 7 << 0;
    }

    void fadedPixmapOpacity()
    {
        QFETCH(int, mode);
        QFETCH(int, alpha);
        // 8x8 device pixels at ratio 2, so the faded result must keep both the pixel size and the
        // ratio.
        QPixmap source = solid(Qt::black, QSize(8, 8));
        source.setDevicePixelRatio(2);
        const QPixmap faded = fadedPixmap(source, mode);
        QCOMPARE(faded.size(), source.size());
        QCOMPARE(faded.devicePixelRatio(), 2.0);
        // Two steps of tolerance absorb rounding in the opacity.
        QVERIFY(qAbs(faded.toImage().pixelColor(4, 4).alpha() - alpha) <= 2);
    }

    void testModeOnNothing()
    {
        // An empty source still yields the full box, transparent at the far corners with red drawn
        // somewhere.
        const TestModePixmap picture(QPixmap(), 400, 360, 0);
        QCOMPARE(picture.size(), QSize(400, 360));
        const QImage image = picture.toImage();
        QCOMPARE(image.pixelColor(399, 0).alpha(), 0);
        QCOMPARE(image.pixelColor(0, 359).alpha(), 0);
        QVERIFY(hasRedPixel(image));
    }

    void testModeKeepsTheSource()
    {
        // The white source survives at the top-right corner while red is drawn over the picture.
        const TestModePixmap picture(solid(Qt::white, QSize(300, 200)), 300, 200, 10);
        QCOMPARE(picture.size(), QSize(300, 200));
        QCOMPARE(picture.toImage().pixelColor(299, 0), QColor(Qt::white));
        QVERIFY(hasRedPixel(picture.toImage()));
    }

    // No size fits a box this small: the text stays at the smallest size instead of vanishing.
    void testModeInATinyBox()
    {
        // A 3x2 box keeps its size; a 0x0 box yields a null picture.
        const TestModePixmap picture(QPixmap(), 3, 2, 0);
        QCOMPARE(picture.size(), QSize(3, 2));
        const TestModePixmap nothing(QPixmap(), 0, 0, 0);
        QVERIFY(nothing.isNull());
    }

    void flatButtonStates()
    {
        // Without a disabled pixmap the disabled button shows the normal one; the checked pixmap
        // shows only while checked, and pressing a checked button keeps it.
        FlatImageButton button(solid(Qt::blue));
        QCOMPARE(button.size(), QSize(20, 10));
        QCOMPARE(centreOf(&button), QColor(Qt::blue));
        button.setEnabled(false);
        QCOMPARE(centreOf(&button), QColor(Qt::blue));
        button.setDisabledPixmap(solid(Qt::gray));
        QCOMPARE(centreOf(&button), QColor(Qt::gray));
        button.setEnabled(true);
        button.setCheckable(true);
        button.setCheckedPixmap(solid(Qt::green));
        QCOMPARE(centreOf(&button), QColor(Qt::blue));
        button.setChecked(true);
        QCOMPARE(centreOf(&button), QColor(Qt::green));
        button.setDown(true);
        QCOMPARE(centreOf(&button), QColor(Qt::green));
    }

    void flatButtonWithoutPictureDrawsNothing()
    {
        // Braces keep this from being read as a function declaration.
        FlatImageButton button{QPixmap()};
        button.setFixedSize(10, 10);
        QPixmap canvas(10, 10);
        canvas.fill(Qt::transparent);
        // Rendered onto a transparent canvas, the centre must stay fully transparent.
        button.render(&canvas, QPoint(), QRegion(), QWidget::RenderFlags());
        QCOMPARE(canvas.toImage().pixelColor(5, 5).alpha(), 0);
    }

    void flatButtonSizeFollowsDevicePixels()
    {
        // 41x21 device pixels at ratio 2 are 20.5 by 10.5 logical, which come out as 21 by 11.
        QPixmap big = solid(Qt::red, QSize(41, 21));
        big.setDevicePixelRatio(2);
        FlatImageButton button(big);
        QCOMPARE(button.size(), QSize(21, 11));
        FlatImageButton fromResource(QStringLiteral(":/Settings"));
        // The Settings resource gives a 28x28 logical button.
        QCOMPARE(fromResource.size(), QSize(28, 28));
    }

    void secretButton()
    {
        SecretButton button;
        button.resize(20, 20);
        QSignalSpy spy(&button, &SecretButton::secretClick);
        // A plain double-click emits nothing; only an Alt double-click emits secretClick, once.
        QTest::mouseDClick(&button, Qt::LeftButton);
        QCOMPARE(spy.count(), 0);
        QTest::mouseDClick(&button, Qt::LeftButton, Qt::AltModifier);
        QCOMPARE(spy.count(), 1);
    }

    void busyButtonAnimatesOnlyWhenShown()
    {
        // Animation needs both busy and visible: hiding stops it, showing restarts it, and
        // clearing busy stops it while shown.
        QWidget window;
        auto* button = new BusyButton(&window);
        button->hide();
        window.show();
        button->setBusy(true);
        QVERIFY(!button->isAnimating());
        button->show();
        QVERIFY(button->isAnimating());
        button->hide();
        QVERIFY(!button->isAnimating());
        button->show();
        QVERIFY(button->isAnimating());
        button->setBusy(false);
        QVERIFY(!button->isAnimating());
    }

    void busyFramesCycle()
    {
        BusyButton button;
        const QImage first = button.pixmap().toImage();
        // Eleven updates reach the last frame, 11; the twelfth wraps to 0, and after wrapping the
        // picture matches the one shown at construction.
        for (int tick = 1; tick <= 11; ++tick)
            button.updatePixmap();
        QCOMPARE(button.frame(), 11);
        button.updatePixmap();
        QCOMPARE(button.frame(), 0);
        QVERIFY(!button.pixmap().isNull());
        button.updatePixmap();
        QCOMPARE(button.pixmap().toImage(), first);
    }

    void cardPushButtonLook()
    {
        // The accent colour is module state read when the button is built, which puts it into the
        // default border as rgba(1, 171, 255, 180).
        setModuleAccentColour(QColor(1, 171, 255));
        CardPushButton button(QStringLiteral("Save"), QSize(114, 28));
        QCOMPARE(button.size(), QSize(114, 28));
        QCOMPARE(button.font().family(), QStringLiteral("CVN Open Sans"));
        QVERIFY(button.styleSheet().endsWith(
            QStringLiteral("QPushButton:default {\tborder: 1px solid rgba(1, 171, 255, 180);}")));
        QVERIFY(button.styleSheet().startsWith(QStringLiteral(
            "QPushButton {\tbackground-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 "
            "#f1f1f1, stop:1 #d0d0d0);\tborder: 1px solid #b5b5b5; border-radius: 4px;\tcolor: "
            "#474747;}")));
        // Leaves a different accent colour set for any later use of the shared state.
        setModuleAccentColour(QColor(100, 100, 100));
    }
};

// Generates main, which creates the application and runs each private slot; the moc include is
// needed because the Q_OBJECT class lives in this source file.
QTEST_MAIN(TestLook)
#include "tst_look.moc"
