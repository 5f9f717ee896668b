#include "webviewpage.h"

#include "framework/appbranding.h"
#include "webchannelapi.h"
#include "webview.h"

#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>
#include <QWebChannel>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <utility>

namespace {

int nestedLoops = 0;

// What views that went during a nested loop left behind, in the order they are to go.
QList<QPointer<QObject>>& keptUntilNestedLoopsEnd()
{
    static QList<QPointer<QObject>> kept;
    return kept;
}

QString readResource(const QString& name)
{
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug().noquote() << "Failed to open '" + name + "' resource\n";
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

// A profile may hold several pages (a device's page and the windows it opened): its scripts are
// added once, not once per page.
void addScript(QWebEngineProfile* profile, const QString& resource,
               QWebEngineScript::InjectionPoint point)
{
    QWebEngineScriptCollection* scripts = profile->scripts();
    if (!scripts->find(resource).isEmpty())
        return;
    QWebEngineScript script;
    script.setName(resource);
    script.setSourceCode(readResource(resource));
    script.setInjectionPoint(point);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    scripts->insert(script);
}

} // namespace

// One of the engine's calls into a page that runs a nested event loop, for as long as it runs.
class WebViewPage::NestedLoop
{
public:
    NestedLoop() { ++nestedLoops; }
    ~NestedLoop()
    {
        if (--nestedLoops > 0)
            return;
        // Posted from inside the engine's call, the deletions run once it has returned.
        const auto kept = std::exchange(keptUntilNestedLoopsEnd(), {});
        for (const QPointer<QObject>& object : kept) {
            if (object)
                object->deleteLater();
        }
    }
    NestedLoop(const NestedLoop&) = delete;
    NestedLoop& operator=(const NestedLoop&) = delete;
};

WebViewPage::WebViewPage(QWebEngineProfile* engineProfile, QObject* parent)
    : QWebEnginePage(engineProfile, parent)
    , m_channel(new QWebChannel(this))
{
    Q_INIT_RESOURCE(webview);
    // Links in schemes the engine does not know never reach the desktop's handlers.
    settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    setWebChannel(m_channel, QWebEngineScript::MainWorld);
    addScript(profile(), QStringLiteral(":/qtwebchannel/qwebchannel.js"),
              QWebEngineScript::DocumentReady);
    addScript(profile(), QStringLiteral(":/WebView/willReceiveWebChannel.js"),
              QWebEngineScript::DocumentCreation);
    addScript(profile(), QStringLiteral(":/WebView/webChannel.js"),
              QWebEngineScript::DocumentReady);
    // A navigation that was refused or stopped reports an empty address: the document shown is
    // still the last one.
    connect(this, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
        if (!url.isEmpty())
            m_shownUrl = url;
    });
    connect(profile(), &QWebEngineProfile::downloadRequested, this,
            &WebViewPage::onDownloadRequested, Qt::DirectConnection);
}

void WebViewPage::registerObject(WebChannelAPI* object)
{
    object->setPage(this);
    m_channel->registerObject(object->channelName(), object);
}

void WebViewPage::setDeviceUrl(const QUrl& url)
{
    m_deviceUrl = url;
}

bool WebViewPage::isDeviceOrigin(const QUrl& url) const
{
    const QString scheme = url.scheme().toLower();
    if (!m_deviceUrl.isValid() || m_deviceUrl.host().isEmpty() || !url.isValid() ||
        scheme != m_deviceUrl.scheme().toLower())
        return false;
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    return url.host().compare(m_deviceUrl.host(), Qt::CaseInsensitive) == 0 &&
           url.port(defaultPort) == m_deviceUrl.port(defaultPort);
}

void WebViewPage::openElsewhere(const QUrl& url) const
{
    if (!WebView::opensInDesktop(url)) {
        qWarning().noquote() << QStringLiteral("Invalid URL specified to open: ") + url.toString();
        return;
    }
    if (m_opener)
        m_opener(url);
    else
        QDesktopServices::openUrl(url);
}

bool WebViewPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame)
{
    if (!isMainFrame || isDeviceOrigin(url))
        return true;
    // The view stays on the device; a web address goes to the desktop's browser instead.
    openElsewhere(url);
    return false;
}

QString WebViewPage::fileFilter(const QStringList& acceptedTypes)
{
    QString filter;
    if (!acceptedTypes.isEmpty())
        filter = QStringLiteral("Supported File Types (*%1);;")
                     .arg(acceptedTypes.join(QStringLiteral(" *")));
    return filter + QStringLiteral("All File Types (*)");
}

bool WebViewPage::inNestedLoop()
{
    return nestedLoops > 0;
}

void WebViewPage::deleteAfterNestedLoops(QObject* object)
{
    keptUntilNestedLoopsEnd().append(object);
}

QStringList WebViewPage::chooseFiles(FileSelectionMode mode, const QStringList&,
                                     const QStringList& acceptedMimeTypes)
{
    // A page whose view went asks nobody.
    if (m_viewGone)
        return {};
    const NestedLoop loop;
    const QString filter = fileFilter(acceptedMimeTypes);
    QStringList chosen;
    if (mode == FileSelectOpen) {
        const QString name = QFileDialog::getOpenFileName(nullptr, {}, {}, filter);
        if (!name.isEmpty())
            chosen.append(name);
    } else if (mode == FileSelectOpenMultiple) {
        chosen = QFileDialog::getOpenFileNames(nullptr, {}, {}, filter);
    }
    return m_viewGone ? QStringList() : chosen;
}

int WebViewPage::runMessageBox(const QString& kind, const QString& msg, int buttons)
{
    if (m_viewGone)
        return QMessageBox::Cancel;
    const NestedLoop loop;
    // A child of the view, modal over its window; a view that goes takes it along.
    const QPointer<QMessageBox> box = new QMessageBox(
        QMessageBox::Information, QStringLiteral("Javascript %1 - %2").arg(kind, url().toString()),
        msg, QMessageBox::StandardButtons(buttons), QWebEngineView::forPage(this));
    box->setTextFormat(Qt::PlainText);
    const int answer = box->exec();
    delete box.data();
    return m_viewGone ? int(QMessageBox::Cancel) : answer;
}

void WebViewPage::javaScriptAlert(const QUrl&, const QString& msg)
{
    runMessageBox(QStringLiteral("Alert"), msg, QMessageBox::Ok);
}

bool WebViewPage::javaScriptConfirm(const QUrl&, const QString& msg)
{
    return runMessageBox(QStringLiteral("Confirm"), msg, QMessageBox::Ok | QMessageBox::Cancel) ==
           QMessageBox::Ok;
}

bool WebViewPage::javaScriptPrompt(const QUrl&, const QString& msg, const QString& defaultValue,
                                   QString* result)
{
    if (m_viewGone)
        return false;
    const NestedLoop loop;
    bool ok = false;
    const QString text =
        QInputDialog::getText(QWebEngineView::forPage(this),
                              QStringLiteral("Javascript Prompt - %1").arg(url().toString()), msg,
                              QLineEdit::Normal, defaultValue, &ok);
    if (!ok || m_viewGone)
        return false;
    if (result)
        *result = text;
    return true;
}

void WebViewPage::onDownloadRequested(QWebEngineDownloadRequest* download)
{
    // Every page of the profile hears the request; the first one answers it.
    if (download->state() != QWebEngineDownloadRequest::DownloadRequested)
        return;
    // The page that asked, or this one, may go with its view while the Save dialog is open.
    auto* asking = qobject_cast<WebViewPage*>(download->page());
    const QPointer<WebViewPage> origin = asking ? asking : this;
    const auto pageGone = [&] { return m_viewGone || !origin || origin->m_viewGone; };
    if (pageGone()) {
        download->cancel();
        return;
    }
    const QString suggested = download->suggestedFileName();
    const qsizetype dot = suggested.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot < 0 ? suggested : suggested.left(dot);
    const QString extension = dot < 0 ? QString() : suggested.mid(dot);

    QSettings settings(QStringLiteral("Corvane Design"), AppBranding::appName());
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (settings.contains(QStringLiteral("settingsPath")))
        folder = settings.value(QStringLiteral("settingsPath")).toString();
    if (!folder.isEmpty())
        folder += QDir::separator();

    const NestedLoop loop;
    QString chosen = QFileDialog::getSaveFileName(nullptr, {}, folder + stem);
    // A download whose page went is dropped; the engine keeps the request and the profile until
    // this call has returned.
    if (chosen.isEmpty() || pageGone()) {
        download->cancel();
        return;
    }
    if (QFileInfo(chosen).suffix().isEmpty())
        chosen += extension;
    const QFileInfo info(chosen);
    download->setDownloadDirectory(info.absolutePath());
    download->setDownloadFileName(info.fileName());
    download->accept();
    settings.setValue(QStringLiteral("settingsPath"), info.absoluteDir().canonicalPath());
}
