#include "pluginwindow.h"
#include "privatenetwork.h"

#include "framework/contract/devicelist.h"
#include "framework/contract/family.h"
#include "framework/contract/visibledevice.h"
#include "host/visibledeviceswidget.h"
#include "sim/recorder/fx2recorder.h"
#include "sim/recorder/streamingrecorder.h"
#include "sim/recorder/xmegamailboxrecorder.h"
#include "sim/usbbus/usbbus.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Generous: the sanitizers slow every poll of the GUI thread, and an update waits for the unit.
constexpr int kWaitMs = 60000;

using PluginWindow::findByClass;
using PluginWindow::saveScreenshot;
using PluginWindow::showsText;
using PluginWindow::visibleButton;

VisibleDevice* deviceNamed(MainWindow& window, const QString& name)
{
    DeviceList* list = window.deviceList();
    for (int i = 0; i < list->count(); ++i)
        if (list->deviceAt(i)->displayName() == name)
            return list->deviceAt(i);
    return nullptr;
}

std::unique_ptr<MainWindow> openWindow()
{
    auto window = PluginWindow::open(PluginWindow::pluginFolder(QStringLiteral("Tamsett")));
    window->show();
    return window;
}

} // namespace

// The program's window with the built Tamsett plug-in and a recorder of each generation on the
// simulated bus.
class TestProgram : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void windowShowsEachRecorder();
    void aLaterWindowGetsAFamilyOfItsOwn();
    void aPlugInWithoutResourcesStillGivesItsFamily();
    void closingWaitsForARunningUpdate();
    void recorderLeftInItsBootLoaderIsUpdatedAgain_data();
    void recorderLeftInItsBootLoaderIsUpdatedAgain();
};

void TestProgram::initTestCase()
{
    QVERIFY(PluginWindow::loadBranding(QStringLiteral("PellworthTest-recorder")));
    QVERIFY(QFileInfo::exists(PluginWindow::pluginFolder(QStringLiteral("Tamsett")) +
                              "/Resources/data-c3a6.bin"));
}

void TestProgram::cleanup()
{
    Sim::UsbBus::instance().reset();
}

void TestProgram::windowShowsEachRecorder()
{
    SKIP_WITHOUT_PRIVATE_NETWORK();
    Sim::UsbBus& bus = Sim::UsbBus::instance();
    auto fx2 = std::make_shared<Sim::Fx2Recorder>(0xC34D);
    fx2->setFirmware(0x2D, 0x1A6291BD);
    const Sim::DeviceId fx2Id = bus.plug(fx2);
    // Older firmware than the plug-in carries: the gallery offers the update.
    auto mailbox = std::make_shared<Sim::XmegaMailboxRecorder>();
    mailbox->setFirmware(0x0F, 0x16327E57);
    bus.plug(mailbox);
    bus.plug(std::make_shared<Sim::StreamingRecorder>());

    auto window = openWindow();
    QCOMPARE(window->families().size(), 1);
    QCOMPARE(window->families().first()->name(), QStringLiteral("Kestrel"));
    QTRY_VERIFY_WITH_TIMEOUT(window->isStarted(), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(window->deviceList()->count(), 3, kWaitMs);
    for (const char* name : {"Kestrel Bench", "Kestrel Bench UHD", "Kestrel Bench Lite"})
        QVERIFY2(deviceNamed(*window, name), name);

    // The gallery on the recorder that needs an update.
    VisibleDevice* stale = deviceNamed(*window, "Kestrel Bench UHD");
    window->deviceList()->select(window->deviceList()->indexOf(stale));
    VisibleDevicesWidget* gallery = window->gallery();
    QTRY_COMPARE(gallery->nameLabel()->text(), QStringLiteral("Kestrel Bench UHD"));
    QTest::qWait(100);
    QVERIFY(saveScreenshot(window.get(), QStringLiteral("recorder_gallery.png")));

    // The update the gallery asks for, asked, run and done; the hidden card it ran on goes.
    // Recorders show no firmware status in the gallery, so its request is sent as it would.
    emit gallery->requestFirmwareUpdate(stale);
    QVERIFY(findByClass(window.get(), "KestrelProductCard"));
    QTRY_VERIFY_WITH_TIMEOUT(visibleButton(window.get(), "Update"), kWaitMs);
    QTest::mouseClick(visibleButton(window.get(), "Update"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(showsText(window.get(), "Update Complete!"), kWaitMs);
    QTest::mouseClick(visibleButton(window.get(), "Done"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!findByClass(window.get(), "KestrelProductCard"), kWaitMs);
    QCOMPARE(window->deviceList()->count(), 3);

    // The FX2 recorder's card with its settings.
    VisibleDevice* bench = deviceNamed(*window, "Kestrel Bench");
    window->families().first()->showDevice(bench);
    QWidget* card = findByClass(window.get(), "KestrelProductCard");
    QVERIFY(card);
    QTRY_VERIFY_WITH_TIMEOUT(findByClass(card, "KestrelSettingsPage") &&
                                 findByClass(card, "KestrelSettingsPage")->isVisible(),
                             kWaitMs);
    QTest::qWait(100);
    QVERIFY(saveScreenshot(window.get(), QStringLiteral("recorder_card.png")));

    // Unplugged, its card closes and the gallery keeps the other two.
    QVERIFY(bus.unplug(fx2Id));
    QTRY_COMPARE_WITH_TIMEOUT(window->deviceList()->count(), 2, kWaitMs);
    QVERIFY(!deviceNamed(*window, "Kestrel Bench"));
    QTRY_VERIFY_WITH_TIMEOUT(!findByClass(window.get(), "KestrelProductCard"), kWaitMs);
    window->close();
}

// The plug-in outlives the window that deleted its family: the next window is handed only a
// family of its own.
void TestProgram::aLaterWindowGetsAFamilyOfItsOwn()
{
    SKIP_WITHOUT_PRIVATE_NETWORK();
    auto first = openWindow();
    QCOMPARE(first->families().size(), 1);
    first.reset();

    auto fx2 = std::make_shared<Sim::Fx2Recorder>(0xC34D);
    fx2->setFirmware(0x2D, 0x1A6291BD);
    Sim::UsbBus::instance().plug(fx2);
    auto second = openWindow();
    QCOMPARE(second->families().size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(second->isStarted(), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(second->deviceList()->count(), 1, kWaitMs);
    QVERIFY(deviceNamed(*second, "Kestrel Bench"));
    QVERIFY(second->families().first()->buildDetails().contains("\n** Connected Devices: \n"));
}

// Without its Resources folder the plug-in still serves recorders; it only has no firmware.
void TestProgram::aPlugInWithoutResourcesStillGivesItsFamily()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString library = QStringLiteral("/libTamsett.so");
    QVERIFY(QFile::copy(PluginWindow::pluginFolder(QStringLiteral("Tamsett")) + library,
                        folder.path() + library));
    auto window = PluginWindow::open(folder.path());
    QCOMPARE(window->families().size(), 1);
    QCOMPARE(window->families().first()->name(), QStringLiteral("Kestrel"));
}

// Closing the window (the user, or SIGTERM and SIGINT, which close it the same way) while a
// recorder is being written does not end the program under the update: the window stays and
// says why, and closes by itself once the unit has been written whole.
void TestProgram::closingWaitsForARunningUpdate()
{
    SKIP_WITHOUT_PRIVATE_NETWORK();
    // Older XMEGA firmware: the update restarts the unit into its boot loader and back, each
    // restart taking a while.
    auto options = Sim::StreamingRecorder::defaultOptions();
    options.rebootDelayMs = 1500;
    auto unit = std::make_shared<Sim::StreamingRecorder>(options);
    unit->setChecksums(1, 2);
    Sim::UsbBus::instance().plug(unit);

    auto window = openWindow();
    QTRY_VERIFY_WITH_TIMEOUT(window->isStarted(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(deviceNamed(*window, "Kestrel Bench Lite"), kWaitMs);
    emit window->gallery()->requestFirmwareUpdate(deviceNamed(*window, "Kestrel Bench Lite"));
    QTRY_VERIFY_WITH_TIMEOUT(visibleButton(window.get(), "Update"), kWaitMs);
    QTest::mouseClick(visibleButton(window.get(), "Update"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(showsText(window.get(), "Updating Software..."), kWaitMs);

    QVERIFY(!window->close());
    QVERIFY(window->isVisible());
    QVERIFY(showsText(window.get(), "Update in Progress"));
    // Asked again, it still waits.
    QVERIFY(!window->close());

    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), kWaitMs);
    QVERIFY(!unit->isBootloader());
    QVERIFY(unit->bootloaderDownloadDone());
    QVERIFY(!unit->inUpdateMode());
    window.reset();
}

// A streaming recorder whose XMEGA image does not go in is left in its boot loader, where it
// answers under the boot loader's product id. Once the fault is gone, the gallery's next
// update of it succeeds and the unit runs the firmware the plug-in carries.
void TestProgram::recorderLeftInItsBootLoaderIsUpdatedAgain_data()
{
    QTest::addColumn<bool>("replugged");
    QTest::newRow("left plugged") << false;
    // Back on the bus in its boot loader, where its mailbox notifier reports it first.
    QTest::newRow("unplugged and plugged again") << true;
}

void TestProgram::recorderLeftInItsBootLoaderIsUpdatedAgain()
{
    SKIP_WITHOUT_PRIVATE_NETWORK();
    QFETCH(bool, replugged);
    auto unit = std::make_shared<Sim::StreamingRecorder>();
    unit->setChecksums(1, 2);
    Sim::UsbBus::instance().plug(unit);
    auto window = openWindow();
    QTRY_VERIFY_WITH_TIMEOUT(window->isStarted(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(deviceNamed(*window, "Kestrel Bench Lite"), kWaitMs);
    VisibleDevice* device = deviceNamed(*window, "Kestrel Bench Lite");

    // The boot loader refuses every download.
    unit->setBootloaderBlockSize(0);
    for (const char* outcome : {"Update Failed!", "Update Complete!"}) {
        emit window->gallery()->requestFirmwareUpdate(device);
        QTRY_VERIFY_WITH_TIMEOUT(visibleButton(window.get(), "Update"), kWaitMs);
        QTest::mouseClick(visibleButton(window.get(), "Update"), Qt::LeftButton);
        QTRY_VERIFY2_WITH_TIMEOUT(showsText(window.get(), outcome), outcome, kWaitMs);
        QTest::mouseClick(
            visibleButton(window.get(), qstrcmp(outcome, "Update Failed!") ? "Done" : "Close"),
            Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!findByClass(window.get(), "KestrelProductCard"), kWaitMs);
        if (unit->isBootloader()) {
            QVERIFY(!unit->bootloaderDownloadDone());
            // The fault is gone; the recorder is listed once, under its name while it stays.
            unit->setBootloaderBlockSize(256);
            if (replugged) {
                // Its restart gave it a bus id of its own.
                QVERIFY(Sim::UsbBus::instance().unplug(unit->id()));
                QTRY_COMPARE_WITH_TIMEOUT(window->deviceList()->count(), 0, kWaitMs);
                Sim::UsbBus::instance().plug(unit);
                // Its boot loader names no model.
                QTRY_COMPARE_WITH_TIMEOUT(window->deviceList()->count(), 1, kWaitMs);
                device = window->deviceList()->deviceAt(0);
            } else {
                QCOMPARE(deviceNamed(*window, "Kestrel Bench Lite"), device);
            }
            QCOMPARE(window->deviceList()->count(), 1);
        }
    }
    QCOMPARE(window->deviceList()->count(), 1);
    QVERIFY(!unit->isBootloader());
    QVERIFY(unit->bootloaderDownloadDone());
    QCOMPARE(unit->bootloaderImage().size(), size_t(16384));
    window->close();
}

PRIVATE_NETWORK_TEST_MAIN_WITH(QApplication, TestProgram)

#include "tst_program.moc"
