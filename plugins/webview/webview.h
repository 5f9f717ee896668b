#pragma once

#include <QWebEngineView>

#include <chrono>
#include <memory>

class QWebEngineProfile;
class WebViewPage;

// The embedded browser of a device's web UI. New windows of the page open in a dialog of ours
// when the page asks for a dialog, and in the desktop's browser otherwise.
//
// A view made for a device has an off-the-record profile of its own, so the device's page never
// sees what a page of an earlier device stored (storage, cookies, service workers), even on the
// same origin: every USB device is reached through the proxy's one port. The windows a page opens
// share its view's profile, origin and opener, and are bounded: one dialog at a time, a few
// pending windows; a window that never loads, or a dialog that never shows, is dropped.
class WebView : public QWebEngineView
{
    Q_OBJECT
public:
    static constexpr int kMaxDialogs = 1;
    static constexpr int kMaxPendingWindows = 4;
    static constexpr std::chrono::milliseconds kWindowLoadLimit{10000};

    explicit WebView(QWidget* parent = nullptr);
    // A window the opener's page asked for.
    WebView(QWidget* parent, WebView* opener);
    ~WebView() override;

    WebViewPage* webViewPage() const { return m_page; }
    bool isReady() const { return m_ready; }

    // Only web addresses may leave for the desktop's browser.
    static bool opensInDesktop(const QUrl& url);

Q_SIGNALS:
    void readyStateChanged(bool ready);

protected:
    QWebEngineView* createWindow(QWebEnginePage::WebWindowType type) override;

private:
    struct Windows;

    WebView(QWidget* parent, QWebEngineProfile* profile, bool ownsProfile,
            std::shared_ptr<Windows> windows);
    QWebEngineView* openPendingWindow();

    std::shared_ptr<Windows> m_windows;
    WebViewPage* m_page;
    QObject* m_profileOwner = nullptr;
    bool m_ready = false;
};
