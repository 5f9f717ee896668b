/*
 * Accepts loopback TCP connections and joins each one to a new USB tunnel connection, limiting how
 * many run at once. Both constructors end in listen(), which connects the server's signals and
 * then binds. onNewConnection serves a socket at once, parks it in m_waiting, or aborts it.
 * onProxyClose frees a slot, and serveWaiting then serves the parked sockets in the order they
 * arrived. m_proxies and m_waiting are the shared state; a socket leaves m_waiting before it is
 * served, and the destructor empties both lists before deleting anything.
 */
#include "plugins/webview/transport/usbtunnelproxystore.h"

#include "plugins/webview/transport/usbtunnel.h"
#include "plugins/webview/transport/usbtunnelproxy.h"
#include "plugins/webview/transport/usbtunneltcpsocket.h"
#include "usb/driver/iusbdevice.h"

#include <QDebug>
#include <QTcpSocket>
#include <QTimer>

USBTunnelProxyStore::USBTunnelProxyStore(CVN::USB::IUSBDevice* device, QObject* parent)
    : TunnelProxyEndpoint(parent)
    , m_device(WebViewUsb::UsbRef<CVN::USB::IUSBDevice>::share(device))
{
    // The lambda captures the raw pointer; the reference held in m_device keeps the device alive
    // for as long as the store, and with it the factory.
    CVN::USB::IUSBDevice* shared = m_device.get();
    m_makeTunnel = [shared] {
        return std::shared_ptr<AbstractUSBTunnel>(USBTunnel::create(shared));
    };
    listen();
}

USBTunnelProxyStore::USBTunnelProxyStore(TunnelFactory makeTunnel, QObject* parent)
    : TunnelProxyEndpoint(parent)
    , m_makeTunnel(std::move(makeTunnel))
{
    listen();
}

USBTunnelProxyStore::~USBTunnelProxyStore()
{
    m_server.close();
    // Each waiting socket's handlers are detached before abort(), so the abort cannot call back
    // into a store that is being destroyed.
    for (QTcpSocket* waiting : std::exchange(m_waiting, {})) {
        disconnect(waiting, nullptr, this, nullptr);
        waiting->abort();
        waiting->deleteLater();
    }
    // The list is emptied and each proxy is disconnected before close(), so onProxyClose is not
    // re-entered and cannot start serveWaiting during destruction.
    const QList<USBTunnelProxy*> proxies = std::exchange(m_proxies, {});
    for (USBTunnelProxy* proxy : proxies) {
        disconnect(proxy, nullptr, this, nullptr);
        proxy->close();
        proxy->deleteLater();
    }
}

void USBTunnelProxyStore::listen()
{
    // Signals are connected before binding, so no pending connection is missed; if both listen()
    // calls fail, serverPort() reports 0.
    connect(&m_server, &QTcpServer::newConnection, this, &USBTunnelProxyStore::onNewConnection);
    connect(&m_server, &QTcpServer::acceptError, this, &USBTunnelProxyStore::onAcceptError);
    // Loopback only: the device's web page is for this machine's own web view.
    if (!m_server.listen(QHostAddress::LocalHost, kPreferredPort))
        m_server.listen(QHostAddress::LocalHost, 0);
}

void USBTunnelProxyStore::onNewConnection()
{
    while (QTcpSocket* tcpSocket = m_server.nextPendingConnection()) {
        // A new client is served directly only when no one is queued, which keeps queued clients
        // in arrival order; with 16 proxies running, clients queue until m_waiting holds 48, and
        // the next one is aborted.
        if (m_proxies.size() < kMaxConnections && m_waiting.isEmpty()) {
            serve(tcpSocket);
        } else if (m_waiting.size() < kMaxWaiting) {
            // Takes no more of the client's bytes than a proxy would.
            tcpSocket->setReadBufferSize(USBTunnelProxy::kTunnelBacklog);
            // A client that hangs up while queued is dropped here, and removeOne reports whether
            // it was still in the queue.
            connect(tcpSocket, &QAbstractSocket::disconnected, this, [this, tcpSocket] {
                if (m_waiting.removeOne(tcpSocket))
                    tcpSocket->deleteLater();
            });
            m_waiting.append(tcpSocket);
        } else {
            qWarning("USBTunnelProxyStore: too many local connections; one refused");
            tcpSocket->abort();
            tcpSocket->deleteLater();
        }
    }
}

void USBTunnelProxyStore::serve(QTcpSocket* tcpSocket)
{
    // Each served client gets its own tunnel from m_makeTunnel, aimed at m_devicePort; the proxy
    // is parented to the store and reports its end through disconnected.
    auto* tunnelSocket = new USBTunnelTCPSocket;
    tunnelSocket->setTunnel(m_makeTunnel());
    tunnelSocket->setPort(m_devicePort);
    auto* proxy = new USBTunnelProxy(tcpSocket, tunnelSocket, this);
    connect(proxy, &USBTunnelProxy::disconnected, this, &USBTunnelProxyStore::onProxyClose);
    m_proxies.append(proxy);
}

void USBTunnelProxyStore::serveWaiting()
{
    while (m_proxies.size() < kMaxConnections && !m_waiting.isEmpty()) {
        QTcpSocket* tcpSocket = m_waiting.takeFirst();
        // The handler from the queue is removed because the socket now either goes to a proxy or
        // is deleted below.
        disconnect(tcpSocket, nullptr, this, nullptr);
        // Gone while it waited: the proxy would never hear it end.
        if (tcpSocket->state() != QAbstractSocket::ConnectedState) {
            tcpSocket->deleteLater();
            continue;
        }
        serve(tcpSocket);
    }
}

void USBTunnelProxyStore::onProxyClose()
{
    // Only a proxy's disconnected signal yields a USBTunnelProxy here; any other caller returns
    // without touching the lists.
    auto* proxy = qobject_cast<USBTunnelProxy*>(sender());
    if (!proxy)
        return;
    m_proxies.removeOne(proxy);
    disconnect(proxy, nullptr, this, nullptr);
    proxy->close();
    proxy->deleteLater();
    // The slot just freed goes to the oldest waiting client.
    serveWaiting();
}

// The server stops accepting after an error that is not temporary, such as running out of
// descriptors, which ends once connections close: it tries again.
void USBTunnelProxyStore::onAcceptError()
{
    qWarning().noquote() << "USBTunnelProxyStore: accepting a local connection failed:"
                         << m_server.errorString() << "- trying again";
    // With this as the context object, the retry is dropped if the store is gone, and it does
    // nothing if the server has since stopped listening.
    QTimer::singleShot(kAcceptRetry, this, [this] {
        if (m_server.isListening())
            m_server.resumeAccepting();
    });
}
