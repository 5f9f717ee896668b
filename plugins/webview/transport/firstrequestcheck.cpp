#include "plugins/webview/transport/firstrequestcheck.h"

#include <QList>

#include <algorithm>

namespace {

const QByteArray kLoopback = "127.0.0.1";

bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
        return true;
    default:
        return false;
    }
}

// Whether the request line begins like a browser's: method SP "/"target SP "HTTP/". Wait
// while the bytes so far could still become one.
FirstRequestCheck::Verdict requestLine(const QByteArray& head)
{
    const qsizetype n = head.size();
    qsizetype i = 0;
    while (i < n && isTokenChar(head[i]))
        ++i;
    if (i == n)
        return FirstRequestCheck::Wait;
    if (i == 0 || head[i] != ' ')
        return FirstRequestCheck::Admit;
    ++i;
    if (i == n)
        return FirstRequestCheck::Wait;
    if (head[i] != '/')
        return FirstRequestCheck::Admit;
    while (i < n && head[i] != ' ' && head[i] != '\r' && head[i] != '\n')
        ++i;
    if (i == n)
        return FirstRequestCheck::Wait;
    if (head[i] != ' ')
        return FirstRequestCheck::Admit;
    ++i;
    static const QByteArray version = "HTTP/";
    const qsizetype have = std::min<qsizetype>(n - i, version.size());
    if (head.mid(i, have) != version.left(have))
        return FirstRequestCheck::Admit;
    return have < version.size() ? FirstRequestCheck::Wait : FirstRequestCheck::Refuse;
}

bool namesTheProxy(const QByteArray& host, uint16_t port)
{
    if (host == kLoopback)
        return true;
    return host == kLoopback + ':' + QByteArray::number(port);
}

} // namespace

FirstRequestCheck::Verdict FirstRequestCheck::check(const QByteArray& bytes, uint16_t port)
{
    const QByteArray head = bytes.left(kMaxHead + 1);
    // Refuse here means: an HTTP request line, whose headers decide.
    const Verdict line = requestLine(head);
    if (line != Refuse)
        return line;
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0)
        return head.size() > kMaxHead ? Refuse : Wait;

    // Every line with its CR; the last element is what follows the final line's LF.
    const QList<QByteArray> lines = head.left(end + 2).split('\n');
    int hosts = 0;
    QByteArray host;
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        QByteArray header = lines[i];
        if (!header.endsWith('\r'))
            return Refuse; // a bare LF: where this head ends is not clear
        header.chop(1);
        const qsizetype colon = header.indexOf(':');
        // Folded lines and names with spaces are read differently by different servers.
        if (colon <= 0 || header[0] == ' ' || header[0] == '\t')
            return Refuse;
        const QByteArray name = header.left(colon);
        for (char c : name)
            if (!isTokenChar(c))
                return Refuse;
        if (name.compare("host", Qt::CaseInsensitive) == 0) {
            ++hosts;
            host = header.mid(colon + 1).trimmed();
        }
    }
    if (hosts > 1)
        return Refuse;
    return hosts == 0 || namesTheProxy(host, port) ? Admit : Refuse;
}

QByteArray FirstRequestCheck::refusal()
{
    return "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}
