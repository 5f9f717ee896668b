#include "pluginwindow.h"
#include "privatenetwork.h"

#include "framework/appbranding.h"
#include "framework/contract/devicelist.h"
#include "framework/contract/family.h"
#include "framework/contract/visibledevice.h"
#include "host/visibledeviceswidget.h"
#include "sim/recorder/fx2recorder.h"
#include "sim/recorder/streamingrecorder.h"
#include "sim/recorder/xmegamailboxrecorder.h"
#include "sim/usbbus/usbbus.h"
#include "usb/firmware/firmwarepackage.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <array>
#include <memory>
#include <vector>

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

std::unique_ptr<MainWindow>
openWindow(const QString& folder = PluginWindow::pluginFolder(QStringLiteral("Tamsett")))
{
    auto window = PluginWindow::open(folder);
    window->show();
    return window;
}

// The gallery's update of the recorder, agreed to, ending with the outcome the dialog shows;
// the card it ran on is gone again afterwards.
void updateFromGallery(MainWindow* window, VisibleDevice* device, const char* outcome)
{
    emit window->gallery()->requestFirmwareUpdate(device);
    QTRY_VERIFY_WITH_TIMEOUT(visibleButton(window, "Update"), kWaitMs);
    QTest::mouseClick(visibleButton(window, "Update"), Qt::LeftButton);
    QTRY_VERIFY2_WITH_TIMEOUT(showsText(window, outcome), outcome, kWaitMs);
    QTest::mouseClick(visibleButton(window, qstrcmp(outcome, "Update Failed!") ? "Done" : "Close"),
                      Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!findByClass(window, "KestrelProductCard"), kWaitMs);
}

// The settings the plug-in keeps, under the application name of its own branding (read from
// beside the program, as the host reads it), not the test's.
QSettings pluginSettings()
{
    AppBranding::Record branding;
    AppBranding::loadInto(branding, AppBranding::programDirectory() + QStringLiteral("/Resources"));
    return QSettings(AppBranding::companyName(), branding.appName);
}

// Where the settings keep the product a streaming recorder last ran as.
QString keptProductKey(const std::array<uint8_t, 16>& uniqueId)
{
    return QStringLiteral("StreamingRecorderProducts/") +
           QString::fromLatin1(
               QByteArray(reinterpret_cast<const char*>(uniqueId.data()), int(uniqueId.size()))
                   .toHex());
}

std::vector<uint8_t> slice(const std::vector<uint8_t>& bytes, uint32_t at, uint32_t size)
{
    if (size_t(at) + size > bytes.size())
        return {};
    return std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + size);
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
    void recorderLeftInItsBootLoaderIsUpdatedAfterARestart_data();
    void recorderLeftInItsBootLoaderIsUpdatedAfterARestart();

private:
    // The plug-in as the program loads it after a restart: a copy of its library, which starts
    // with no memory of the units the first one saw, beside the same Resources.
    QTemporaryDir m_restarted;
};

void TestProgram::initTestCase()
{
    QVERIFY(PluginWindow::loadBranding(QStringLiteral("PellworthTest-recorder")));
    QVERIFY(QFileInfo::exists(PluginWindow::pluginFolder(QStringLiteral("Tamsett")) +
                              "/Resources/data-c3a6.bin"));

    const QString library = QStringLiteral("/libTamsett.so");
    const QString folder = PluginWindow::pluginFolder(QStringLiteral("Tamsett"));
    QVERIFY(m_restarted.isValid());
    QVERIFY(QFile::link(folder + QStringLiteral("/Resources"),
                        m_restarted.path() + QStringLiteral("/Resources")));
    QVERIFY(QFile::copy(folder + library, m_restarted.path() + library));
    // Loaded before anything runs: the thread sanitizer's symbolizer knows only the modules
    // loaded by its first report, and its suppressions match no frame of a later one.
    QLibrary copy(m_restarted.path() + library);
    QVERIFY2(copy.load(), qPrintable(copy.errorString()));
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
        updateFromGallery(window.get(), device, outcome);
        if (QTest::currentTestFailed())
            return;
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

void TestProgram::recorderLeftInItsBootLoaderIsUpdatedAfterARestart_data()
{
    QTest::addColumn<int>("idByte"); // the last byte of the unit's unique id, new to the process
    // What the settings hold as the unit's product when the program starts again; empty: what
    // the program kept.
    QTest::addColumn<QString>("kept");
    QTest::addColumn<bool>("updated");
    QTest::newRow("its product kept") << 0x61 << QString() << true;
    // It picks no firmware: the unit is one never seen running, listed by the notifier that
    // reported it first, whose update writes nothing.
    QTest::newRow("another generation's product kept") << 0x62 << "c3a6" << false;
}

// A streaming recorder left in its boot loader by a failed update is often met again only
// after the program has restarted. The product it ran as is kept in the program's settings:
// the restarted program's gallery lists the unit once, and its update puts the firmware of
// that product on it.
void TestProgram::recorderLeftInItsBootLoaderIsUpdatedAfterARestart()
{
    SKIP_WITHOUT_PRIVATE_NETWORK();
    QFETCH(int, idByte);
    QFETCH(QString, kept);
    QFETCH(bool, updated);
    constexpr uint16_t kProduct = 0xBE0F;
    auto options = Sim::StreamingRecorder::defaultOptions();
    options.productId = kProduct;
    options.uniqueId[15] = uint8_t(idByte);
    // Older XMEGA firmware: its update goes through the boot loader, which refuses every
    // download.
    auto unit = std::make_shared<Sim::StreamingRecorder>(options);
    unit->setChecksums(1, 2);
    unit->setBootloaderBlockSize(0);
    Sim::UsbBus::instance().plug(unit);
    {
        auto window = openWindow();
        QTRY_VERIFY_WITH_TIMEOUT(window->isStarted(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(deviceNamed(*window, "Kestrel Bench Lite"), kWaitMs);
        updateFromGallery(window.get(), deviceNamed(*window, "Kestrel Bench Lite"),
                          "Update Failed!");
        if (QTest::currentTestFailed())
            return;
        QVERIFY(unit->isBootloader());
        QVERIFY(window->close());
    }
    if (!kept.isEmpty())
        pluginSettings().setValue(keptProductKey(options.uniqueId), kept);

    // The fault is gone; the program starts again with the unit still in its boot loader.
    unit->setBootloaderBlockSize(256);
    const std::vector<uint8_t> flash = unit->target(0).bytes;
    auto window = openWindow(m_restarted.path());
    QTRY_VERIFY_WITH_TIMEOUT(window->isStarted(), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(window->deviceList()->count(), 1, kWaitMs);
    updateFromGallery(window.get(), window->deviceList()->deviceAt(0),
                      updated ? "Update Complete!" : "Update Failed!");
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(window->deviceList()->count(), 1);
    if (!updated) {
        QVERIFY(unit->isBootloader());
        QVERIFY(unit->bootloaderBlockIndexes().empty());
        QVERIFY(unit->target(0).bytes == flash);
        return;
    }
    QVERIFY(!unit->isBootloader());
    QVERIFY(unit->bootloaderDownloadDone());
    FirmwarePackage package;
    package.setPath(
        (PluginWindow::pluginFolder(QStringLiteral("Tamsett")) + "/Resources/data-c3e4.bin")
            .toStdString());
    FirmwarePackageEntryList entries;
    QCOMPARE(package.readEntries(1, 0x2C4A0000u | kProduct, entries),
             int32_t(FirmwarePackage::Success));
    QCOMPARE(entries.size(), size_t(2));
    for (const auto& entry : entries) {
        const std::vector<uint8_t> image(entry->data(), entry->data() + entry->size());
        // The descriptor's byte 9, the recorder's program type: 3 for the XMEGA's image.
        if (entry->target() == 3)
            QCOMPARE(unit->bootloaderImage(), image);
        else
            QCOMPARE(slice(unit->target(entry->region()).bytes, entry->loadAddress(),
                           uint32_t(image.size())),
                     image);
    }
}

PRIVATE_NETWORK_TEST_MAIN_WITH(QApplication, TestProgram)

#include "tst_program.moc"
