#pragma once

#include <QByteArray>

#include <cstdint>

// Whether the first bytes a local client sent through the tunnel proxy may reach the device.
// A web page can reach the proxy's port under a name of its own site that it points at
// 127.0.0.1 (DNS rebinding); the browser then names that site in the request's Host header,
// which the page cannot change. So a connection whose first request is HTTP (a method token,
// a space, an origin-form target starting with "/", a space and "HTTP/") goes on only when
// that request names the proxy's own address, 127.0.0.1 (with the proxy's port or none), or
// names no host at all, which no browser does. Anything else is not a browser's request and
// is relayed as raw TCP.
class FirstRequestCheck
{
public:
    enum Verdict { Wait, Admit, Refuse };

    // A request head longer than this is refused rather than buffered.
    static constexpr int kMaxHead = 16384;

    // head: the bytes the client sent so far (at most kMaxHead + 1 are looked at); port: the
    // proxy's own port.
    static Verdict check(const QByteArray& head, uint16_t port);
    // The answer a refused client gets before the connection closes.
    static QByteArray refusal();
};
