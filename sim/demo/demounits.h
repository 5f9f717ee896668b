#pragma once

#include "sim/announcer/announcer.h"
#include "sim/blockrecorder/blockrecorder.h"
#include "sim/firmwarehttp/firmwarehttpserver.h"
#include "sim/novawebserver/novawebserver.h"
#include "sim/usbbus/usbbus.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <memory>

class FirmwareUpdatePeer;

namespace Sim {

class DeckControllerUnit;
class Fx2Recorder;
class NovaRecorder;
class StreamingRecorder;
class XmegaMailboxRecorder;

// One unit of every kind, as the demo and the end-to-end test show them. On the simulated bus:
// an FX2 recorder, a mailbox recorder, a streaming recorder, the deck controller and a USB
// recorder of the newer platform whose admin page is served through its tunnel. On loopback,
// each announced by DNS-SD: a current network recorder with its admin page, one a release behind
// that updates over HTTP and serves its admin page beside its firmware endpoints, and a legacy
// one that updates over the block protocol and has no web server until then. Every unit but the
// first network recorder runs firmware a release behind what the plug-ins carry, so each offers
// its update; once updated, each reports (and announces) the carried release. The legacy one
// then comes back as a current recorder would: its web server (admin page and firmware
// endpoints) on port 80, announced on "_http._tcp" as well as on its block-protocol service.
//
// The network recorders listen on 127.0.0.1, .5 and .6 (port 80 for their web servers) and are
// announced by multicast: run it only inside a private network. Lives on the thread that made
// it, whose event loop serves the network recorders.
class DemoUnits : public QObject
{
    Q_OBJECT
public:
    // A USB recorder's firmware before its update and after it (the carried one).
    struct RecorderFirmware
    {
        uint8_t fpga;
        uint32_t cpu;
    };
    static constexpr RecorderFirmware kBenchBefore = {0x2C, 0x1A6291BD};
    static constexpr RecorderFirmware kBenchAfter = {0x2D, 0x1A6291BD};
    static constexpr RecorderFirmware kUhdBefore = {0x0F, 0x16327E57};
    static constexpr RecorderFirmware kUhdAfter = {0x10, 0x16327E57};
    static constexpr RecorderFirmware kLiteBefore = {0x10, 0x1633975A};
    static constexpr RecorderFirmware kLiteAfter = {0x11, 0x1633975A};
    static constexpr uint32_t kLiteXmegaChecksum = 0xCC7FF2DD;
    // The build the web-view plug-in carries, and the one before it.
    static QString carriedBuild() { return QStringLiteral("8A4C1F02"); }
    static QString olderBuild() { return QStringLiteral("8A4C1E00"); }
    // The build carried for the Birch.
    static QString carriedBirchBuild() { return QStringLiteral("8A4C1F17"); }

    explicit DemoUnits(QObject* parent = nullptr);
    ~DemoUnits() override;

    // Each returns empty on success, else why it could not.
    // The USB units on the bus, with the page the newer recorder serves through its tunnel.
    QString plugUsbUnits();
    // The DNS-SD announcer (python3-zeroconf).
    QString startAnnouncer();
    // The network recorders' servers, announced; needs the announcer.
    QString startNetworkRecorders();

    // A network recorder's TXT values, as it announces them.
    static QVariantMap recorderTxt(const QString& uniqueId, const QString& release,
                                   const QString& build,
                                   const QString& productId = QStringLiteral("be1d"));
    // The admin page of the recorders with a web server: the card's Cancel closes it, as a
    // recorder's own page does. Its background is #2a6f97.
    static QByteArray adminPage();

    std::shared_ptr<Fx2Recorder> bench() const { return m_bench; }
    std::shared_ptr<XmegaMailboxRecorder> uhd() const { return m_uhd; }
    std::shared_ptr<StreamingRecorder> lite() const { return m_lite; }
    DeviceId liteId() const { return m_liteId; }
    std::shared_ptr<DeckControllerUnit> deck() const { return m_deck; }
    std::shared_ptr<NovaRecorder> nova() const { return m_nova; }
    NovaWebServer& netPage() { return m_netPage; }
    FirmwareHttpServer& httpRecorder() { return m_httpRecorder; }
    FirmwareUpdatePeer* legacyPeer() const { return m_legacyPeer; }
    // The legacy recorder's web server, listening once its update has installed.
    FirmwareHttpServer& legacyWebServer() { return m_legacyWebServer; }

private:
    void onHttpRequest(const QByteArray& method, const QByteArray& path);
    void onLegacyRebooted();

    std::shared_ptr<Fx2Recorder> m_bench;
    std::shared_ptr<XmegaMailboxRecorder> m_uhd;
    std::shared_ptr<StreamingRecorder> m_lite;
    std::shared_ptr<DeckControllerUnit> m_deck;
    std::shared_ptr<NovaRecorder> m_nova;
    DeviceId m_liteId = 0;

    Announcer m_announcer;
    NovaWebServer m_usbPage;
    NovaWebServer m_netPage;
    FirmwareHttpServer m_httpRecorder;
    BlockRecorder m_legacyRecorder;
    FirmwareUpdatePeer* m_legacyPeer = nullptr;
    FirmwareHttpServer m_legacyWebServer;
    // Version queries since the HTTP recorder's update was finalized (-1: none yet).
    int m_httpQueriesAfterFinalize = -1;
};

} // namespace Sim
