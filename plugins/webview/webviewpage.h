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

    // Whether one of the engine's calls into a page runs a nested event loop now (a Save or Open
    // dialog, a script's message box). The engine goes on using the page and its profile once
    // that call has returned: a view that goes meanwhile hands them to deleteAfterNestedLoops(),
    // which deletes them, in the order given, after the last such call has returned.
    static bool inNestedLoop();
    static void deleteAfterNestedLoops(QObject* object);
    // The page's view went: what a dialog still open for the page chooses is dropped.
    void setViewGone() { m_viewGone = true; }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QStringList chooseFiles(FileSelectionMode mode, const QStringList& oldFiles,
                            const QStringList& acceptedMimeTypes) override;
    // Qt's own boxes live on the stack as children of the view: a view that goes while one is
    // open would delete it under its caller.
    void javaScriptAlert(const QUrl& securityOrigin, const QString& msg) override;
    bool javaScriptConfirm(const QUrl& securityOrigin, const QString& msg) override;
    bool javaScriptPrompt(const QUrl& securityOrigin, const QString& msg,
                          const QString& defaultValue, QString* result) override;

private:
    class NestedLoop;

    void onDownloadRequested(QWebEngineDownloadRequest* download);
    // Runs a script's message box to its end; QMessageBox::Cancel when the view went meanwhile.
    int runMessageBox(const QString& kind, const QString& msg, int buttons);

    QWebChannel* m_channel;
    QUrl m_deviceUrl;
    QUrl m_shownUrl;
    UrlOpener m_opener;
    bool m_viewGone = false;
};
