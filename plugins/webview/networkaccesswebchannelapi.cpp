/*
 * Exposes clipboard copying and URL opening to a web page through a web-channel object named
 * NetworkAccessAPI. Each call first passes callerAllowed, then has its argument read as a string
 * by stringArgument, and does nothing if either refuses; openUrl also needs a device.
 */
#include "networkaccesswebchannelapi.h"

#include "vornosrestconfigurationserverdevice.h"

#include <QClipboard>
#include <QGuiApplication>

NetworkAccessWebChannelAPI::NetworkAccessWebChannelAPI(
    const std::shared_ptr<VornOSRESTConfigurationServerDevice>& device, QObject* parent)
    : WebChannelAPI(QStringLiteral("NetworkAccessAPI"), parent)
    , m_device(device)
{
}

void NetworkAccessWebChannelAPI::copyToClipboard(const QJsonValue& text)
{
    QString value;
    if (callerAllowed("copyToClipboard") && stringArgument(text, "copyToClipboard", &value))
        QGuiApplication::clipboard()->setText(value, QClipboard::Clipboard);
}

void NetworkAccessWebChannelAPI::openUrl(const QJsonValue& url)
{
    QString value;
    if (m_device && callerAllowed("openUrl") && stringArgument(url, "openUrl", &value))
        m_device->openUrl(QUrl(value));
}
