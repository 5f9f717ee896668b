#pragma once

#include "plugins/webview/transport/tunnelproxyendpoint.h"
#include "plugins/webview/transport/usbref.h"

#include <QList>
#include <QTcpServer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class AbstractUSBTunnel;
class USBTunnelProxy;

namespace CVN {
namespace USB {
class IUSBDevice;
}
} // namespace CVN

// Lets local TCP clients reach port 80 on a USB device: listens on 127.0.0.1 (never on any
// other address), port 32424 or a free one when that is taken, and joins every accepted
// connection to a new tunnel connection through a USBTunnelProxy.
//
// Each tunnel connection costs two threads and a 4 MiB ring, so at most kMaxConnections are
// served at once; further clients wait, accepted, for one of them to end, and past
// kMaxWaiting more are closed at once. A failed accept (no descriptor free) is tried again
// after kAcceptRetry, for as long as it fails.
class USBTunnelProxyStore : public TunnelProxyEndpoint
{
    Q_OBJECT
public:
    // Makes the tunnel connection of one accepted local connection.
    using TunnelFactory = std::function<std::shared_ptr<AbstractUSBTunnel>()>;

    static constexpr uint16_t kPreferredPort = 32424;
    static constexpr uint16_t kDevicePort = 80;
    static constexpr int kMaxConnections = 16;
    static constexpr int kMaxWaiting = 48;
    static constexpr std::chrono::milliseconds kAcceptRetry{200};

    // Takes its own reference on the device.
    USBTunnelProxyStore(CVN::USB::IUSBDevice* device, QObject* parent = nullptr);
    USBTunnelProxyStore(TunnelFactory makeTunnel, QObject* parent = nullptr);
    ~USBTunnelProxyStore() override;

    // 0 when it could listen on no port.
    uint16_t serverPort() const { return m_server.serverPort(); }
    uint16_t listeningPort() const override { return serverPort(); }
    int proxyCount() const { return m_proxies.size(); }
    int waitingCount() const { return m_waiting.size(); }

private slots:
    void onNewConnection();
    void onProxyClose();

private:
    void listen();
    void serve(QTcpSocket* tcpSocket);
    void serveWaiting();
    void onAcceptError();

    WebViewUsb::UsbRef<CVN::USB::IUSBDevice> m_device;
    TunnelFactory m_makeTunnel;
    QTcpServer m_server{this};
    QList<USBTunnelProxy*> m_proxies;
    QList<QTcpSocket*> m_waiting;
    uint16_t m_devicePort = kDevicePort;
};
