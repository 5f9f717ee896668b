#include "sim/demo/demounits.h"

#include "sim/blockrecorder/firmwareupdatepeer.h"
#include "sim/deckcontroller/deckcontrollerunit.h"
#include "sim/deckcontroller/zynqbootimage.h"
#include "sim/novarecorder/novarecorder.h"
#include "sim/recorder/fx2recorder.h"
#include "sim/recorder/streamingrecorder.h"
#include "sim/recorder/xmegamailboxrecorder.h"

#include <QDebug>

namespace Sim {

namespace {

const QHostAddress kNetAddress(QStringLiteral("127.0.0.1"));
const QHostAddress kLegacyAddress(QStringLiteral("127.0.0.5"));
const QHostAddress kHttpAddress(QStringLiteral("127.0.0.6"));

QString cannotListen(const QString& what, const QHostAddress& address, int port)
{
    return QStringLiteral("%1 cannot listen on %2:%3").arg(what, address.toString()).arg(port);
}

} // namespace

DemoUnits::DemoUnits(QObject* parent)
    : QObject(parent)
{
}

DemoUnits::~DemoUnits() = default;

QString DemoUnits::plugUsbUnits()
{
    // A recorder of each generation.
    UsbBus& bus = UsbBus::instance();
    m_bench = std::make_shared<Fx2Recorder>(0xC34D);
    m_bench->setFirmware(kBenchBefore.fpga, kBenchBefore.cpu);
    m_bench->setFirmwareAfterInstall(kBenchAfter.fpga, kBenchAfter.cpu);
    // Its flash takes a page at once: the model counts looks at the ready byte where the host
    // allows a page 20 ms of wall clock, which a loaded machine can use up in one look.
    for (uint8_t mode = 1; mode <= 4; ++mode)
        m_bench->flash(mode)->setBusyPolls(2, 0);
    bus.plug(m_bench);
    m_uhd = std::make_shared<XmegaMailboxRecorder>();
    m_uhd->setFirmware(kUhdBefore.fpga, kUhdBefore.cpu);
    m_uhd->setFirmwareAfterInstall(kUhdAfter.fpga, kUhdAfter.cpu);
    bus.plug(m_uhd);
    m_lite = std::make_shared<StreamingRecorder>();
    m_lite->setChecksums(kLiteXmegaChecksum, kLiteXmegaChecksum);
    m_lite->setVersions("4.1.0", kLiteBefore.cpu, kLiteBefore.fpga);
    m_lite->setVersionsAfterInstall("4.2.0", kLiteAfter.cpu, kLiteAfter.fpga);
    m_liteId = bus.plug(m_lite);

    // The deck controller.
    m_deck = std::make_shared<DeckControllerUnit>();
    m_deck->setBank(0, ZynqBootImage::make(0x30000, 1));
    DeckControllerServices::State deckState = m_deck->services().state();
    deckState.releaseText = "7.0";
    deckState.cpuChecksum = 0xC0FB1F00;
    m_deck->services().setState(deckState);
    m_deck->setFirmwareAfterInstall("7.1", 0, 0xC0FB1F17);
    bus.plug(m_deck);

    // A USB recorder of the newer platform, its admin page through the tunnel.
    if (!m_usbPage.listen(kNetAddress))
        return cannotListen(QStringLiteral("The USB recorder's page"), kNetAddress, 0);
    m_usbPage.setAdminPage(adminPage());
    NovaRecorder::Options novaOptions;
    novaOptions.valuesAfterInstall = {{"BuildId", carriedBuild().toStdString()},
                                      {"ReleaseVersion", "8.4"}};
    m_nova = std::make_shared<NovaRecorder>(novaOptions);
    m_nova->keyValue().setValue("BuildId", olderBuild().toStdString());
    m_nova->keyValue().setValue("ReleaseVersion", "8.3.9");
    m_nova->tunnel().mapPort(80, m_usbPage.port());
    bus.plug(m_nova);
    return QString();
}

QString DemoUnits::startAnnouncer()
{
    return m_announcer.start();
}

QString DemoUnits::startNetworkRecorders()
{
    // One current with its admin page, of another model than the rest.
    if (!m_netPage.listen(kNetAddress, 80))
        return cannotListen(QStringLiteral("The network recorder"), kNetAddress, 80);
    m_netPage.setAdminPage(adminPage());
    if (!m_announcer.registerService("Stage Net",
                                     recorderTxt("net1", "8.4", carriedBirchBuild(), "be76"), 80,
                                     "stagenet", "_http._tcp", kNetAddress.toString()))
        return QStringLiteral("The network recorder was not announced");

    // One a release behind that updates over HTTP: after the finalize it is away for one
    // version query, and back it announces the carried release. Its admin page is there before
    // and after.
    if (!m_httpRecorder.listen(kHttpAddress, 80))
        return cannotListen(QStringLiteral("The HTTP recorder"), kHttpAddress, 80);
    m_httpRecorder.setRebootQueries(1);
    m_httpRecorder.setAdminPage(adminPage());
    connect(&m_httpRecorder, &FirmwareHttpServer::requestReceived, this, &DemoUnits::onHttpRequest);
    if (!m_announcer.registerService("Stage Http", recorderTxt("http1", "8.3.9", olderBuild()), 80,
                                     "stagehttp", "_http._tcp", kHttpAddress.toString()))
        return QStringLiteral("The HTTP recorder was not announced");

    // One of the older platform that updates over the block protocol; it comes back from its
    // restart with the carried release.
    if (!m_legacyRecorder.listen(kLegacyAddress))
        return cannotListen(QStringLiteral("The legacy recorder"), kLegacyAddress, 0);
    m_legacyPeer = new FirmwareUpdatePeer(&m_legacyRecorder);
    connect(m_legacyPeer, &FirmwareUpdatePeer::rebooted, this, &DemoUnits::onLegacyRebooted);
    m_legacyWebServer.setAdminPage(adminPage());
    m_legacyWebServer.setVersion(carriedBuild().toLatin1());
    m_legacyWebServer.setVersionAfterUpdate(carriedBuild().toLatin1());
    m_legacyWebServer.setRebootQueries(1);
    if (!m_announcer.registerService("Stage Legacy", recorderTxt("legacy1", "8.2", olderBuild()),
                                     m_legacyRecorder.port(), "stagelegacy", "_cvn_blockcfg._tcp",
                                     kLegacyAddress.toString()))
        return QStringLiteral("The legacy recorder was not announced");
    return QString();
}

void DemoUnits::onHttpRequest(const QByteArray& method, const QByteArray& path)
{
    if (method == "PUT" && path.endsWith("/updateFinalize"))
        m_httpQueriesAfterFinalize = 0;
    else if (method == "GET" && path.endsWith("/info") && m_httpQueriesAfterFinalize >= 0 &&
             ++m_httpQueriesAfterFinalize == 2)
        m_announcer.updateService("Stage Http", recorderTxt("http1", "8.4", carriedBuild()), 80,
                                  "stagehttp", "_http._tcp", kHttpAddress.toString());
}

void DemoUnits::onLegacyRebooted()
{
    // The carried release is a current one: its web server is on port 80, found through
    // "_http._tcp", and up before it is announced, as the address is checked there. The
    // block-protocol service stays, announcing the new release too: withdrawing it would take
    // the device's one network entry, and its card, with it.
    const QVariantMap txt = recorderTxt("legacy1", "8.4", carriedBuild());
    const QString address = kLegacyAddress.toString();
    bool announced = true;
    if (!m_legacyWebServer.isListening()) {
        if (!m_legacyWebServer.listen(kLegacyAddress, 80)) {
            qWarning().noquote() << cannotListen(QStringLiteral("The legacy recorder's web server"),
                                                 kLegacyAddress, 80);
            return;
        }
        announced = m_announcer.registerService("Stage Legacy", txt, 80, "stagelegacy",
                                                "_http._tcp", address);
    }
    announced = m_announcer.updateService("Stage Legacy", txt, m_legacyRecorder.port(),
                                          "stagelegacy", "_cvn_blockcfg._tcp", address) &&
                announced;
    if (!announced)
        qWarning("The legacy recorder's new release was not announced");
}

QVariantMap DemoUnits::recorderTxt(const QString& uniqueId, const QString& release,
                                   const QString& build, const QString& productId)
{
    return {{"product id", productId},   {"unique id", uniqueId},
            {"hw version", "100"},       {"device name", "Stage " + uniqueId},
            {"internal version", build}, {"release version", release}};
}

QByteArray DemoUnits::adminPage()
{
    return QByteArrayLiteral(R"(<!DOCTYPE html>
<html><head><title>Recorder</title>
<style>body { background: #2a6f97; color: #ffffff; font-family: sans-serif; margin: 24px; }
h1 { font-size: 28px; }</style></head>
<body><h1>Recorder admin page</h1><p id="status">waiting for channel</p>
<script>
function ready() {
  var common = window.webChannelObjects ? window.webChannelObjects['CommonDeviceAPI'] : null;
  if (!common) { setTimeout(ready, 100); return; }
  document.getElementById('status').textContent = 'connected';
  common.settingsCancelClicked.connect(function () { window.close(); });
}
ready();
</script></body></html>)");
}

} // namespace Sim
