/*
 * Exposes the device's name and hostname setters to web pages under the channel name
 * CommonDeviceAPI. Each setter acts only when a device is held, callerAllowed passes and
 * stringArgument yields a string; in every other case nothing happens and nothing is reported
 * back.
 */
#include "commondevicewebchannelapi.h"

#include "vornosrestconfigurationserverdevice.h"

CommonDeviceWebChannelAPI::CommonDeviceWebChannelAPI(
    const std::shared_ptr<VornOSRESTConfigurationServerDevice>& device, QObject* parent)
    : WebChannelAPI(QStringLiteral("CommonDeviceAPI"), parent)
    , m_device(device)
{
}

// log and assertion accept any value and do nothing with it.
void CommonDeviceWebChannelAPI::log(const QJsonValue&) {}

void CommonDeviceWebChannelAPI::assertion(const QJsonValue&) {}

void CommonDeviceWebChannelAPI::setDeviceName(const QJsonValue& name)
{
    QString text;
    if (m_device && callerAllowed("setDeviceName") && stringArgument(name, "setDeviceName", &text))
        m_device->setName(text);
}

void CommonDeviceWebChannelAPI::setDeviceHostname(const QJsonValue& hostname)
{
    QString text;
    if (m_device && callerAllowed("setDeviceHostname") &&
        stringArgument(hostname, "setDeviceHostname", &text))
        m_device->setHostname(text);
}
