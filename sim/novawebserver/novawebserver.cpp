/*
 * Serves a simulated recorder's admin pages and API over raw TCP, parsing HTTP requests by hand.
 * accept() gives each new connection an entry in m_buffers and wires its readyRead to read().
 * read() cuts the buffered bytes into request heads, logs each method and path, emits
 * requestReceived and hands the request to respond(), either at once or after the delay. respond()
 * picks an answer from the mode, the redirect, the fixed routes and the setFile() entries, and
 * send() or sendEndless() writes it. m_buffers is the set of accepted sockets that setMode() and
 * the destructor walk.
 */
#include "sim/novawebserver/novawebserver.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// A head that passes 16 KiB without its blank line aborts the connection, so a client that never
// ends its header cannot grow the buffer without bound.
constexpr qsizetype kMaxHeaderBytes = 16 * 1024;
// Size of each block sendEndless() writes; the refill handler writes one more whenever fewer than
// two blocks (128 KiB) are still queued.
constexpr qsizetype kEndlessChunkBytes = 64 * 1024;

// Status line text for the codes send() is given; any other code gets the 500 text, so a new
// status needs its own case here.
QByteArray reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    default:
        return "Internal Server Error";
    }
}

} // namespace

NovaWebServer::NovaWebServer(QObject* parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &NovaWebServer::accept);
}

// The sockets are children and are deleted later, inside ~QObject, after the members are gone;
// cutting their connections to this object first keeps their signals from reaching lambdas that
// use m_buffers.
NovaWebServer::~NovaWebServer()
{
    const auto sockets = m_buffers.keys();
    for (QTcpSocket* socket : sockets)
        socket->disconnect(this);
}

// Port 0, the default, lets the system choose a free port; port() then reports the one chosen.
bool NovaWebServer::listen(const QHostAddress& address, quint16 port)
{
    return m_server.listen(address, port);
}

void NovaWebServer::setMode(Mode mode)
{
    m_mode = mode;
    // Only Refuse touches open connections. The keys are copied first because an abort can emit
    // disconnected, whose handler removes the socket from m_buffers while the loop runs.
    if (mode != Mode::Refuse)
        return;
    const auto sockets = m_buffers.keys();
    for (QTcpSocket* socket : sockets)
        socket->abort();
}

// Paths are logged without their query, so count("GET", "/admin/") also counts a request for
// "/admin/?x=1".
int NovaWebServer::count(const QByteArray& method, const QByteArray& path) const
{
    int n = 0;
    for (const Request& request : m_log)
        n += request.method == method && request.path == path;
    return n;
}

void NovaWebServer::accept()
{
    // Sockets become children so they die with the server; in Refuse mode each is aborted and
    // deleted later without ever entering m_buffers.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        if (m_mode == Mode::Refuse) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // The empty buffer entry marks the socket as open; the disconnected handler removes it and
        // uses deleteLater() because it runs inside the socket's own signal.
        m_buffers.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

// Loops so that several pipelined requests in one read are each answered, in order: two complete
// heads give two passes, and a trailing partial head stays buffered until the next readyRead.
void NovaWebServer::read(QTcpSocket* socket)
{
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    for (;;) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (buffer.size() > kMaxHeaderBytes)
                socket->abort();
            return;
        }
        // end + 4 drops the head together with its blank line.
        const QByteArray head = buffer.left(end);
        buffer.remove(0, end + 4);
        // Requests of the API carry no body; a declared one is skipped.
        const QList<QByteArray> lines = head.split('\n');
        // "GET /admin/ HTTP/1.1" gives method "GET" and target "/admin/"; a missing word becomes
        // an empty QByteArray through value().
        const QList<QByteArray> words = lines.value(0).trimmed().split(' ');
        qsizetype bodyLength = 0;
        for (const QByteArray& line : lines.mid(1)) {
            const qsizetype colon = line.indexOf(':');
            // Header names are matched case-insensitively; with several Content-Length lines the
            // last one wins, and a value that is not a number gives 0.
            if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
                bodyLength = line.mid(colon + 1).trimmed().toLongLong();
        }
        // qMin keeps the removal inside the buffer when fewer body bytes have arrived than were
        // declared.
        buffer.remove(0, qMin(bodyLength, buffer.size()));
        const QByteArray method = words.value(0);
        // The query is cut off before logging and routing, so "/admin/dialog.html?maxWidth=640" is
        // routed as "/admin/dialog.html".
        const QByteArray path = words.value(1).split('?').value(0);
        // Logged and signalled before any answer is written, in every mode.
        m_log.append({method, path});
        emit requestReceived(method, path);
        if (m_mode == Mode::Delay && m_delayMs > 0) {
            // The client may leave and the socket be deleted before the timer fires; the QPointer
            // is then null and the answer is dropped. respond() reads the mode again when it runs.
            QPointer<QTcpSocket> guard(socket);
            QTimer::singleShot(m_delayMs, this, [this, guard, method, path] {
                if (guard)
                    respond(guard, method, path);
            });
        } else {
            respond(socket, method, path);
        }
    }
}

void NovaWebServer::respond(QTcpSocket* socket, const QByteArray& method, const QByteArray& path)
{
    // Fail takes precedence over everything else, including the redirect and the endless download.
    if (m_mode == Mode::Fail) {
        send(socket, 500, "text/plain", "failure");
        return;
    }
    // Applies to every API path and method: location "X" and path "/admin/api/v1/heartBeat" give
    // "Location: X/admin/api/v1/heartBeat".
    if (!m_redirect.isEmpty() && path.startsWith("/admin/api/")) {
        send(socket, 302, "text/plain", {}, "Location: " + m_redirect + path + "\r\n");
        return;
    }
    // The known API paths answer 405 to other methods; any other path, even under "/admin/api/",
    // falls through to the files and then to 404.
    if (path == "/admin/api/v1/heartBeat") {
        if (method == "GET")
            send(socket, 200, "application/json", "{}");
        else
            send(socket, 405, "text/plain", {});
    } else if (path == "/admin/api/v1/crashlogs") {
        // The endless setting only changes GET; DELETE still clears the stored logs.
        if (method == "GET" && m_endlessCrashlogs) {
            sendEndless(socket);
        } else if (method == "GET") {
            send(socket, 200, "application/octet-stream", m_crashlogs);
        } else if (method == "DELETE") {
            m_crashlogs.clear();
            send(socket, 200, "application/json", "{}");
        } else {
            send(socket, 405, "text/plain", {});
        }
    } else if (method == "GET" && path == "/admin/dialog.html") {
        send(socket, 200, "text/html; charset=utf-8", dialogPage());
    } else if (method == "GET" && (path == "/admin/" || path == "/admin/index.html")) {
        // An empty custom page means the default, so setAdminPage({}) restores it.
        send(socket, 200, "text/html; charset=utf-8",
             m_adminPage.isEmpty() ? defaultAdminPage() : m_adminPage);
    } else if (method == "GET" && m_files.contains(path)) {
        const QPair<QByteArray, QByteArray>& file = m_files[path];
        send(socket, 200, file.first, file.second);
    } else {
        send(socket, 404, "text/plain", "not found");
    }
}

void NovaWebServer::setFile(const QByteArray& path, const QByteArray& type, const QByteArray& body)
{
    m_files.insert(path, {type, body});
}

void NovaWebServer::send(QTcpSocket* socket, int status, const QByteArray& type,
                         const QByteArray& body, const QByteArray& extraHeaders)
{
    // extraHeaders goes in unchanged between the status line and Content-Type, so it must end in
    // CRLF itself.
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
    reply += extraHeaders;
    reply += "Content-Type: " + type + "\r\n";
    reply += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    reply += "Cache-Control: no-store\r\n\r\n";
    reply += body;
    socket->write(reply);
}

void NovaWebServer::sendEndless(QTcpSocket* socket)
{
    // No length and no end: the body lasts until the client closes the connection. A chunk goes
    // out whenever the last one has left, so the server holds little.
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                  "Connection: close\r\nCache-Control: no-store\r\n\r\n");
    // The handler is connected with the socket as its context, so it ends with the socket; since
    // it writes only while under two chunks wait, under three are ever queued.
    const QByteArray chunk(kEndlessChunkBytes, 'L');
    connect(socket, &QTcpSocket::bytesWritten, socket, [socket, chunk] {
        if (socket->bytesToWrite() < 2 * kEndlessChunkBytes)
            socket->write(chunk);
    });
    socket->write(chunk);
}

// Static and independent of server state: the script polls every 100 ms for the published objects,
// then wires its buttons to CommonDeviceAPI and, if present, NetworkAccessAPI.
QByteArray NovaWebServer::defaultAdminPage()
{
    return QByteArrayLiteral(R"(<!DOCTYPE html>
<html><head><title>Nova Admin</title>
<style>
body { font-family: sans-serif; background: #1d1f22; color: #e8e8e8; margin: 16px; }
h1 { font-size: 18px; } label { display: block; margin: 8px 0 2px; }
input { width: 260px; } button { margin: 6px 6px 0 0; } #status { color: #8fd18f; }
</style></head>
<body>
<h1>Nova Recorder</h1>
<label>Device name</label><input id="name" value="Studio A">
<button id="rename">Rename</button>
<label>Host name</label><input id="hostname" value="nova-studio-a">
<button id="sethost">Set host name</button>
<div><button id="copy">Copy serial</button><button id="help">Help</button>
<button id="about">About</button></div>
<p id="status">waiting for channel</p>
<script>
function api(name) { return window.webChannelObjects ? window.webChannelObjects[name] : null; }
function ready() {
  var common = api('CommonDeviceAPI'), net = api('NetworkAccessAPI');
  if (!common) { setTimeout(ready, 100); return; }
  document.getElementById('status').textContent = 'connected';
  common.log('admin page ready');
  common.settingsSaveClicked.connect(function () {
    common.setDeviceName(document.getElementById('name').value);
    document.getElementById('status').textContent = 'saved';
  });
  common.settingsCancelClicked.connect(function () {
    document.getElementById('status').textContent = 'cancelled';
  });
  document.getElementById('rename').onclick = function () {
    common.setDeviceName(document.getElementById('name').value);
  };
  document.getElementById('sethost').onclick = function () {
    common.setDeviceHostname(document.getElementById('hostname').value);
  };
  document.getElementById('about').onclick = function () {
    window.open('dialog.html?maxWidth=640&maxHeight=480', 'about', 'width=400,height=300');
  };
  if (net) {
    document.getElementById('copy').onclick = function () { net.copyToClipboard('NOVA-0001'); };
    document.getElementById('help').onclick = function () { net.openUrl('https://example.invalid/help'); };
  }
}
ready();
</script>
</body></html>
)");
}

QByteArray NovaWebServer::dialogPage()
{
    // Opened by the admin page as a dialog window; the maxima come from the query, so a caller
    // can ask for a fixed or a resizable window.
    return QByteArrayLiteral(R"(<!DOCTYPE html>
<html><head><title>About Nova</title>
<style>body { font-family: sans-serif; background: #1d1f22; color: #e8e8e8; }</style></head>
<body>
<h1>Nova Recorder</h1><p id="status">waiting for channel</p>
<script>
function sized() {
  var dialog = window.webChannelObjects ? window.webChannelObjects.DialogAPI : null;
  if (!dialog) { setTimeout(sized, 100); return; }
  var query = new URLSearchParams(window.location.search);
  if (query.has('maxWidth')) dialog.maxDialogWidth = Number(query.get('maxWidth'));
  if (query.has('maxHeight')) dialog.maxDialogHeight = Number(query.get('maxHeight'));
  dialog.initialSizeSet();
  document.getElementById('status').textContent = 'sized';
}
sized();
</script>
</body></html>
)");
}
