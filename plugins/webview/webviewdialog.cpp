/*
 * Hosts a child WebView that shares the opener's profile and window counts, and registers a
 * DialogWebChannelAPI on its page so the page can report size limits. The dialog stays hidden
 * until onInitialSizeSet centres it over the top-level window and opens it window-modal. Until
 * then, the page's geometry requests and changes to the maximum size only adjust the minimum and
 * maximum constraints.
 */
#include "webviewdialog.h"

#include "dialogwebchannelapi.h"
#include "webview.h"
#include "webviewpage.h"

#include <QVBoxLayout>

WebViewDialog::WebViewDialog(WebView* parent)
    : QDialog(parent, Qt::Dialog)
    , m_view(new WebView(this, parent))
    , m_page(m_view->webViewPage())
    , m_channel(m_page->channel())
    , m_api(new DialogWebChannelAPI(this))
{
    // When the dialog goes, its destroyed signal is what WebView uses to free its single dialog
    // place.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);
    m_page->registerObject(m_api);
    connect(m_view, &QWebEngineView::titleChanged, this, &WebViewDialog::onPageTitleUpdated);
    connect(m_view, &QWebEngineView::urlChanged, this, &WebViewDialog::onPageUrlUpdated);
    connect(m_page, &QWebEnginePage::geometryChangeRequested, this,
            &WebViewDialog::onPageGeometryChangeRequested);
    // A script's window.close() finishes the dialog with result 1.
    connect(m_page, &QWebEnginePage::windowCloseRequested, this, [this] { done(1); });
    connect(m_api, &DialogWebChannelAPI::onMaxDialogWidthChanged, this,
            &WebViewDialog::onMaxWidthChanged);
    connect(m_api, &DialogWebChannelAPI::onMaxDialogHeightChanged, this,
            &WebViewDialog::onMaxHeightChanged);
    connect(m_api, &DialogWebChannelAPI::onInitialSizeSet, this, &WebViewDialog::onInitialSizeSet);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
}

void WebViewDialog::onPageGeometryChangeRequested(const QRect& geometry)
{
    m_width = geometry.width();
    m_height = geometry.height();
    applySizeLimits();
}

void WebViewDialog::onMaxWidthChanged(int)
{
    applySizeLimits();
}

void WebViewDialog::onMaxHeightChanged(int)
{
    applySizeLimits();
}

void WebViewDialog::applySizeLimits()
{
    // Until the page asks for a size the dialog keeps its own.
    if (m_width >= 0) {
        setMinimumWidth(m_width);
        // The requested size becomes the minimum, and the maximum never falls below it: a request
        // 400 wide with maxDialogWidth 300 fixes the width at 400, while with 600 it may grow to
        // 600.
        setMaximumWidth(qMax(m_api->maxDialogWidth(), m_width));
    }
    if (m_height >= 0) {
        setMinimumHeight(m_height);
        setMaximumHeight(qMax(m_api->maxDialogHeight(), m_height));
    }
}

void WebViewDialog::onInitialSizeSet()
{
    QWidget* top = parentWidget();
    // The loop climbs to the top-level widget, so the dialog is centred over the whole window, not
    // just the view.
    while (top && top->parentWidget())
        top = top->parentWidget();
    if (top)
        move(top->mapToGlobal(top->rect().center()) - rect().center());
    setWindowModality(Qt::WindowModal);
    // WebView checks m_shown to decide whether to keep the dialog once its load time limit passes.
    m_shown = true;
    open();
}

void WebViewDialog::onPageTitleUpdated(const QString& title)
{
    // Titles that look like an about: page or a bare file name are kept out of the window title.
    if (title.startsWith(QLatin1String("about:")) || title.endsWith(QLatin1String(".htm")) ||
        title.endsWith(QLatin1String(".html")))
        return;
    setWindowTitle(title);
}

void WebViewDialog::onPageUrlUpdated(const QUrl& url)
{
    // Loading only when the two addresses differ leaves ordinary navigations untouched.
    if (m_view->url() != url)
        m_view->load(url);
}
