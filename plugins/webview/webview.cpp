#include "webview.h"

#include "webviewdialog.h"
#include "webviewfocuseventfilter.h"
#include "webviewpage.h"

#include <QDebug>
#include <QPointer>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>

#include <functional>

// What the windows of one device's page have in common; counted across the whole tree of
// windows, so a dialog cannot open further windows around the bound.
struct WebView::Windows
{
    int dialogs = 0;
    int pending = 0;
};

namespace {

// The page of a window that leaves for the desktop: its first main-frame address goes to the
// opener, and nothing is loaded in it.
class LeavingPage : public QWebEnginePage
{
public:
    LeavingPage(QWebEngineProfile* profile, QObject* parent, std::function<void(const QUrl&)> leave)
        : QWebEnginePage(profile, parent)
        , m_leave(std::move(leave))
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
    {
        if (isMainFrame && m_leave) {
            const auto leave = std::move(m_leave);
            m_leave = nullptr;
            leave(url);
        }
        return false;
    }
    // It never shows, and neither do its script's boxes: one left open over the page would go
    // with the window under its own event loop.
    void javaScriptAlert(const QUrl&, const QString&) override {}
    bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
    bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override
    {
        return false;
    }

private:
    std::function<void(const QUrl&)> m_leave;
};

// Deletes the view's own profile as it goes. Made after the view's page, it goes after the page
// among the view's children; the windows the page opened are deleted before either.
class ProfileOwner : public QObject
{
public:
    ProfileOwner(QWebEngineProfile* profile, QObject* parent)
        : QObject(parent)
        , m_profile(profile)
    {
    }
    ~ProfileOwner() override { delete m_profile; }

private:
    QWebEngineProfile* m_profile;
};

} // namespace

WebView::WebView(QWidget* parent)
    : WebView(parent, new QWebEngineProfile, true, std::make_shared<Windows>())
{
}

// The engine hands a new window's contents only to a page of the opener's profile.
WebView::WebView(QWidget* parent, WebView* opener)
    : WebView(parent, opener->page()->profile(), false, opener->m_windows)
{
    m_page->setDeviceUrl(opener->m_page->deviceUrl());
    m_page->setUrlOpener(opener->m_page->urlOpener());
}

WebView::WebView(QWidget* parent, QWebEngineProfile* profile, bool ownsProfile,
                 std::shared_ptr<Windows> windows)
    : QWebEngineView(parent)
    , m_windows(std::move(windows))
    , m_page(new WebViewPage(profile, this))
{
    setPage(m_page);
    if (ownsProfile)
        m_profileOwner = new ProfileOwner(profile, this);
    connect(this, &QWebEngineView::loadProgress, this,
            [](int p) { qDebug().noquote() << QStringLiteral("Webview: Loaded %1%").arg(p); });
    connect(m_page, &QWebEnginePage::loadingChanged, this,
            [this](const QWebEngineLoadingInfo& info) {
                if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus)
                    return;
                const bool ok = info.status() == QWebEngineLoadingInfo::LoadSucceededStatus;
                // A navigation away from the device that was refused ends as a failed load of that
                // address, while the device's page stays as it was.
                if (!ok && m_page->deviceUrl().isValid() && !m_page->isDeviceOrigin(info.url()))
                    return;
                if (QWidget* proxy = focusProxy()) {
                    if (!proxy->findChild<WebViewFocusEventFilter*>(QString(),
                                                                    Qt::FindDirectChildrenOnly))
                        proxy->installEventFilter(new WebViewFocusEventFilter(proxy));
                }
                qDebug().noquote() << QStringLiteral("Webview: Load finished, success: %1").arg(ok);
                m_ready = ok;
                emit readyStateChanged(ok);
            });
    connect(this, &QWebEngineView::urlChanged, this, [](const QUrl& url) {
        qDebug().noquote() << QStringLiteral("WebView: URL changed to '%1'").arg(url.toString());
    });
}

WebView::~WebView()
{
    // The windows the page opened use the profile too: they go first.
    const auto children = findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        if (qobject_cast<WebViewDialog*>(child) || qobject_cast<QWebEngineView*>(child))
            delete child;
    }
    // A Save dialog, a file chooser or a script's box may still be open for the page, run by one
    // of the engine's calls: once that returns the engine goes on using the page and the profile.
    if (WebViewPage::inNestedLoop()) {
        m_page->setViewGone();
        m_page->setParent(nullptr);
        WebViewPage::deleteAfterNestedLoops(m_page);
        if (m_profileOwner) {
            m_profileOwner->setParent(nullptr);
            WebViewPage::deleteAfterNestedLoops(m_profileOwner);
        }
    }
}

bool WebView::opensInDesktop(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QWebEngineView* WebView::createWindow(QWebEnginePage::WebWindowType type)
{
    if (type != QWebEnginePage::WebDialog)
        return openPendingWindow();
    if (m_windows->dialogs >= kMaxDialogs) {
        qWarning().noquote() << QStringLiteral("WebView: refused a dialog window, one is open");
        return nullptr;
    }
    auto* dialog = new WebViewDialog(this);
    ++m_windows->dialogs;
    connect(dialog, &QObject::destroyed, [windows = m_windows] { --windows->dialogs; });
    // Hidden until its page says its size is set: one whose page failed to load or never says so
    // would hold the page's one dialog place until the card closes.
    const auto dropHidden = [dialog] {
        if (dialog->hasShown())
            return;
        qWarning().noquote() << QStringLiteral(
            "WebView: dropped a dialog window that never showed");
        dialog->deleteLater();
    };
    // Failed, not stopped: a load the page's own navigation cut short is followed by another.
    connect(dialog->view()->page(), &QWebEnginePage::loadingChanged, dialog,
            [dropHidden](const QWebEngineLoadingInfo& info) {
                if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus)
                    dropHidden();
            });
    QTimer::singleShot(kWindowLoadLimit, dialog, dropHidden);
    return dialog->view();
}

QWebEngineView* WebView::openPendingWindow()
{
    if (m_windows->pending >= kMaxPendingWindows) {
        qWarning().noquote()
            << QStringLiteral("WebView: refused a window, %1 are waiting").arg(m_windows->pending);
        return nullptr;
    }
    auto* plain = new QWebEngineView(this);
    plain->hide();
    QPointer<QWebEngineView> guard(plain);
    QPointer<WebViewPage> opener(m_page);
    plain->setPage(new LeavingPage(m_page->profile(), plain, [guard, opener](const QUrl& url) {
        if (opener)
            opener->openElsewhere(url);
        if (guard)
            guard->deleteLater();
    }));
    ++m_windows->pending;
    connect(plain, &QObject::destroyed, [windows = m_windows] { --windows->pending; });
    QTimer::singleShot(kWindowLoadLimit, plain, [plain] {
        qWarning().noquote() << QStringLiteral("WebView: dropped a window that never loaded");
        plain->deleteLater();
    });
    return plain;
}
