/*
 * Holds the checks shared by services that the device's page calls: whether a caller may be
 * served, and whether a JSON argument has the expected type. Each refusal is logged with the
 * channel and member names. setPage marks the object as published, and from then on callerAllowed
 * depends on the page still showing the device.
 */
#include "webchannelapi.h"

#include "webviewpage.h"

#include <QDebug>

#include <cmath>
#include <limits>

WebChannelAPI::WebChannelAPI(QString channelName, QObject* parent)
    : QObject(parent)
    , m_channelName(std::move(channelName))
{
}

void WebChannelAPI::setPage(WebViewPage* page)
{
    m_page = page;
    // Once set, m_published stays true; m_page is a QPointer, so after the page is deleted it
    // reads null and every later call is refused.
    m_published = true;
}

bool WebChannelAPI::callerAllowed(const char* member) const
{
    // Unpublished, only our own code can call.
    if (!m_published)
        return true;
    if (m_page && m_page->showsDevice())
        return true;
    qWarning().noquote() << QStringLiteral("%1.%2: refused, the page is not the device's: %3")
                                .arg(m_channelName, QLatin1String(member),
                                     m_page ? m_page->shownUrl().toString() : QString());
    return false;
}

void WebChannelAPI::refuse(const char* member, const char* expected) const
{
    qWarning().noquote() << QStringLiteral("%1.%2: refused, the argument is not %3")
                                .arg(m_channelName, QLatin1String(member), QLatin1String(expected));
}

bool WebChannelAPI::stringArgument(const QJsonValue& value, const char* method, QString* text) const
{
    if (!value.isString()) {
        refuse(method, "a string");
        return false;
    }
    *text = value.toString();
    return true;
}

bool WebChannelAPI::intArgument(const QJsonValue& value, const char* member, int* number) const
{
    // JSON numbers are doubles: 1.5, 1e300 and the like are not sizes.
    const double d = value.toDouble();
    if (!value.isDouble() || d != std::trunc(d) || d < std::numeric_limits<int>::min() ||
        d > std::numeric_limits<int>::max()) {
        refuse(member, "a whole number");
        return false;
    }
    *number = int(d);
    return true;
}
