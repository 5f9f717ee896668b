/*
 * Serves a network recorder's firmware REST endpoints over plain TCP. accept() gives each socket
 * its own Connection, and read() gathers the header and then the body that Content-Length names.
 * read() then logs the request with "/admin/api" stripped, emits requestReceived and hands it to
 * answer(), which picks the reply from the knobs. The state shared across requests is the finalize
 * flag and the countdown of aborted version queries, so the order start, upload, finalize, info
 * decides what the version query reports. Every reply closes its connection.
 */
#include "firmwarehttpserver.h"

#include <QHash>
#include <QTcpSocket>

namespace {

// Routing in answer() compares paths with this prefix removed; a redirect puts it back between the
// location and the path.
const QByteArray kApiPrefix = "/admin/api";
const QByteArray kFirmware = "/v1/firmware/";

// Gives the reason phrase for the status line; any status not listed, such as 500, gets "Error".
QByteArray reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 307:
        return "Temporary Redirect";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    default:
        return "Error";
    }
}

} // namespace

// The bytes of one request as they arrive.
struct FirmwareHttpServer::Connection
{
    // Holds bytes not yet consumed; once the header is parsed, only the body received so far.
    QByteArray buffer;
    QByteArray method;
    QByteArray path;
    QByteArray contentType;
    // Stays -1 until the header is parsed, then becomes 0 when no Content-Length header was sent.
    qint64 contentLength = -1;
    bool headerDone = false;
};

FirmwareHttpServer::FirmwareHttpServer(QObject* parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &FirmwareHttpServer::accept);
}

FirmwareHttpServer::~FirmwareHttpServer() = default;

bool FirmwareHttpServer::listen(const QHostAddress& address, quint16 port)
{
    return m_server.listen(address, port);
}

QList<QByteArray> FirmwareHttpServer::paths() const
{
    QList<QByteArray> out;
    for (const Request& request : m_log)
        out.append(request.method + ' ' + request.path);
    return out;
}

void FirmwareHttpServer::accept()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        auto* connection = new Connection;
        // The Connection rides on the socket as a dynamic property, so read() finds it from the
        // socket alone; it is deleted when the socket is destroyed, which deleteLater schedules on
        // disconnect.
        socket->setProperty("connection", QVariant::fromValue(static_cast<void*>(connection)));
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, this, [connection] { delete connection; });
    }
}

void FirmwareHttpServer::read(QTcpSocket* socket)
{
    auto* c = static_cast<Connection*>(socket->property("connection").value<void*>());
    if (!c)
        return;
    c->buffer += socket->readAll();
    if (!c->headerDone) {
        // Nothing is parsed until the blank line that ends the header has arrived; a partial
        // header waits for the next readyRead.
        const int end = c->buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // Lines split on '\n' keep their '\r', which trimmed() removes. "PUT
        // /admin/api/v1/firmware/updateStart HTTP/1.1" gives method "PUT" and path
        // "/admin/api/v1/firmware/updateStart".
        const QList<QByteArray> lines = c->buffer.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        c->method = first.value(0);
        c->path = first.value(1);
        c->contentLength = 0;
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            if (colon < 0)
                continue;
            // Header names compare case-insensitively; a repeated header keeps its last value.
            const QByteArray name = lines[i].left(colon).trimmed().toLower();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            if (name == "content-length")
                c->contentLength = value.toLongLong();
            else if (name == "content-type")
                c->contentType = value;
        }
        // Drops the header and its "\r\n\r\n", leaving only body bytes in the buffer.
        c->buffer.remove(0, end + 4);
        c->headerDone = true;
    }
    // With Content-Length 1000 and 600 body bytes buffered, it returns and waits; the request is
    // handled once all 1000 bytes are in.
    if (c->buffer.size() < c->contentLength)
        return;
    const QByteArray body = c->buffer.left(c->contentLength);
    QByteArray path = c->path;
    if (path.startsWith(kApiPrefix))
        path.remove(0, kApiPrefix.size());
    // Logged and signalled before answering, so requests that are redirected or left unanswered
    // still appear in log() and paths().
    m_log.append(Request{c->method, path, c->contentType, body.size()});
    emit requestReceived(c->method, path);
    c->headerDone = false;
    c->buffer.clear();
    answer(socket, c->method, path, body);
}

void FirmwareHttpServer::answer(QTcpSocket* socket, const QByteArray& method,
                                const QByteArray& path, const QByteArray& body)
{
    // Matched as a prefix: with "upload", "/v1/firmware/upload/firmware-0001.bin" gets no reply
    // and its socket stays open.
    if (!m_unanswered.isEmpty() && path.startsWith(kFirmware + m_unanswered))
        return;
    if (!m_redirect.isEmpty())
        return reply(socket, 307, {}, m_redirect + kApiPrefix + path);
    if (method == "PUT" && path == kFirmware + "updateStart") {
        if (m_startStatus != 200)
            return reply(socket, m_startStatus);
        // A new start clears an earlier finalize, so version queries go back to reporting
        // m_version.
        m_finalized = false;
        if (!m_startBody.isEmpty())
            return reply(socket, 200, m_startBody);
        return reply(socket, 200, "{\"response\": {\"upload_name\": \"" + m_uploadName + "\"}}");
    }
    if (method == "PUT" && path.startsWith(kFirmware + "upload/")) {
        m_uploaded = body;
        return reply(socket, m_uploadStatus);
    }
    if (method == "PUT" && path == kFirmware + "updateFinalize") {
        if (m_finalizeStatus == 200) {
            m_finalized = true;
            // Arms the restart: this many version queries are aborted before the new version
            // shows; -1 never counts down to 0, so the recorder never comes back.
            m_awayLeft = m_rebootQueries;
        }
        return reply(socket, m_finalizeStatus);
    }
    // Only a set admin page enables these paths; without one they fall through to the 404.
    if (!m_adminPage.isEmpty() && method == "GET" &&
        (path == "/admin/" || path == "/admin/index.html" || path == "/v1/heartBeat")) {
        // Nothing answers while the recorder restarts.
        if (restarting())
            return socket->abort();
        if (path == "/v1/heartBeat")
            return reply(socket, 200, "{}");
        return reply(socket, 200, m_adminPage, {}, "text/html; charset=utf-8");
    }
    if (method == "GET" && path == kFirmware + "info") {
        if (restarting()) {
            // Rebooting: the connection ends unanswered.
            if (m_awayLeft > 0)
                --m_awayLeft;
            socket->abort();
            return;
        }
        // The raw info body replaces only the post-finalize answer; before a finalize the
        // well-formed JSON with m_version is sent.
        if (m_finalized && !m_infoBody.isEmpty())
            return reply(socket, 200, m_infoBody);
        const QByteArray version = m_finalized ? m_versionAfterUpdate : m_version;
        return reply(socket, 200, "{\"response\": {\"software version\": \"" + version + "\"}}");
    }
    if (method == "PUT" && path == kFirmware + "updateStop")
        return reply(socket, 200);
    reply(socket, 404);
}

void FirmwareHttpServer::reply(QTcpSocket* socket, int status, const QByteArray& body,
                               const QByteArray& location, const QByteArray& type)
{
    // Writes the status line, then Location if given, a Basic challenge on 401, Content-Type only
    // with a body, then Content-Length and Connection: close; disconnectFromHost closes once the
    // write has been flushed.
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
    if (!location.isEmpty())
        head += "Location: " + location + "\r\n";
    if (status == 401)
        head += "WWW-Authenticate: Basic realm=\"recorder\"\r\n";
    if (!body.isEmpty())
        head += "Content-Type: " + type + "\r\n";
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
    socket->write(head + body);
    socket->disconnectFromHost();
}
