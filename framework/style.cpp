/*
 * Builds the card UI's look: numbered fonts scaled to the screen, palette text colours, colour
 * strings for style sheets, faded pixmaps, fixed-point slider values and the push-button style
 * sheet. Pictures go through loadHiDpiPixmap, which caches compiled-in pictures by path together
 * with the device pixel ratio they were made for, and reads files on disk again each time.
 * decodePictures may run on any thread to decode images ahead; useDecodedPictures then stores them
 * on the GUI thread and drops any cached pixmap of those paths. The next load of such a path
 * without suffix builds its pixmap from the decoded image instead of reading the file.
 */
#include "framework/style.h"

#include "framework/accentcolour.h"
#include "framework/frameworkresources.h"

#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHash>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QScreen>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace {

struct FontStyle
{
    int style;
    const char* family;
    int size;
    int weight;
};

// Style numbers 9 and 10 are not listed; they, like any other unlisted number, get fontForStyle's
// fallback font.
constexpr FontStyle kFontStyles[] = {
    {0, "CVN Open Sans Light", 30, 300},     {1, "CVN Open Sans", 15, 400},
    {2, "CVN Open Sans Semibold", 15, 600},  {3, "CVN Open Sans", 13, 400},
    {4, "CVN Open Sans Semibold", 13, 600},  {5, "CVN Open Sans", 11, 400},
    {6, "CVN Open Sans Semibold", 11, 600},  {7, "CVN Open Sans", 12, 400},
    {8, "CVN Open Sans Semibold", 12, 600},  {11, "CVN Open Sans Light", 21, 300},
    {12, "CVN Open Sans Semibold", 18, 600}, {13, "CVN Open Sans Semibold", 26, 600},
};

QFont makeFont(const char* family, int size, int weight)
{
    QFont font(QString::fromLatin1(family), size, weight, false);
    return font;
}

double power10(int decimals)
{
    return std::pow(10.0, decimals);
}

// Pictures decoded ahead by decodePictures, by path; GUI thread only.
QHash<QString, QImage>& decodedPictures()
{
    static QHash<QString, QImage> pictures;
    return pictures;
}

QPixmap basePixmap(const QString& path)
{
    // A decoded image handed over by useDecodedPictures is used instead of reading the file.
    const auto decoded = decodedPictures().constFind(path);
    return decoded == decodedPictures().cend() ? QPixmap(path) : QPixmap::fromImage(*decoded);
}

struct MadePicture
{
    qreal ratio;
    QPixmap pixmap;
};

// Compiled-in pictures as loadHiDpiPixmap made them, by path, with the screen density they were
// made for. They do not change during a run, so each is decoded once; GUI thread only.
QHash<QString, MadePicture>& madePictures()
{
    static QHash<QString, MadePicture> pictures;
    return pictures;
}

QPixmap makeHiDpiPixmap(const QString& path)
{
    QIcon icon;
    if (QFileInfo(path).suffix().isEmpty()) {
        // For a name without suffix QIcon::addFile asks the MIME database what the file is, and
        // its first use costs the program's start several milliseconds. Ours are bitmaps: read
        // them as such, with the variant QIcon would pick for the screen ("name@2x").
        const QPixmap base = basePixmap(path);
        if (base.isNull())
            return {};
        icon.addPixmap(base);
        const qreal ratio = qGuiApp->devicePixelRatio();
        // Tries the variants from the screen's ratio rounded up, down to 2, and adds only the
        // first that exists; e.g. ratio 1.5 tries @2x only, ratio 3 tries @3x, then @2x. At most
        // @9x is tried.
        for (int n = std::min(int(std::ceil(ratio)), 9); n > 1; --n) {
            const QString variant = path + QStringLiteral("@%1x").arg(n);
            if (QFile::exists(variant)) {
                icon.addFile(variant);
                break;
            }
        }
    } else {
        icon.addFile(path);
    }
    const QList<QSize> sizes = icon.availableSizes(QIcon::Normal, QIcon::Off);
    if (sizes.isEmpty())
        return {};
    // The first size is that of the base picture, added first; an icon with no size gives a null
    // pixmap.
    return icon.pixmap(sizes.first());
}

} // namespace

QFont fontForStyle(int style)
{
    for (const FontStyle& s : kFontStyles) {
        if (s.style == style)
            return makeFont(s.family, s.size, s.weight);
    }
    // An unknown style number gives this fallback font instead of failing.
    return makeFont("Times", 24, 700);
}

QFont scaledFont(int style)
{
    QFont font = fontForStyle(style);
    qreal dpi = 96.0;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        dpi = screen->logicalDotsPerInch();
    // Point size x 72 / dpi, e.g. style 1 at 15 pt on a 96 dpi screen gives 11.25 pt, which shows
    // as 15 px. Without a primary screen 96 dpi is assumed; a dpi of 0 leaves the font unscaled.
    if (dpi > 0)
        font.setPointSizeF(font.pointSize() * 72 / dpi);
    return font;
}

QLabel* makeLabel(int style, const QColor& colour, QWidget* parent)
{
    auto* label = new QLabel(parent);
    setTextColours(label, colour);
    label->setFont(scaledFont(style));
    return label;
}

void setTextColours(QWidget* widget, const QColor& colour, const QColor& disabled)
{
    QPalette palette = widget->palette();
    palette.setBrush(QPalette::All, QPalette::WindowText, colour);
    palette.setBrush(QPalette::Disabled, QPalette::WindowText, disabled);
    widget->setPalette(palette);
}

void setTextColours(QWidget* widget, const QColor& colour)
{
    QColor faded = colour;
    faded.setAlpha(100);
    setTextColours(widget, colour, faded);
}

QString colorToHexString(const QColor& colour)
{
    // Two lowercase hex digits per channel, zero-padded, e.g. red 10 gives "0a"; the alpha channel
    // is left out.
    return QStringLiteral("#%1%2%3")
        .arg(colour.red(), 2, 16, QLatin1Char('0'))
        .arg(colour.green(), 2, 16, QLatin1Char('0'))
        .arg(colour.blue(), 2, 16, QLatin1Char('0'));
}

QString colorToRgbaString(const QColor& colour, int alpha)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(alpha);
}

QString elidedText(QWidget* widget, const QString& text, Qt::TextElideMode mode)
{
    return widget->fontMetrics().elidedText(text, mode, widget->width());
}

QPixmap fadedPixmap(const QPixmap& source, int mode)
{
    static constexpr qreal kOpacity[] = {0.3, 1.0, 0.75, 0.4};
    QPixmap faded(source.size());
    faded.setDevicePixelRatio(source.devicePixelRatio());
    faded.fill(Qt::transparent);
    // A null source gives a transparent pixmap of its (empty) size.
    if (source.isNull())
        return faded;
    QPainter painter(&faded);
    painter.setOpacity(mode >= 0 && mode < 4 ? kOpacity[mode] : 0.0);
    painter.drawPixmap(0, 0, source);
    return faded;
}

int toFixed(double value, int decimals)
{
    // std::round rounds halves away from zero, e.g. 1.25 with 1 decimal gives 12.5 and then 13;
    // -1.25 gives -13.
    return int(std::round(value * power10(decimals)));
}

double fromFixed(int value, int decimals)
{
    return value / power10(decimals);
}

QPixmap loadHiDpiPixmap(const QString& path)
{
    // Q_ASSERT_X checks only in debug builds.
    Q_ASSERT_X(QThread::currentThread() == qGuiApp->thread(), "loadHiDpiPixmap",
               "pixmaps are made on the GUI thread");
    // Registers the framework's resources before any ":" path is looked up.
    initFrameworkResources();
    // A file on disk may be replaced while the program runs; it is read again each time.
    if (!path.startsWith(QLatin1Char(':')))
        return makeHiDpiPixmap(path);
    const qreal ratio = qGuiApp->devicePixelRatio();
    const auto made = madePictures().constFind(path);
    // The ratio is compared exactly; after a change of the screen's ratio the picture is made
    // again and its entry replaced.
    if (made != madePictures().cend() && made->ratio == ratio)
        return made->pixmap;
    const QPixmap pixmap = makeHiDpiPixmap(path);
    // A missing one is not kept: its module may register its pictures later.
    if (!pixmap.isNull())
        madePictures().insert(path, {ratio, pixmap});
    return pixmap;
}

QHash<QString, QImage> decodePictures(const QStringList& paths)
{
    initFrameworkResources();
    QHash<QString, QImage> pictures;
    for (const QString& path : paths) {
        // With no suffix, QImageReader works out the format from the file's contents.
        QImage image = QImageReader(path).read();
        if (image.isNull())
            continue;
        // The form a pixmap of the screen keeps, so that making the pixmap converts nothing.
        pictures.insert(path, image.convertToFormat(image.hasAlphaChannel()
                                                        ? QImage::Format_ARGB32_Premultiplied
                                                        : QImage::Format_RGB32));
    }
    return pictures;
}

void useDecodedPictures(const QHash<QString, QImage>& pictures)
{
    // Entries for a path already present are replaced by the new ones.
    decodedPictures().insert(pictures);
    // Later loads give what was handed over, also for a picture made before.
    for (auto it = pictures.cbegin(); it != pictures.cend(); ++it)
        madePictures().remove(it.key());
}

QString gradientButtonStyleSheet()
{
    const QString gradient = QStringLiteral(
        "QPushButton {\tbackground-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %1, "
        "stop:1 %2);\tborder: 1px solid %3; border-radius: 4px;\tcolor: %4;}");
    const QString disabled = QStringLiteral(
        "QPushButton:disabled {\tbackground-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
        "stop:0 %1, stop:1 %2);\tborder: 1px solid %3; border-radius: 4px;\tcolor: %4;}");
    // Each arg call fills %1 to %4 in order: the gradient's top and bottom, border and text
    // colour. The disabled state uses the same colours at alpha 100, and the default button's
    // border is the accent colour at alpha 180.
    return gradient.arg("#f1f1f1", "#d0d0d0", "#b5b5b5", "#474747") +
           QStringLiteral("QPushButton:pressed {\tbackground-color: %1;}").arg("#d0d0d0") +
           QStringLiteral("QPushButton:toggled {\tbackground-color: qlineargradient(x1:0, "
                          "y1:0, x2:0, y2:1, stop:0 white, stop:1 %1);}")
               .arg("#f1f1f1") +
           disabled.arg("rgba(241, 241, 241, 100)", "rgba(208, 208, 208, 100)",
                        "rgba(181, 181, 181, 100)", "rgba(71, 71, 71, 100)") +
           QStringLiteral("QPushButton:default {\tborder: 1px solid %1;}")
               .arg(colorToRgbaString(accentColour(), 180));
}
