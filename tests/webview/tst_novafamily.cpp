/*
 * Exercises the web-view device family against fake potential devices, simulated recorders on
 * loopback and on the simulated bus, a firmware HTTP server, and the built plug-in loaded through
 * QPluginLoader. Each test builds its own family under the shared window, either directly or
 * through createNovaFamily. Where the family asks the host to resolve a Bonjour record, the test
 * answers with deviceResolved one turn of the event loop later. Cards and dialogs open as children
 * of the window, and cleanup deletes any cards still there. The firmware resources directory is
 * set once for the whole run, and the one test that changes it sets it back.
 */
#include "novabench.h"
#include "tablemanager.h"

#include "framework/cardpushbutton.h"
#include "framework/contract/devicefirmwareupdater.h"
#include "framework/contract/tendwellplugin.h"
#include "plugins/shared/firmwarefilelocator.h"
#include "plugins/webview/bonjourpotentialdevice.h"
#include "plugins/webview/firmwareupdatecontroller.h"
#include "plugins/webview/firmwareupdatedialog.h"
#include "plugins/webview/getfirmware.h"
#include "plugins/webview/novafactories.h"
#include "plugins/webview/novafamily.h"
#include "plugins/webview/novaproductcard.h"
#include "plugins/webview/novavisibledevice.h"
#include "plugins/webview/productrecord.h"
#include "plugins/webview/usbpotentialdevice.h"
#include "sim/firmwarehttp/firmwarehttpserver.h"
#include "sim/novarecorder/novabonjourrecords.h"
#include "sim/novawebserver/novawebserver.h"

#include <QPluginLoader>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include <memory>

namespace {

// A potential device with a fixed identity except for its unique id and connection type. It counts
// the family's resolve requests and additions so tests can check how often the family calls back.
// USB reports priority 10 and every other type 20; in groupsByUniqueId the USB device ends up
// primary when both share an id.
struct FakeDevice : PotentialDevice
{
    FakeDevice(const std::shared_ptr<ConnectionManager>& manager, QString id, int type)
        : PotentialDevice(manager)
        , id(std::move(id))
        , type(type)
    {
    }
    uint16_t productId() override { return 0xBE1D; }
    uint16_t hardwareRevision() override { return 0x100; }
    QString uniqueId() override { return id; }
    QString name() override { return QStringLiteral("Stage Left"); }
    QString firmwareBuild() override { return QStringLiteral("8a4c1f02"); }
    QString releaseVersion() override { return QStringLiteral("8.4"); }
    int connectionType() override { return type; }
    void requestResolve() override { ++resolves; }
    bool allowsFirmwareUpdate() override { return true; }
    bool isLegacy() override { return false; }
    uint16_t priority() override { return type == kUsb ? 10 : 20; }
    void onAddedToFamily() override { ++added; }

    // Returned unchanged by uniqueId and connectionType.
    QString id;
    int type;
    // Incremented by requestResolve and onAddedToFamily; groupsByUniqueId expects added to be 1
    // for each device, even when two devices merge.
    int resolves = 0;
    int added = 0;
};

// Written without the trailing dot. pluginRootBuildsTheFamily expects the loaded plug-in to report
// exactly this set.
QSet<QString> serviceTypes()
{
    return {QStringLiteral("_http._tcp"), QStringLiteral("_cvn_blockcfg._tcp")};
}

// The built plug-in's folder below the directory named by PELLWORTH_BIN_DIR. Its Resources
// subfolder holds the firmware packages.
QString pluginFolder()
{
    return qEnvironmentVariable("PELLWORTH_BIN_DIR") + QStringLiteral("/Tendwell/PlugIns/Quenby");
}

// findChild searches recursively and returns the first card found, or null. Tests that open two
// cards therefore take each pointer right after its showDevice.
NovaProductCard* cardOf(QWidget* window)
{
    return window->findChild<NovaProductCard*>();
}

// Two network recorders, "nova-1" and "nova-2", each a visible device of its own.
std::pair<std::shared_ptr<FakeDevice>, std::shared_ptr<FakeDevice>>
addTwoNetworkRecorders(NovaFamily& family)
{
    // Both devices share this manager, and it is not added to the family with
    // addConnectionManager.
    auto manager = std::make_shared<TableManager>(QStringLiteral("USB"));
    auto first = std::make_shared<FakeDevice>(manager, "nova-1", PotentialDevice::kEthernet);
    auto second = std::make_shared<FakeDevice>(manager, "nova-2", PotentialDevice::kEthernet);
    // The two ids differ, so each device forms a visible device of its own, as in the "other id"
    // row of groupsByUniqueId.
    family.addPotentialDevice(first);
    family.addPotentialDevice(second);
    return {first, second};
}

// The debug lines written while it lives.
class DebugLines
{
public:
    // Clears the shared list, so each instance starts empty. Only one instance should live at a
    // time, since they all share s_lines.
    DebugLines()
    {
        s_lines.clear();
        // qInstallMessageHandler takes a plain function pointer, so the lambda captures nothing
        // and writes to the static list. Messages of any other type are dropped, not passed on to
        // m_previous, while this handler is installed.
        m_previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext&, const QString& text) {
                if (type == QtDebugMsg)
                    s_lines.append(text);
            });
    }
    // Reinstalls whichever handler was active before construction.
    ~DebugLines() { qInstallMessageHandler(m_previous); }
    QStringList lines() const { return s_lines; }

private:
    // Static because the function-pointer handler has no object to reach. The inline definition
    // lets it live inside the class.
    static inline QStringList s_lines;
    QtMessageHandler m_previous;
};

} // namespace

// The web-view family with the plug-in's own managers and factories, against simulated
// recorders on loopback and on the simulated bus.
class TestNovaFamily : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Registers VisibleDevice*, so QSignalSpy can store the arguments of deviceArrived and
    // deviceRemoved and value<VisibleDevice*>() can read them back.
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void groupsByUniqueId_data();
    void groupsByUniqueId();
    void openCardKeepsItsDeviceListed();
    void aClosingCardLeavesTheNewerCardsDevice();
    void oneUpdateAtATime();
    void networkRecorderGetsACard();
    void usbRecorderIsReachedThroughItsTunnel();
    void usbLoaderWithoutRpcIsStillOffered();
    void bonjourRecordsMatchTheirRelease_data();
    void bonjourRecordsMatchTheirRelease();
    void updaterPerKind_data();
    void updaterPerKind();
    void failedNetworkUpdateResolvesTheRecorderAgain();
    void buildDetails();
    void missingPackageIsToldWhenAManagerIsAdded_data();
    void missingPackageIsToldWhenAManagerIsAdded();
    void pluginRootBuildsTheFamily();

private:
    // Parent of every card and update dialog. It is created with the test object and shared by all
    // tests; cleanup empties it between them.
    std::unique_ptr<QWidget> m_window = std::make_unique<QWidget>();
};

void TestNovaFamily::initTestCase()
{
    qRegisterMetaType<VisibleDevice*>();
    // The packages the plug-in carries, as its initialisation finds them.
    FirmwareFileLocator::setResourcesDirectory((pluginFolder() + "/Resources").toStdString());
}

void TestNovaFamily::cleanupTestCase()
{
    FirmwareFileLocator::setResourcesDirectory({});
}

// Deletes only direct child cards. It then flushes deferred deletes, so objects released with
// deleteLater go before the next test starts.
void TestNovaFamily::cleanup()
{
    qDeleteAll(m_window->findChildren<NovaProductCard*>(Qt::FindDirectChildrenOnly));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestNovaFamily::groupsByUniqueId_data()
{
    QTest::addColumn<QString>("usbId");
    QTest::addColumn<QString>("networkId");
    QTest::addColumn<int>("visibleDevices");
    // Ids are compared exactly: "NOVA-1" and "nova-1" make two visible devices.
    QTest::newRow("same id") << "nova-1"
                             << "nova-1" << 1;
    QTest::newRow("other letter case") << "nova-1"
                                       << "NOVA-1" << 2;
    QTest::newRow("other id") << "nova-1"
                              << "nova-2" << 2;
}

// Adds the network device before the USB one. Expects one deviceArrived per visible device and one
// onAddedToFamily per potential device, whether or not the two merge.
void TestNovaFamily::groupsByUniqueId()
{
    QFETCH(QString, usbId);
    QFETCH(QString, networkId);
    QFETCH(int, visibleDevices);
    NovaFamily family(QStringLiteral("KestrelNovaWebView"), serviceTypes(), m_window.get());
    QSignalSpy arrived(&family, &Family::deviceArrived);
    auto manager = std::make_shared<TableManager>(QStringLiteral("USB"));
    auto usb = std::make_shared<FakeDevice>(manager, usbId, PotentialDevice::kUsb);
    auto network = std::make_shared<FakeDevice>(manager, networkId, PotentialDevice::kEthernet);
    family.addPotentialDevice(network);
    family.addPotentialDevice(usb);
    QCOMPARE(int(family.visibleDevices().size()), visibleDevices);
    QCOMPARE(arrived.count(), visibleDevices);
    QCOMPARE(usb->added, 1);
    QCOMPARE(network->added, 1);
    // True only for the "same id" row.
    if (visibleDevices == 1) {
        // USB answers for the recorder it shares with the network.
        QCOMPARE(family.visibleDevices().front()->potentialDevices().size(), size_t(2));
        // The USB device is primary even though it was added second, which matches its lower
        // priority value, 10 against 20.
        QCOMPARE(family.visibleDevices().front()->primary(), usb);
    }
}

// Removing the only potential device while its card is shown keeps the visible device listed and
// emits nothing. Re-adding the same device joins that visible device again. Once the card is
// deleted, the pending removal goes through: deviceRemoved fires once with the same pointer, the
// list empties and nothing is shown.
void TestNovaFamily::openCardKeepsItsDeviceListed()
{
    NovaFamily family(QStringLiteral("KestrelNovaWebView"), serviceTypes(), m_window.get());
    QSignalSpy removed(&family, qOverload<VisibleDevice*>(&Family::deviceRemoved));
    auto manager = std::make_shared<TableManager>(QStringLiteral("USB"));
    auto device = std::make_shared<FakeDevice>(manager, "nova-1", PotentialDevice::kEthernet);
    family.addPotentialDevice(device);
    VisibleDevice* visible = family.visibleDevices().front().get();
    family.showDevice(visible);
    NovaProductCard* card = cardOf(m_window.get());
    QVERIFY(card);
    QCOMPARE(family.shownDevice().get(), visible);

    family.removePotentialDeviceByUniqueId(device);
    QCOMPARE(removed.count(), 0);
    QCOMPARE(family.visibleDevices().size(), size_t(1));
    // Back while its card is open: the same device takes it in.
    family.addPotentialDevice(device);
    QCOMPARE(family.visibleDevices().size(), size_t(1));
    QCOMPARE(family.visibleDevices().front()->primary(), device);
    family.removePotentialDeviceByUniqueId(device);

    // Closing the card is the step that lets the deferred removal complete.
    delete card;
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.first().first().value<VisibleDevice*>(), visible);
    QVERIFY(family.visibleDevices().empty());
    QVERIFY(!family.shownDevice());
}

// The first card is found before the second showDevice, so firstCard is the older card. The second
// recorder loses its only potential device while its card is the shown one.
void TestNovaFamily::aClosingCardLeavesTheNewerCardsDevice()
{
    NovaFamily family(QStringLiteral("KestrelNovaWebView"), serviceTypes(), m_window.get());
    QSignalSpy removed(&family, qOverload<VisibleDevice*>(&Family::deviceRemoved));
    const auto [first, second] = addTwoNetworkRecorders(family);
    family.showDevice(family.visibleDevices().at(0).get());
    NovaProductCard* firstCard = cardOf(m_window.get());
    family.showDevice(family.visibleDevices().at(1).get());
    const VisibleDevice* secondVisible = family.visibleDevices().at(1).get();
    QCOMPARE(family.shownDevice().get(), secondVisible);

    family.removePotentialDeviceByUniqueId(second);
    delete firstCard;
    // The older card's closing neither clears the newer one's device nor drops it.
    QCOMPARE(family.shownDevice().get(), secondVisible);
    QCOMPARE(removed.count(), 0);
    QCOMPARE(family.visibleDevices().size(), size_t(2));
}

// Starts an update from the open card and holds its controller in a QPointer, which becomes null
// if the controller is deleted.
void TestNovaFamily::oneUpdateAtATime()
{
    NovaFamily family(QStringLiteral("KestrelNovaWebView"), serviceTypes(), m_window.get());
    const auto recorders = addTwoNetworkRecorders(family);
    family.showDevice(family.visibleDevices().at(0).get());
    NovaProductCard* card = cardOf(m_window.get());
    QVERIFY(card);
    emit card->firmwareUpdateRequested(true);
    const QPointer<FirmwareUpdateController> running = family.firmwareUpdateController();
    QVERIFY(running);
    // Asked again from the card, from the gallery, or for another recorder: the running
    // update keeps its controller and nothing else starts.
    emit card->firmwareUpdateRequested(false);
    family.updateFirmware(family.visibleDevices().at(1).get());
    // Flushes deferred deletes, so a controller released with deleteLater would already show as
    // null below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(running);
    QCOMPARE(family.firmwareUpdateController(), running.data());
    // Exactly one update dialog exists under the window.
    QCOMPARE(m_window->findChildren<FirmwareUpdateDialog*>().size(), qsizetype(1));
}

void TestNovaFamily::networkRecorderGetsACard()
{
    NovaWebServer server;
    QVERIFY(server.listen(QHostAddress(QStringLiteral("127.0.0.7"))));
    std::unique_ptr<NovaFamily> family(createNovaFamily(m_window.get()));
    // The host's part: resolve the record to the simulated recorder.
    int askedPort = 0;
    connect(family.get(), &Family::bonjourResolveRequestedWithPort, family.get(),
            [&](BonjourInfo info, int port, QSet<QString>) {
                askedPort = port;
                QTimer::singleShot(0, family.get(), [&family, &server, info] {
                    family->deviceResolved(info, true, "alder.local.", "127.0.0.7", server.port());
                });
            });
    QSignalSpy arrived(family.get(), &Family::deviceArrived);
    QVERIFY(family->deviceAdded(Sim::NovaBonjour::http("nova-1")));
    QTRY_COMPARE(arrived.count(), 1);
    // The family asked for port 80 when resolving the http record.
    QCOMPARE(askedPort, 80);
    // Its other service joins the same recorder.
    QVERIFY(family->deviceAdded(Sim::NovaBonjour::corvane("nova-1")));

    auto* visible = arrived.first().first().value<VisibleDevice*>();
    QCOMPARE(visible->productName(), QStringLiteral("Kestrel Alder One"));
    family->showDevice(visible);
    QVERIFY(cardOf(m_window.get()));
    // Opening the card makes it load the recorder's /admin/ page from the simulated server. The
    // long timeout allows for a slow first page load.
    QTRY_VERIFY_WITH_TIMEOUT(server.count("GET", "/admin/") > 0, 60000);
}

void TestNovaFamily::usbRecorderIsReachedThroughItsTunnel()
{
    // The simulated recorder relays its tunnel to loopback's first address.
    NovaWebServer server;
    QVERIFY(server.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
    // The bench puts a simulated recorder on the simulated bus, which startDiscovery then finds.
    NovaBench bench;
    std::unique_ptr<NovaFamily> family(createNovaFamily(m_window.get()));
    QSignalSpy arrived(family.get(), &Family::deviceArrived);
    family->startDiscovery();
    QTRY_COMPARE_WITH_TIMEOUT(arrived.count(), 1, 10000);
    const auto visible = family->visibleDevices().front();
    QCOMPARE(visible->primary()->connectionType(), int(PotentialDevice::kUsb));
    // The USB device exposes its tunnel as a local port on 127.0.0.1.
    const uint16_t port = visible->primary()->port();
    QVERIFY(port != 0);
    QCOMPARE(visible->primary()->host(), std::string("127.0.0.1"));

    // Where the recorder's own web server answers: the page comes back through the tunnel.
    bench.recorder().tunnel().mapPort(80, server.port());
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(socket.waitForConnected(5000));
    socket.write("GET /admin/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray reply;
    // The += inside the macro keeps the bytes from every poll, so the check sees the whole reply
    // so far. "Connection: close" lets the reply end with the page.
    QTRY_VERIFY_WITH_TIMEOUT((reply += socket.readAll()).contains("</html>"), 20000);
    QVERIFY(reply.startsWith("HTTP/1.1 200"));
    // Exactly one GET reached the server, so the request passed through the tunnel once.
    QCOMPARE(server.count("GET", "/admin/"), 1);
    socket.close();
    // Destroys the family while the bench and the server are still alive.
    family.reset();
}

void TestNovaFamily::usbLoaderWithoutRpcIsStillOffered()
{
    Sim::NovaRecorder::Options options;
    // The simulated recorder starts as a bootloader. It must still appear as a visible device.
    options.bootloader = true;
    NovaBench bench(options);
    std::unique_ptr<NovaFamily> family(createNovaFamily(m_window.get()));
    QSignalSpy arrived(family.get(), &Family::deviceArrived);
    family->startDiscovery();
    QTRY_COMPARE_WITH_TIMEOUT(arrived.count(), 1, 10000);
    auto* usb =
        dynamic_cast<UsbPotentialDevice*>(family->visibleDevices().front()->primary().get());
    QVERIFY(usb);
    // The boot mode read back from the bootloader is 10.
    QCOMPARE(usb->bootMode(), uint8_t(10));
    // Comparing the exact class name rules out any subclass of UsbPotentialDevice.
    QCOMPARE(usb->metaObject()->className(), "UsbPotentialDevice");
}

void TestNovaFamily::bonjourRecordsMatchTheirRelease_data()
{
    QTest::addColumn<QString>("serviceType");
    QTest::addColumn<QString>("release");
    QTest::addColumn<QString>("productId");
    QTest::addColumn<QString>("uniqueId");
    QTest::addColumn<bool>("made");
    // Release 8.4 is accepted only on _http._tcp., and 8.2 only on _cvn_blockcfg._tcp.. The
    // service type must end with a dot, and both the unique id and the "product id" TXT key are
    // needed.
    QTest::newRow("current on http") << "_http._tcp."
                                     << "8.4"
                                     << "be1d"
                                     << "nova-1" << true;
    QTest::newRow("legacy on blockcfg") << "_cvn_blockcfg._tcp."
                                        << "8.2"
                                        << "be1d"
                                        << "nova-1" << true;
    QTest::newRow("legacy on http") << "_http._tcp."
                                    << "8.2"
                                    << "be1d"
                                    << "nova-1" << false;
    QTest::newRow("current on blockcfg") << "_cvn_blockcfg._tcp."
                                         << "8.4"
                                         << "be1d"
                                         << "nova-1" << false;
    QTest::newRow("no trailing dot") << "_http._tcp"
                                     << "8.4"
                                     << "be1d"
                                     << "nova-1" << false;
    QTest::newRow("empty unique id") << "_http._tcp."
                                     << "8.4"
                                     << "be1d"
                                     << "" << false;
    QTest::newRow("no product id") << "_http._tcp."
                                   << "8.4"
                                   << ""
                                   << "nova-1" << false;
}

void TestNovaFamily::bonjourRecordsMatchTheirRelease()
{
    QFETCH(QString, serviceType);
    QFETCH(QString, release);
    QFETCH(QString, productId);
    QFETCH(QString, uniqueId);
    QFETCH(bool, made);
    std::unique_ptr<NovaFamily> family(createNovaFamily(m_window.get()));
    // Takes the second connection manager, expecting it to be the Bonjour one.
    // dynamic_pointer_cast yields null otherwise, and the QVERIFY below catches that.
    auto manager =
        std::dynamic_pointer_cast<BonjourConnectionManager>(family->connectionManagers().at(1));
    QVERIFY(manager);
    auto txt = Sim::NovaBonjour::novaTxt(uniqueId.toStdString(), release.toStdString());
    // Removes the key entirely, so the record has no product id at all rather than an empty one.
    if (productId.isEmpty())
        txt.erase("product id");
    const BonjourInfo info = Sim::NovaBonjour::record(serviceType.toStdString(), txt);
    QCOMPARE(bool(makeBonjourPotentialDevice(manager, info)), made);
}

void TestNovaFamily::updaterPerKind_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("updater");
    // "usb" runs on the bench; every other kind is a release version sent in a Bonjour TXT record.
    // Both 8.3 and 8.3.2 choose the same updater as legacy releases, while 8.4 uses HTTP.
    QTest::newRow("usb") << "usb" << QByteArray("DfuUpgradeTask");
    QTest::newRow("network") << "8.4" << QByteArray("HttpUpgradeTask");
    QTest::newRow("legacy network") << "8.3" << QByteArray("BpfuUpdateTask");
    QTest::newRow("8.3.2 network") << "8.3.2" << QByteArray("BpfuUpdateTask");
}

void TestNovaFamily::updaterPerKind()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, updater);
    std::unique_ptr<NovaBench> bench;
    // The bench exists only for the USB row, so network rows have no device on the bus.
    if (kind == "usb")
        bench = std::make_unique<NovaBench>();
    std::unique_ptr<NovaFamily> family(createNovaFamily(m_window.get()));
    // The host's part, a turn of the event loop later.
    const auto resolve = [&family](const BonjourInfo& info, int port) {
        QTimer::singleShot(0, family.get(), [&family, info, port] {
            family->deviceResolved(info, true, "alder.local.", "127.0.0.9", port);
        });
    };
    connect(family.get(), &Family::bonjourResolveRequested, family.get(),
            [resolve](BonjourInfo info) { resolve(info, 8080); });
    connect(family.get(), &Family::bonjourResolveRequestedWithPort, family.get(),
            [resolve](BonjourInfo info, int port) { resolve(info, port); });
    QSignalSpy arrived(family.get(), &Family::deviceArrived);
    if (kind == "usb") {
        family->startDiscovery();
    } else {
        // The record is sent on the service type that suits its release, matching the accepted
        // rows of bonjourRecordsMatchTheirRelease.
        const bool legacy = isLegacyReleaseVersion(kind);
        QVERIFY(family->deviceAdded(
            Sim::NovaBonjour::record(legacy ? "_cvn_blockcfg._tcp." : "_http._tcp.",
                                     Sim::NovaBonjour::novaTxt("nova-1", kind.toStdString()))));
    }
    QTRY_COMPARE_WITH_TIMEOUT(arrived.count(), 1, 10000);
    const QSharedPointer<DeviceFirmwareUpdater> task =
        family->visibleDevices().front()->deviceHandle();
    QVERIFY(task);
    // Checks the updater's class by its meta-object name, so no update actually runs.
    QCOMPARE(task->metaObject()->className(), updater.constData());
}

void TestNovaFamily::failedNetworkUpdateResolvesTheRecorderAgain()
{
    // The recorder refuses the update's start.
    FirmwareHttpServer server;
    QVERIFY(server.listen(QHostAddress(QStringLiteral("127.0.0.9")), 80));
    server.setStartStatus(500);
    std::unique_ptr<NovaFamily> family(createNovaFamily(m_window.get()));
    // The host's part, a turn of the event loop later.
    int resolves = 0;
    // Each resolve request the family makes is counted, so the test can check for a new lookup
    // after the failure.
    const auto resolve = [&](const BonjourInfo& info, int port) {
        ++resolves;
        QTimer::singleShot(0, family.get(), [&family, info, port] {
            family->deviceResolved(info, true, "alder.local.", "127.0.0.9", port);
        });
    };
    connect(family.get(), &Family::bonjourResolveRequested, family.get(),
            [resolve](BonjourInfo info) { resolve(info, 80); });
    connect(family.get(), &Family::bonjourResolveRequestedWithPort, family.get(),
            [resolve](BonjourInfo info, int port) { resolve(info, port); });
    QSignalSpy arrived(family.get(), &Family::deviceArrived);
    QVERIFY(family->deviceAdded(Sim::NovaBonjour::http("nova-1")));
    QTRY_COMPARE_WITH_TIMEOUT(arrived.count(), 1, 10000);
    VisibleDevice* visible = arrived.first().first().value<VisibleDevice*>();

    family->updateFirmware(visible);
    QPointer<FirmwareUpdateController> controller = family->firmwareUpdateController();
    QVERIFY(controller);
    QPointer<FirmwareUpdateDialog> dialog = controller->dialog();
    QTRY_COMPARE_WITH_TIMEOUT(dialog->state(), int(FirmwareUpdateDialog::UpdateFailed), 20000);
    // The failure came from the start request itself, not from an earlier step.
    QVERIFY(server.paths().contains("PUT /v1/firmware/updateStart"));
    // Taken after the failure, so the check below counts only the lookup caused by closing the
    // dialog.
    const int resolvesBefore = resolves;

    // The person closes the message: the recorder is looked up afresh, and no card opens.
    QVERIFY(dialog->closeButton()->isVisibleTo(dialog));
    dialog->closeButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(resolves, resolvesBefore + 1, 10000);
    // The family drops its controller at once, but the object itself is deleted later, so the next
    // check polls for it.
    QVERIFY(!family->firmwareUpdateController());
    QTRY_VERIFY(!controller);
    QVERIFY(!cardOf(m_window.get()));
    // The recorder is still listed as a single visible device after the failed update.
    QCOMPARE(family->visibleDevices().size(), size_t(1));
}

void TestNovaFamily::buildDetails()
{
    NovaFamily family(QStringLiteral("KestrelNovaWebView"), serviceTypes(), m_window.get());
    // Arguments are time, release, RC suffix and revision. The RC Tag line joins release and
    // suffix, giving "8.4" + "rcab12cd3" = "8.4rcab12cd3".
    family.setBuildInfo("20261211024500", "8.4", "rcab12cd3", QString(40, QLatin1Char('f')));
    auto manager = std::make_shared<TableManager>(QStringLiteral("USB"));
    // Adding the manager is what makes "USB Supported Devices" list the products.
    family.addConnectionManager(manager);
    family.addPotentialDevice(
        std::make_shared<FakeDevice>(manager, "nova-1", PotentialDevice::kEthernet));
    const QString text = family.buildDetails();
    // Product ids are printed as lower-case hex with 0x, so 0xBE1D becomes 0xbe1d. The hardware
    // revision is padded to four digits, so 0x100 becomes 0x0100.
    QVERIFY2(text.startsWith("** Plugin Build information\n\n"
                             "\tTime:                20261211024500\n"
                             "\tRC Tag:              8.4rcab12cd3\n"
                             "\tRevision:            ffffffffffffffffffffffffffffffffffffffff\n\n"
                             "** Discovered Devices:\n\n"
                             "\tKestrel Alder One\n"
                             "\tDevice Name:         Stage Left\n"
                             "\tUnique Id:           nova-1\n"
                             "\tProduct Id:          0xbe1d\n"
                             "\tHardware Revision:   0x0100\n"
                             "\tFirmware Build:      8a4c1f02\n"
                             "\tRelease Version:     8.4\n"
                             "\tConnection Type:     Ethernet\n\n"
                             "** Available Firmware:\n\n"
                             "USB Supported Devices:\n\n"
                             "\tKestrel Alder One\n"
                             "\tProduct Id:          0xbe1d\n"),
             qPrintable(text));
    // Every product of the table, in product-id order.
    QVERIFY(text.indexOf("\tKestrel Alder One\n\tProduct Id") <
            text.indexOf("\tKestrel Birch\n\tProduct Id"));
    // The text ends with the entry for product 0xbeac.
    QVERIFY(text.endsWith("\tProduct Id:          0xbeac\n"
                          "\tHardware Revision:   0x0100\n"
                          "\tFirmware Build:      8a4c1f02\n"
                          "\tRelease Version:     8.4\n\n"));

    // A family given no service types handles no network devices, while one given serviceTypes
    // does.
    NovaFamily usbOnly(QStringLiteral("KestrelNovaWebView"), {}, nullptr);
    QVERIFY(!usbOnly.handlesNetworkDevices());
    QVERIFY(family.handlesNetworkDevices());
}

void TestNovaFamily::missingPackageIsToldWhenAManagerIsAdded_data()
{
    QTest::addColumn<bool>("carried");
    QTest::newRow("package missing") << false;
    QTest::newRow("package carried") << true;
}

void TestNovaFamily::missingPackageIsToldWhenAManagerIsAdded()
{
    QFETCH(bool, carried);
    // Stays empty, so no package can be found in it.
    QTemporaryDir empty;
    const QString folder = carried ? pluginFolder() + "/Resources" : empty.path();
    FirmwareFileLocator::setResourcesDirectory(folder.toStdString());
    NovaFamily family(QStringLiteral("KestrelNovaWebView"), serviceTypes(), m_window.get());
    QStringList lines;
    {
        // Captures only the debug output written while the manager is added.
        DebugLines debug;
        family.addConnectionManager(std::make_shared<TableManager>(QStringLiteral("USB")));
        lines = debug.lines();
    }
    // Set back before any check runs. A failed QCOMPARE returns from the test, which would
    // otherwise leave the temporary folder set for later tests.
    FirmwareFileLocator::setResourcesDirectory((pluginFolder() + "/Resources").toStdString());
    // Told with the path looked at; the manager is added either way.
    const QString missing =
        QStringLiteral("Failed to find firmware file \"%1/data-be1d.bin\"").arg(folder);
    QCOMPARE(lines.contains(missing), !carried);
    // With the package present, no failure message of any kind appears.
    QCOMPARE(lines.filter(QStringLiteral("Failed to find firmware file")).isEmpty(), carried);
    QCOMPARE(family.connectionManagers().size(), size_t(1));
}

void TestNovaFamily::pluginRootBuildsTheFamily()
{
    // Reads the plug-in's metadata from the file before the plug-in is instantiated.
    QPluginLoader loader(pluginFolder() + QStringLiteral("/libQuenby.so"));
    QCOMPARE(loader.metaData().value("IID").toString(),
             QStringLiteral("com.corvanedesign.Tendwell.KestrelNovaWebViewPlugin"));
    QCOMPARE(loader.metaData().value("className").toString(),
             QStringLiteral("KestrelNovaWebviewPlugin"));
    QCOMPARE(loader.metaData().value("MetaData").toObject().value("version").toString(),
             QStringLiteral("1.0.0"));
    // A failed cast reports the loader's own error text.
    auto* plugin = qobject_cast<TendwellPlugin*>(loader.instance());
    QVERIFY2(plugin, qPrintable(loader.errorString()));

    QTemporaryDir bare;
    // Initialising from an empty folder fails and creates no families.
    QVERIFY(!plugin->initialize(QDir(bare.path()), nullptr));
    QVERIFY(plugin->families().isEmpty());

    QVERIFY(plugin->initialize(QDir(pluginFolder()), nullptr));
    QCOMPARE(plugin->families().size(), 1);
    // Built by the plug-in from the real folder, with the same name and services as the hand-made
    // families above. It is deleted here once checked.
    Family* family = plugin->families().first();
    QCOMPARE(family->name(), QStringLiteral("KestrelNovaWebView"));
    QCOMPARE(family->serviceNames(), serviceTypes());
    QVERIFY(family->buildDetails().contains("\tRC Tag:              8.4rc"));
    QVERIFY(family->buildDetails().contains("USB Supported Devices:\n\n\tKestrel Alder One\n"));
    // Unlike buildDetails, no connection manager is added by the test here, yet both USB and
    // Ethernet product lists appear.
    QVERIFY(family->buildDetails().contains("Ethernet Supported Devices:\n\n"));
    delete family;

    // Every product's package is carried, and holds an image for that product.
    for (const auto& [productId, record] : supportedProducts())
        QVERIFY2(!getFirmware(record.firmwareFile, productId).isEmpty(),
                 qPrintable(record.firmwareFile));
}

// QTEST_MAIN creates the application before the test object, which the member window needs because
// it is built together with that object.
QTEST_MAIN(TestNovaFamily)
#include "tst_novafamily.moc"
