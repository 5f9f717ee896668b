#include "pluginwindow.h"
#include "privatenetwork.h"
#include "xvfbdisplay.h"

#include "framework/contract/devicelist.h"
#include "framework/contract/visibledevice.h"
#include "framework/flatimagebutton.h"
#include "host/launcherpushbutton.h"
#include "host/visibledeviceswidget.h"
#include "host/windowfooter.h"
#include "sim/blockrecorder/firmwareupdatepeer.h"
#include "sim/demo/demounits.h"
#include "sim/novarecorder/novarecorder.h"
#include "sim/recorder/fx2recorder.h"
#include "sim/usbbus/usbbus.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>
#include <set>

namespace {

// Generous: the sanitizers slow the web engine, and an update waits for the unit's restart.
constexpr int kWaitMs = 90000;

using PluginWindow::findByClass;
using PluginWindow::showsText;
using PluginWindow::visibleButton;

// Why the test has no X server, empty when it has one.
std::string& displayFailure()
{
    static std::string reason;
    return reason;
}

// The settings key of the recorder's trigger, as its settings block holds it.
constexpr uint32_t kTriggerKey = 0xC3010005;
constexpr uint32_t kTimecodeRun = 2;

using Sim::DemoUnits;
// The recorders' admin page's background.
const QColor kPageColour(0x2a, 0x6f, 0x97);

// Whether a screen's pixel shows the colour: the web engine's way to the screen may round a
// channel, so a step or two either way is the same colour.
bool showsColour(const QColor& shown, const QColor& colour)
{
    return qAbs(shown.red() - colour.red()) <= 2 && qAbs(shown.green() - colour.green()) <= 2 &&
           qAbs(shown.blue() - colour.blue()) <= 2;
}

QStringList labelTexts(QWidget* root)
{
    QStringList texts;
    for (QLabel* label : root->findChildren<QLabel*>())
        texts << label->text();
    return texts;
}

// The value on the line of a details report that starts with this label, after the tab.
QString reportValue(const QString& report, const QString& label)
{
    for (const QString& line : report.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(label))
            return trimmed.mid(label.size()).trimmed();
    }
    return QString();
}

} // namespace

// The program as a person uses it: the host's window with the three built plug-ins loaded as
// the program loads them, on a real X server, a unit of every kind on the simulated bus and
// network recorders announced in the test's own network. Only mouse clicks on the shown
// widgets drive the window; the test itself only plugs, announces and unplugs units. The steps
// run in order on the one window, and each leaves numbered screenshots in
// PELLWORTH_SCREENSHOT_DIR.
class TestEndToEnd : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void everyUnitHasItsCard();
    void recorderUpdatesFromItsCard_data();
    void recorderUpdatesFromItsCard();
    void recorderSettingIsSavedToTheUnit();
    void deckControllerUpdatesFromTheGallery();
    void networkRecorderOpensItsPage();
    void networkRecorderOpensWithoutItsUpdate();
    void usbRecorderUpdatesOverDfu();
    void legacyRecorderUpdatesOverTheBlockProtocol();
    void networkRecorderUpdatesOverHttp();
    void unpluggingAUnitRemovesItsCard();

private:
    // Takes the screen's picture of the window (and whatever is open over it) as step NN, and
    // under demoName into PELLWORTH_DEMO_SCREENSHOT_DIR when one is given.
    void screenshot(const QString& step, const QString& demoName = QString());
    // One click of the gallery's arrows towards the device of this name; whether it is shown.
    bool stepTowards(const QString& name);
    // Walks the gallery with its arrows to the device of this name, until it shows what
    // shows() looks for.
    bool showInGallery(const QString& name, const std::function<bool()>& shows = {});
    bool clickVisibleButton(const QString& text, QWidget* root = nullptr);
    // Setup on the device the gallery shows.
    bool clickSetup();
    // Confirms the update the window asks about and waits for it to end; the button that
    // closes its report is clicked.
    bool runUpdate(const QString& closeText);
    // Double-clicks the hidden spot with Alt held, and hands the window that opens to inspect,
    // which closes it. A modal window runs its own event loop: inspect then runs inside it.
    bool openHidden(QWidget* spot, const std::function<void(QWidget*)>& inspect);
    // The recorders' report in the build details, as the footer's hidden spot opens it.
    QString recorderReport();
    // Opens the device-details window of the open web-view card until the line of this label
    // shows the value; pictured as step when it does.
    bool cardDetailShows(const QString& label, const QString& value, const QString& step);
    // Whether the open web-view card comes to show the recorders' admin page, not its connecting
    // page: the page's own colour fills the view. Pictured as screenshot() does.
    bool cardShowsAdminPage(const QString& step, const QString& demoName = QString());
    bool closeCard(const char* cardClass, const QString& buttonText);
    VisibleDevice* deviceNamed(const QString& name) const;

    std::unique_ptr<MainWindow> m_window;
    // Every unit, as the demo shows them.
    std::unique_ptr<DemoUnits> m_units;
    // An FX2 recorder whose controller runs no firmware yet: only the RAM program carried for
    // it starts it.
    std::shared_ptr<Sim::Fx2Recorder> m_pocket;
    int m_step = 0;
};

void TestEndToEnd::initTestCase()
{
    if (!displayFailure().empty())
        SKIP_OR_FAIL_IN_CI("no X server: " + displayFailure());
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    SKIP_WITHOUT_PRIVATE_NETWORK();
    // The numbered pictures of an earlier run would mix with this run's.
    const QString shots = qEnvironmentVariable("PELLWORTH_SCREENSHOT_DIR");
    if (!shots.isEmpty()) {
        QDir folder(shots);
        for (const QString& name : folder.entryList({QStringLiteral("*.png")}, QDir::Files))
            folder.remove(name);
    }
    QVERIFY(PluginWindow::loadBranding(QStringLiteral("PellworthTest-e2e")));
    m_units = std::make_unique<DemoUnits>();
    const QString failure = m_units->startAnnouncer();
    if (!failure.isEmpty())
        SKIP_OR_FAIL_IN_CI(failure);
    const QString usb = m_units->plugUsbUnits();
    QVERIFY2(usb.isEmpty(), qPrintable(usb));
    const QString network = m_units->startNetworkRecorders();
    QVERIFY2(network.isEmpty(), qPrintable(network));

    // The program's own DNS-SD and web engine, and every plug-in it finds beside it.
    MainWindow::Options options;
    m_window =
        PluginWindow::open(pluginDirectories(qEnvironmentVariable("PELLWORTH_BIN_DIR")), options);
    QCOMPARE(m_window->families().size(), 3);
    m_window->move(0, 0);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QTRY_VERIFY_WITH_TIMEOUT(m_window->isStarted(), kWaitMs);

    // A unit plugged in while the program runs, one without firmware that only the RAM
    // program carried for it starts: every family hears of it, one lists it.
    m_pocket = std::make_shared<Sim::Fx2Recorder>(0xC34C, false);
    m_pocket->setRequiredProgram(0xC34C);
    Sim::UsbBus::instance().plug(m_pocket);
}

void TestEndToEnd::cleanupTestCase()
{
    if (m_window)
        m_window->close();
    m_window.reset();
    Sim::UsbBus::instance().reset();
    m_units.reset();
}

void TestEndToEnd::cleanup()
{
    // A list a failed step left open would take every click of the steps after it.
    while (QWidget* popup = QApplication::activePopupWidget())
        popup->close();
    // So would a card a failed step left open, still waiting for its unit.
    if (QTest::currentTestFailed()) {
        for (QWidget* card : m_window->findChildren<QWidget*>())
            if (card->inherits("ProductCardBase"))
                card->close();
    }
}

void TestEndToEnd::screenshot(const QString& step, const QString& demoName)
{
    // What has just changed is drawn first.
    QTest::qWait(300);
    const QRect frame = m_window->frameGeometry();
    const QPixmap picture =
        m_window->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    // A picture of one colour would show nothing: the server drew nothing of the window.
    const QImage image = picture.toImage();
    std::set<QRgb> colours;
    for (int y = 0; y < image.height() && colours.size() < 32; y += 7)
        for (int x = 0; x < image.width() && colours.size() < 32; x += 7)
            colours.insert(image.pixel(x, y));
    QVERIFY2(colours.size() >= 8, qPrintable(step));
    const QString name =
        QStringLiteral("%1-%2.png").arg(++m_step, 2, 10, QLatin1Char('0')).arg(step);
    QVERIFY2(PluginWindow::savePicture(picture, name), qPrintable(name));
    if (demoName.isEmpty())
        return;
    const QString folder = qEnvironmentVariable("PELLWORTH_DEMO_SCREENSHOT_DIR");
    QVERIFY(!folder.isEmpty() && QDir().mkpath(folder));
    QVERIFY2(picture.save(folder + QLatin1Char('/') + demoName + QStringLiteral(".png")),
             qPrintable(demoName));
}

VisibleDevice* TestEndToEnd::deviceNamed(const QString& name) const
{
    DeviceList* list = m_window->deviceList();
    for (int i = 0; i < list->count(); ++i)
        if (list->deviceAt(i)->displayName() == name)
            return list->deviceAt(i);
    return nullptr;
}

bool TestEndToEnd::stepTowards(const QString& name)
{
    VisibleDevicesWidget* gallery = m_window->gallery();
    DeviceList* list = m_window->deviceList();
    if (gallery->nameLabel()->text() == name)
        return true;
    const int target = list->indexOf(deviceNamed(name));
    if (target < 0)
        return false;
    QAbstractButton* arrow =
        target > list->selectedIndex() ? gallery->rightArrow() : gallery->leftArrow();
    if (arrow->isVisible())
        QTest::mouseClick(arrow, Qt::LeftButton);
    return gallery->nameLabel()->text() == name;
}

bool TestEndToEnd::showInGallery(const QString& name, const std::function<bool()>& shows)
{
    return QTest::qWaitFor([&] { return stepTowards(name) && (!shows || shows()); }, kWaitMs);
}

bool TestEndToEnd::clickVisibleButton(const QString& text, QWidget* root)
{
    QWidget* where = root ? root : m_window.get();
    if (!QTest::qWaitFor([&] { return visibleButton(where, text) != nullptr; }, kWaitMs))
        return false;
    QTest::mouseClick(visibleButton(where, text), Qt::LeftButton);
    return true;
}

bool TestEndToEnd::clickSetup()
{
    QAbstractButton* setup = m_window->gallery()->setupButton();
    if (!QTest::qWaitFor([setup] { return setup->isVisible(); }, kWaitMs))
        return false;
    QTest::mouseClick(setup, Qt::LeftButton);
    return true;
}

bool TestEndToEnd::runUpdate(const QString& closeText)
{
    if (!clickVisibleButton(QStringLiteral("Update")))
        return false;
    if (!QTest::qWaitFor(
            [&] { return showsText(m_window.get(), QStringLiteral("Update Complete!")); }, kWaitMs))
        return false;
    screenshot(QStringLiteral("update-complete"));
    return clickVisibleButton(closeText);
}

bool TestEndToEnd::openHidden(QWidget* spot, const std::function<void(QWidget*)>& inspect)
{
    std::set<QWidget*> before;
    for (QWidget* w : QApplication::topLevelWidgets())
        before.insert(w);
    bool handled = false;
    QTimer watch;
    watch.setInterval(50);
    connect(&watch, &QTimer::timeout, this, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (before.count(w) || !w->isVisible() || !qobject_cast<QDialog*>(w))
                continue;
            watch.stop();
            inspect(w);
            handled = true;
            return;
        }
    });
    watch.start();
    QTest::mouseDClick(spot, Qt::LeftButton, Qt::AltModifier, QPoint(10, 10));
    return QTest::qWaitFor([&] { return handled; }, kWaitMs);
}

QString TestEndToEnd::recorderReport()
{
    QString report;
    QWidget* spot = findByClass(m_window->footer(), "SecretButton");
    const bool opened = spot && openHidden(spot, [&](QWidget* dialog) {
                            auto* tabs = dialog->findChild<QTabWidget*>();
                            for (int i = 0; tabs && i < tabs->count(); ++i) {
                                if (tabs->tabText(i) != QLatin1String("Kestrel"))
                                    continue;
                                QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {},
                                                  tabs->tabBar()->tabRect(i).center());
                                report = labelTexts(tabs->widget(i)).join(QLatin1Char('\n'));
                            }
                            screenshot(QStringLiteral("build-details"));
                            clickVisibleButton(QStringLiteral("Close"), dialog);
                        });
    return opened ? report : QString();
}

bool TestEndToEnd::cardDetailShows(const QString& label, const QString& value, const QString& step)
{
    return QTest::qWaitFor(
        [&] {
            QWidget* card = findByClass(m_window.get(), "NovaProductCard");
            QWidget* header = card ? findByClass(card, "CardHeader") : nullptr;
            QWidget* spot = header ? findByClass(header, "SecretButton") : nullptr;
            bool shows = false;
            const bool opened = spot && openHidden(spot, [&](QWidget* dialog) {
                                    const QString report =
                                        labelTexts(dialog).join(QLatin1Char('\n'));
                                    shows = reportValue(report, label + QLatin1Char(':')) == value;
                                    if (shows)
                                        screenshot(step);
                                    clickVisibleButton(QStringLiteral("Close"), dialog);
                                });
            return opened && shows;
        },
        kWaitMs);
}

bool TestEndToEnd::cardShowsAdminPage(const QString& step, const QString& demoName)
{
    const bool shows = QTest::qWaitFor(
        [&] {
            QWidget* view = findByClass(m_window.get(), "WebView");
            if (!view || !view->isVisible())
                return false;
            const QPoint centre = view->mapToGlobal(view->rect().center());
            return showsColour(m_window->screen()
                                   ->grabWindow(0, centre.x() - 100, centre.y() + 100, 1, 1)
                                   .toImage()
                                   .pixelColor(0, 0),
                               kPageColour);
        },
        kWaitMs);
    if (shows)
        screenshot(step, demoName);
    return shows;
}

bool TestEndToEnd::closeCard(const char* cardClass, const QString& buttonText)
{
    QWidget* card = nullptr;
    if (!QTest::qWaitFor([&] { return (card = findByClass(m_window.get(), cardClass)); }, kWaitMs))
        return false;
    const QPointer<QWidget> guard(card);
    if (!clickVisibleButton(buttonText, card))
        return false;
    return QTest::qWaitFor([&] { return !guard; }, kWaitMs);
}

void TestEndToEnd::everyUnitHasItsCard()
{
    const QStringList names = {"Kestrel Bench",      "Kestrel Pocket", "Kestrel Bench UHD",
                               "Kestrel Bench Lite", "Alder",          "Kestrel Alder One",
                               "Stage net1",         "Stage http1",    "Stage legacy1"};
    for (const QString& name : names)
        QTRY_VERIFY2_WITH_TIMEOUT(deviceNamed(name), qPrintable(name), kWaitMs);
    // Nothing else is listed, the unit plugged in after the start included.
    QCOMPARE(m_window->deviceList()->count(), names.size());
    // The unit without firmware was loaded with its program and came back running it.
    QVERIFY(m_pocket->firmwareRunning());
    QVERIFY(!m_pocket->ramWrites().empty());
    // Through the gallery from its first card to its last, each with its model's pictures.
    DeviceList* list = m_window->deviceList();
    QVERIFY(showInGallery(list->deviceAt(0)->displayName()));
    VisibleDevicesWidget* gallery = m_window->gallery();
    for (int i = 0; i < list->count(); ++i) {
        VisibleDevice* device = list->deviceAt(i);
        const QString name = device->displayName();
        QVERIFY2(!device->productPixmap().isNull(), qPrintable(name));
        QVERIFY2(!device->thumbnailPixmap().isNull(), qPrintable(name));
        QVERIFY2(showInGallery(name), qPrintable(name));
        // Where the setup page shows, the way the unit is reached shows beside its name.
        if (!device->showsFirmwareStatus())
            QVERIFY2(gallery->connectionIconLabel()->isVisible(), qPrintable(name));
        screenshot(QStringLiteral("gallery-") + name.toLower().replace(QLatin1Char(' '), '-'));
    }
}

void TestEndToEnd::recorderUpdatesFromItsCard_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("fpgaAfter");
    QTest::newRow("fx2") << "Kestrel Bench" << int(DemoUnits::kBenchAfter.fpga);
    QTest::newRow("xmega") << "Kestrel Bench UHD" << int(DemoUnits::kUhdAfter.fpga);
    QTest::newRow("streaming") << "Kestrel Bench Lite" << int(DemoUnits::kLiteAfter.fpga);
}

// A recorder behind the carried firmware asks for its update when its card opens; once it has
// restarted into the new firmware its card opens on its settings, and the build details show
// the new firmware.
void TestEndToEnd::recorderUpdatesFromItsCard()
{
    QFETCH(QString, name);
    QFETCH(int, fpgaAfter);
    QVERIFY(showInGallery(name));
    QVERIFY(clickSetup());
    QVERIFY(QTest::qWaitFor(
        [&] { return showsText(m_window.get(), QStringLiteral("Update Required!")); }, kWaitMs));
    screenshot(QStringLiteral("update-required"));
    QVERIFY(runUpdate(QStringLiteral("Done")));
    // Back from its restart, the card shows the recorder's settings.
    QTRY_VERIFY_WITH_TIMEOUT(findByClass(m_window.get(), "KestrelSettingsPage") &&
                                 findByClass(m_window.get(), "KestrelSettingsPage")->isVisible(),
                             kWaitMs);
    screenshot(QStringLiteral("recorder-updated"));
    QVERIFY(closeCard("KestrelProductCard", QStringLiteral("Cancel")));

    const QString report = recorderReport();
    // The recorder's own lines, under its model's name.
    const int at = report.indexOf(QStringLiteral("\n\t") + name + QStringLiteral(": \n"));
    QVERIFY2(at >= 0, qPrintable(report));
    const QString fpga = reportValue(report.mid(at + 2), QStringLiteral("FPGA Firmware:"));
    QCOMPARE(fpga, QStringLiteral("0x%1").arg(fpgaAfter, 2, 16, QLatin1Char('0')));
}

void TestEndToEnd::recorderSettingIsSavedToTheUnit()
{
    QVERIFY(showInGallery(QStringLiteral("Kestrel Bench")));
    QVERIFY(clickSetup());
    QWidget* page = nullptr;
    QVERIFY(QTest::qWaitFor(
        [&] {
            page = findByClass(m_window.get(), "KestrelSettingsPage");
            return page && page->isVisible();
        },
        kWaitMs));
    // The trigger, picked from its list.
    QList<QComboBox*> boxes = page->findChildren<QComboBox*>();
    QComboBox* trigger = nullptr;
    for (QComboBox* box : boxes)
        if (box->findText(QStringLiteral("Timecode Run")) >= 0)
            trigger = box;
    QVERIFY(trigger);
    QVERIFY(trigger->currentText() != QLatin1String("Timecode Run"));
    QTest::mouseClick(trigger, Qt::LeftButton);
    QAbstractItemView* list = trigger->view();
    QTRY_VERIFY_WITH_TIMEOUT(list->isVisible(), kWaitMs);
    screenshot(QStringLiteral("trigger-list"));
    // The list takes no release as quick as a double click after it opens.
    QTest::qWait(QApplication::doubleClickInterval());
    const QRect item = list->visualRect(list->model()->index(trigger->findText("Timecode Run"), 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item.center());
    QTRY_COMPARE_WITH_TIMEOUT(trigger->currentText(), QStringLiteral("Timecode Run"), kWaitMs);
    screenshot(QStringLiteral("trigger-changed"));
    QVERIFY(closeCard("KestrelProductCard", QStringLiteral("Save")));
    QTRY_COMPARE_WITH_TIMEOUT(m_units->bench()->settings().value(kTriggerKey).value_or(0),
                              kTimecodeRun, kWaitMs);

    // Opened again, the card reads the unit's setting back.
    QVERIFY(clickSetup());
    QVERIFY(QTest::qWaitFor(
        [&] {
            page = findByClass(m_window.get(), "KestrelSettingsPage");
            return page && page->isVisible();
        },
        kWaitMs));
    boxes = page->findChildren<QComboBox*>();
    QVERIFY(std::any_of(boxes.begin(), boxes.end(), [](QComboBox* box) {
        return box->currentText() == QLatin1String("Timecode Run");
    }));
    screenshot(QStringLiteral("trigger-read-back"));
    QVERIFY(closeCard("KestrelProductCard", QStringLiteral("Cancel")));
}

// The gallery shows the deck controller's version and offers its update; after the update and
// the restart it shows the new version.
void TestEndToEnd::deckControllerUpdatesFromTheGallery()
{
    VisibleDevicesWidget* gallery = m_window->gallery();
    QVERIFY(showInGallery(QStringLiteral("Alder")));
    QTRY_VERIFY_WITH_TIMEOUT(gallery->versionLabel()->text().endsWith(QLatin1String(" 7.0")),
                             kWaitMs);
    QVERIFY(gallery->updateButton()->isVisible());
    screenshot(QStringLiteral("deck-update-available"));
    QTest::mouseClick(gallery->updateButton(), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor(
        [&] { return showsText(m_window.get(), QStringLiteral("Update Available!")); }, kWaitMs));
    QVERIFY(runUpdate(QStringLiteral("Restart")));
    // The unit leaves for its restart and comes back as a new device.
    QVERIFY(showInGallery(QStringLiteral("Alder"), [gallery] {
        return gallery->versionLabel()->text().endsWith(QLatin1String(" 7.1")) &&
               gallery->updateStateLabel()->text() == QLatin1String("Software is up to date.");
    }));
    QVERIFY(!gallery->updateButton()->isVisible());
    screenshot(QStringLiteral("deck-updated"));
    // The deck controller's version carries its label; the gallery shows it once.
    QCOMPARE(gallery->versionLabel()->text(), QStringLiteral("Version 7.1"));
}

void TestEndToEnd::networkRecorderOpensItsPage()
{
    QVERIFY(showInGallery(QStringLiteral("Stage net1")));
    QVERIFY(clickSetup());
    QTRY_VERIFY_WITH_TIMEOUT(m_units->netPage().count("GET", "/admin/") > 0, kWaitMs);
    QVERIFY(cardShowsAdminPage(QStringLiteral("network-recorder-page")));
    // Cancel reaches the page, which closes the card.
    QVERIFY(closeCard("NovaProductCard", QStringLiteral("Cancel")));
}

// Offered its update, the recorder opens on its own page when the user goes on without it.
void TestEndToEnd::networkRecorderOpensWithoutItsUpdate()
{
    QVERIFY(showInGallery(QStringLiteral("Stage http1")));
    QVERIFY(clickSetup());
    QVERIFY(QTest::qWaitFor(
        [&] { return showsText(m_window.get(), QStringLiteral("Update Available!")); }, kWaitMs));
    QVERIFY(clickVisibleButton(QStringLiteral("Continue")));
    QVERIFY(cardShowsAdminPage(QStringLiteral("http-page-not-updated"),
                               QStringLiteral("stage-http1-continued")));
    QVERIFY(m_units->httpRecorder().paths().contains("GET /admin/"));
    QVERIFY(m_units->httpRecorder().uploaded().isEmpty());
    QVERIFY(closeCard("NovaProductCard", QStringLiteral("Cancel")));
}

void TestEndToEnd::usbRecorderUpdatesOverDfu()
{
    QVERIFY(showInGallery(QStringLiteral("Kestrel Alder One")));
    QVERIFY(clickSetup());
    QVERIFY(QTest::qWaitFor(
        [&] { return showsText(m_window.get(), QStringLiteral("Update Available!")); }, kWaitMs));
    screenshot(QStringLiteral("usb-update-available"));
    QVERIFY(runUpdate(QStringLiteral("Done")));
    QCOMPARE(m_units->nova()->dfu().installs(), 1);
    // The card of the unit that came back opens on its page, through the tunnel.
    QTRY_VERIFY_WITH_TIMEOUT(findByClass(m_window.get(), "WebView") &&
                                 findByClass(m_window.get(), "WebView")->isVisible(),
                             kWaitMs);
    QVERIFY(cardDetailShows(QStringLiteral("Release Version"), QStringLiteral("8.4"),
                            QStringLiteral("usb-updated-details")));
    screenshot(QStringLiteral("usb-updated-page"));
    QVERIFY(closeCard("NovaProductCard", QStringLiteral("Cancel")));
}

void TestEndToEnd::legacyRecorderUpdatesOverTheBlockProtocol()
{
    QVERIFY(showInGallery(QStringLiteral("Stage legacy1")));
    QVERIFY(clickSetup());
    QVERIFY(QTest::qWaitFor(
        [&] { return showsText(m_window.get(), QStringLiteral("Update Required!")); }, kWaitMs));
    screenshot(QStringLiteral("legacy-update-required"));
    // The recorder keeps its one card throughout: it comes back announced on a second service.
    DeviceList* list = m_window->deviceList();
    const int listed = list->count();
    VisibleDevice* const card = deviceNamed(QStringLiteral("Stage legacy1"));
    bool removed = false;
    const QMetaObject::Connection watch =
        connect(list, &DeviceList::deviceListRemoved, this,
                [&removed, card](VisibleDevice* device) { removed = removed || device == card; });
    const auto stopWatching = qScopeGuard([&watch] { disconnect(watch); });
    QVERIFY(runUpdate(QStringLiteral("Done")));
    QCOMPARE(m_units->legacyPeer()->reboots(), 1);
    // Back with the carried release, a current one: its card opens on its admin page.
    QVERIFY(cardShowsAdminPage(QStringLiteral("legacy-updated-page"),
                               QStringLiteral("stage-legacy1-updated")));
    QVERIFY(m_units->legacyWebServer().paths().contains("GET /admin/"));
    QVERIFY(cardDetailShows(QStringLiteral("Release Version"), QStringLiteral("8.4"),
                            QStringLiteral("legacy-updated-details")));
    QVERIFY(closeCard("NovaProductCard", QStringLiteral("Cancel")));
    QVERIFY(!removed);
    QCOMPARE(list->count(), listed);
    QCOMPARE(deviceNamed(QStringLiteral("Stage legacy1")), card);
}

void TestEndToEnd::networkRecorderUpdatesOverHttp()
{
    QVERIFY(showInGallery(QStringLiteral("Stage http1")));
    QVERIFY(clickSetup());
    QVERIFY(QTest::qWaitFor(
        [&] { return showsText(m_window.get(), QStringLiteral("Update Available!")); }, kWaitMs));
    screenshot(QStringLiteral("http-update-available"));
    QVERIFY(runUpdate(QStringLiteral("Done")));
    QVERIFY(m_units->httpRecorder().paths().contains("PUT /v1/firmware/updateFinalize"));
    QVERIFY(!m_units->httpRecorder().uploaded().isEmpty());
    QVERIFY(cardShowsAdminPage(QStringLiteral("http-updated-page"),
                               QStringLiteral("stage-http1-updated")));
    QVERIFY(cardDetailShows(QStringLiteral("Release Version"), QStringLiteral("8.4"),
                            QStringLiteral("http-updated-details")));
    QVERIFY(closeCard("NovaProductCard", QStringLiteral("Cancel")));
}

void TestEndToEnd::unpluggingAUnitRemovesItsCard()
{
    QVERIFY(showInGallery(QStringLiteral("Kestrel Bench Lite")));
    QVERIFY(clickSetup());
    QTRY_VERIFY_WITH_TIMEOUT(findByClass(m_window.get(), "KestrelSettingsPage") &&
                                 findByClass(m_window.get(), "KestrelSettingsPage")->isVisible(),
                             kWaitMs);
    screenshot(QStringLiteral("before-unplug"));
    const int before = m_window->deviceList()->count();
    QVERIFY(Sim::UsbBus::instance().unplug(m_units->liteId()));
    QTRY_VERIFY_WITH_TIMEOUT(!findByClass(m_window.get(), "KestrelProductCard"), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!deviceNamed(QStringLiteral("Kestrel Bench Lite")), kWaitMs);
    QCOMPARE(m_window->deviceList()->count(), before - 1);
    QVERIFY(deviceNamed(QStringLiteral("Kestrel Bench")));
    screenshot(QStringLiteral("after-unplug"));
}

int main(int argc, char** argv)
{
    // Before any thread starts: the window, the announcer and the X server stay off the
    // machine's network, and the server is forked from a process of one thread.
    PrivateNetwork::enter();
    XvfbDisplay display;
    displayFailure() = display.start();
    if (displayFailure().empty()) {
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("DISPLAY", QByteArray::fromStdString(display.name()));
        qputenv("DBUS_SESSION_BUS_ADDRESS", XvfbDisplay::kNoSessionBus);
    } else {
        // Room for the test to say why it cannot run.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // As the program starts its web engine.
    QByteArray chromiumFlags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    chromiumFlags += chromiumFlags.isEmpty() ? "--disable-gpu" : " --disable-gpu";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", chromiumFlags);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    int result = 0;
    {
        QApplication app(argc, argv);
        TestEndToEnd test;
        result = QTest::qExec(&test, argc, argv);
    }
    return result;
}

#include "tst_program.moc"
