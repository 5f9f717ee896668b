#pragma once

#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QString>

class WebViewPage;

// A native service published to the device's web page under a fixed channel name. Arguments from
// the page arrive as JSON values and are checked here: a page may send anything. Once published,
// a call is taken only while the page shows the device's own origin.
class WebChannelAPI : public QObject
{
    Q_OBJECT
public:
    explicit WebChannelAPI(QString channelName, QObject* parent = nullptr);

    QString channelName() const { return m_channelName; }
    // The page the object is published on (WebViewPage::registerObject).
    void setPage(WebViewPage* page);

protected:
    // Whether a call of the page may be taken; logs the refusal when not.
    bool callerAllowed(const char* member) const;
    // The value's text when it is a string; otherwise logs the refusal and answers false.
    bool stringArgument(const QJsonValue& value, const char* method, QString* text) const;
    // The value when it is a whole number that fits an int; otherwise logs the refusal.
    bool intArgument(const QJsonValue& value, const char* member, int* number) const;

private:
    void refuse(const char* member, const char* expected) const;

    QString m_channelName;
    QPointer<WebViewPage> m_page;
    bool m_published = false;
};
