/*
 * Holds the maximum dialog width and height a page sets through the DialogAPI web channel, and
 * emits change signals only when a value really changes. The Value setters take page-sent
 * variants, check the caller and that the value is an int, and on refusal re-emit the current
 * value. initialSizeSet relays the page's notice to listeners once callerAllowed passes.
 */
#include "dialogwebchannelapi.h"

DialogWebChannelAPI::DialogWebChannelAPI(QObject* parent)
    : WebChannelAPI(QStringLiteral("DialogAPI"), parent)
{
}

void DialogWebChannelAPI::setMaxDialogWidth(int width)
{
    // Setting an equal value emits nothing.
    if (width == m_maxWidth)
        return;
    m_maxWidth = width;
    emit onMaxDialogWidthChanged(width);
}

void DialogWebChannelAPI::setMaxDialogHeight(int height)
{
    if (height == m_maxHeight)
        return;
    m_maxHeight = height;
    emit onMaxDialogHeightChanged(height);
}

void DialogWebChannelAPI::setMaxDialogWidthValue(const QVariant& width)
{
    int value = 0;
    if (callerAllowed("maxDialogWidth") &&
        intArgument(QJsonValue::fromVariant(width), "maxDialogWidth", &value))
        setMaxDialogWidth(value);
    else
        emit onMaxDialogWidthChanged(m_maxWidth); // the page's copy holds the refused value
}

void DialogWebChannelAPI::setMaxDialogHeightValue(const QVariant& height)
{
    int value = 0;
    if (callerAllowed("maxDialogHeight") &&
        intArgument(QJsonValue::fromVariant(height), "maxDialogHeight", &value))
        setMaxDialogHeight(value);
    else
        emit onMaxDialogHeightChanged(m_maxHeight);
}

void DialogWebChannelAPI::initialSizeSet()
{
    if (callerAllowed("initialSizeSet"))
        emit onInitialSizeSet();
}
