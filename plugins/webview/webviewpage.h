#pragma once

#include <QUrl>
#include <QWebEnginePage>

#include <functional>

class QWebChannel;
class QWebEngineDownloadRequest;
class WebChannelAPI;

// The browser page of a device's web UI: owns the channel its objects are published on, gives
// the page Qt's channel client and our two scripts, and asks where downloads go. The page is kept
// to the device's origin (scheme, host and port of its address): a main-frame navigation
// elsewhere is refused and, for a web address, handed to the opener; only a page of that origin
// gets answers from the published objects.
class WebViewPage : public QWebEnginePage
{
    Q_OBJECT
public:
    using UrlOpener = std::function<void(const QUrl&)>;

    explicit WebViewPage(QWebEngineProfile* profile, QObject* parent = nullptr);

    void registerObject(WebChannelAPI* object);
    QWebChannel* channel() const { return m_channel; }

    // The device's address; its origin is the one this page may show. None set: no origin is
    // the device's.
    void setDeviceUrl(const QUrl& url);
    QUrl deviceUrl() const { return m_deviceUrl; }
    bool isDeviceOrigin(const QUrl& url) const;
    // The page's document is one of the device's own.
    bool showsDevice() const { return isDeviceOrigin(m_shownUrl); }
    QUrl shownUrl() const { return m_shownUrl; }

    // Where web addresses that leave the device go; the desktop's browser unless set.
    void setUrlOpener(UrlOpener opener) { m_opener = std::move(opener); }
    UrlOpener urlOpener() const { return m_opener; }
    // Hands a web address to the opener; anything else is refused and logged.
    void openElsewhere(const QUrl& url) const;

    // "Supported File Types (*.a *.b);;All File Types (*)"
    static QString fileFilter(const QStringList& acceptedTypes);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QStringList chooseFiles(FileSelectionMode mode, const QStringList& oldFiles,
                            const QStringList& acceptedMimeTypes) override;

private:
    void onDownloadRequested(QWebEngineDownloadRequest* download);

    QWebChannel* m_channel;
    QUrl m_deviceUrl;
    QUrl m_shownUrl;
    UrlOpener m_opener;
};
