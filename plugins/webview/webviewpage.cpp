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
#include <QSettings>
#include <QStandardPaths>
#include <QWebChannel>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

namespace {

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

QStringList WebViewPage::chooseFiles(FileSelectionMode mode, const QStringList&,
                                     const QStringList& acceptedMimeTypes)
{
    const QString filter = fileFilter(acceptedMimeTypes);
    if (mode == FileSelectOpen) {
        const QString name = QFileDialog::getOpenFileName(nullptr, {}, {}, filter);
        return name.isEmpty() ? QStringList() : QStringList{name};
    }
    if (mode == FileSelectOpenMultiple)
        return QFileDialog::getOpenFileNames(nullptr, {}, {}, filter);
    return {};
}

void WebViewPage::onDownloadRequested(QWebEngineDownloadRequest* download)
{
    // Every page of the profile hears the request; the first one answers it.
    if (download->state() != QWebEngineDownloadRequest::DownloadRequested)
        return;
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

    QString chosen = QFileDialog::getSaveFileName(nullptr, {}, folder + stem);
    if (chosen.isEmpty()) {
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
