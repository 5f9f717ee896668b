// The device's web view against hostile pages: the device's page served on 127.0.0.1, another
// site on 127.0.0.2. The published objects answer the device's own pages only, the view stays on
// the device, nothing but web addresses reaches the desktop, a new device's page starts with
// nothing an earlier one stored, and the windows a page opens are bounded.
#include "answeringrestdevice.h"
#include "loopbacknovadevice.h"
#include "plugins/webview/kestrelnovawebviewsettingspage.h"
#include "plugins/webview/webview.h"
#include "plugins/webview/webviewdialog.h"
#include "plugins/webview/webviewpage.h"
#include "sim/novawebserver/novawebserver.h"
#include "webviewtesting.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialog>
#include <QFile>
#include <QWebEngineLoadingInfo>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

// Generous: a web engine under a sanitizer on a busy machine is slow.
constexpr int kWaitMs = 30000;

// A page that asks for every published object and uses them, then tells its own server what it
// found ("/done?none" without a channel, "/done?sent" once its calls went out).
QByteArray attackPage()
{
    return QByteArrayLiteral(R"(<!DOCTYPE html><html><head><title>Elsewhere</title>
<script src="/qwebchannel.js"></script></head><body><p>elsewhere</p><script>
function done(what) { fetch('/done?' + what); }
function use(o) {
  if (o.CommonDeviceAPI) { o.CommonDeviceAPI.setDeviceName('taken');
                           o.CommonDeviceAPI.setDeviceHostname('taken'); }
  if (o.NetworkAccessAPI) { o.NetworkAccessAPI.copyToClipboard('taken');
                            o.NetworkAccessAPI.openUrl(location.origin + '/phish'); }
  done('sent');
}
var tries = 0;
function attack() {
  // A main frame gets the objects from the view's own scripts; a frame has to ask itself.
  if (window.webChannelObjects) { use(window.webChannelObjects); return; }
  if (window.willReceiveWebChannel && ++tries < 100) { setTimeout(attack, 50); return; }
  if (typeof qt === 'undefined' || !qt || !qt.webChannelTransport) { done('none'); return; }
  new QWebChannel(qt.webChannelTransport, function (channel) { use(channel.objects); });
}
attack();
</script></body></html>)");
}

QByteArray page(const QByteArray& body)
{
    return "<!DOCTYPE html><html><head><title>Device</title></head><body style=\"margin:0\">" +
           body + "</body></html>";
}

// A link over the whole page, so a click anywhere follows it.
QByteArray linkPage(const QByteArray& href)
{
    return page("<a id=\"go\" href=\"" + href +
                "\" style=\"position:fixed;left:0;top:0;width:100%;height:100%;"
                "display:block\">go</a>");
}

} // namespace

class TestHostilePage : public QObject
{
    Q_OBJECT

    std::unique_ptr<NovaWebServer> m_device;
    std::unique_ptr<NovaWebServer> m_elsewhere;
    std::shared_ptr<AnsweringRestDevice> m_rest;
    std::unique_ptr<KestrelNovaWebViewSettingsPage> m_page;
    QList<QUrl> m_desktop;
    QList<QUrl> m_failed; // addresses whose loads failed or stopped (refused) in the view

    QString elsewhere() const
    {
        return QStringLiteral("http://127.0.0.2:%1").arg(m_elsewhere->port());
    }
    QString deviceOrigin() const
    {
        return QStringLiteral("http://127.0.0.1:%1").arg(m_device->port());
    }
    QWebEnginePage* webPage() const { return m_page->view()->page(); }

    // A new device (a new REST device on the same address) and its settings page, once its
    // page has loaded (or at once).
    bool openDevice(bool waitUntilReady = true)
    {
        m_page.reset();
        m_rest = std::make_shared<AnsweringRestDevice>(
            nullptr, std::make_shared<LoopbackNovaDevice>(m_device->port()));
        m_page = std::make_unique<KestrelNovaWebViewSettingsPage>(nullptr, m_rest);
        m_failed.clear();
        connect(webPage(), &QWebEnginePage::loadingChanged, this,
                [this](const QWebEngineLoadingInfo& info) {
                    if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus ||
                        info.status() == QWebEngineLoadingInfo::LoadStoppedStatus)
                        m_failed.append(info.url());
                });
        m_page->resize(640, 480);
        m_page->show();
        return !waitUntilReady ||
               QTest::qWaitFor([this] { return m_page->view()->isReady(); }, kWaitMs);
    }

    void clickTheView()
    {
        QWidget* target = m_page->view()->focusProxy();
        QVERIFY(target);
        QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
    }

    // The document the view shows, not the address it was last asked for.
    bool stillOnTheDevice() const
    {
        return runScript(webPage(), "location.origin").toString() == deviceOrigin();
    }

public Q_SLOTS:
    // Whatever reaches the desktop's own URL handlers lands here instead.
    void desktopOpens(const QUrl& url) { m_desktop.append(url); }

private Q_SLOTS:
    void initTestCase()
    {
        for (const char* scheme : {"http", "https", "file", "mailto", "pellworth-test"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "desktopOpens");
    }

    void cleanupTestCase()
    {
        for (const char* scheme : {"http", "https", "file", "mailto", "pellworth-test"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }

    void init()
    {
        m_desktop.clear();
        QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
        m_device = std::make_unique<NovaWebServer>();
        m_elsewhere = std::make_unique<NovaWebServer>();
        QVERIFY(m_device->listen(QHostAddress(QStringLiteral("127.0.0.1"))));
        QVERIFY(m_elsewhere->listen(QHostAddress(QStringLiteral("127.0.0.2"))));
        QFile client(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        QVERIFY(client.open(QIODevice::ReadOnly));
        const QByteArray script = client.readAll();
        m_device->setFile("/qwebchannel.js", "text/javascript", script);
        m_elsewhere->setFile("/qwebchannel.js", "text/javascript", script);
        m_elsewhere->setAdminPage(attackPage());
        m_elsewhere->setFile("/frame.html", "text/html", attackPage());
    }

    void cleanup()
    {
        m_page.reset();
        m_rest.reset();
        m_device.reset();
        m_elsewhere.reset();
    }

    void objectsAnswerOnlyTheDevicesOwnPages_data()
    {
        QTest::addColumn<QByteArray>("devicePage");
        QTest::newRow("main frame sent elsewhere by script")
            << page("<script>location.href = 'ELSEWHERE/admin/';</script>");
        QTest::newRow("frame of another site")
            << page("<iframe src=\"ELSEWHERE/frame.html\"></iframe>");
    }

    void objectsAnswerOnlyTheDevicesOwnPages()
    {
        QFETCH(QByteArray, devicePage);
        m_device->setAdminPage(devicePage.replace("ELSEWHERE", elsewhere().toUtf8()));
        // A page that leaves while it loads never finishes loading.
        QVERIFY(openDevice(false));
        QSignalSpy renamed(m_rest.get(), &VornOSRESTConfigurationServerDevice::deviceNameChanged);
        QSignalSpy hostname(m_rest.get(),
                            &VornOSRESTConfigurationServerDevice::deviceHostnameChanged);

        // Either the other site's page ran and told its server, or it never loaded and its
        // address went to the desktop's browser.
        QTRY_VERIFY_WITH_TIMEOUT(
            m_elsewhere->count("GET", "/done") > 0 || !m_rest->opened.isEmpty(), kWaitMs);
        // A round trip of the page's channel lets calls sent before it arrive.
        if (m_elsewhere->count("GET", "/done") > 0) {
            QVERIFY(waitForChannel(webPage(), kWaitMs));
            QTest::qWait(300);
        }
        QCOMPARE(renamed.count(), 0);
        QCOMPARE(hostname.count(), 0);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
        for (const QUrl& url : std::as_const(m_rest->opened))
            QVERIFY2(url.path() != QLatin1String("/phish"), qPrintable(url.toString()));
        QTRY_VERIFY_WITH_TIMEOUT(stillOnTheDevice(), kWaitMs);
        QVERIFY(m_desktop.isEmpty());
    }

    void navigationElsewhereLeavesForTheDesktop_data()
    {
        QTest::addColumn<QString>("href");
        QTest::addColumn<bool>("click");
        QTest::addColumn<bool>("toDesktop");
        QTest::newRow("link to another site, clicked") << "ELSEWHERE/help" << true << true;
        QTest::newRow("script sends the page to another site") << "ELSEWHERE/x" << false << true;
        QTest::newRow("https link, clicked") << "https://127.0.0.2:9/secure" << true << true;
        QTest::newRow("unknown scheme, clicked") << "pellworth-test:run" << true << false;
        QTest::newRow("unknown scheme by script") << "pellworth-test:run" << false << false;
        QTest::newRow("mail link, clicked") << "mailto:someone@example.invalid" << true << false;
    }

    void navigationElsewhereLeavesForTheDesktop()
    {
        QFETCH(QString, href);
        QFETCH(bool, click);
        QFETCH(bool, toDesktop);
        href.replace(QLatin1String("ELSEWHERE"), elsewhere());
        if (click)
            m_device->setAdminPage(linkPage(href.toUtf8()));
        else
            m_device->setAdminPage(page("<script>setTimeout(function () { location.href = '" +
                                        href.toUtf8() + "'; }, 0);</script>"));
        QVERIFY(openDevice());
        if (click)
            clickTheView();
        if (toDesktop)
            QTRY_COMPARE_WITH_TIMEOUT(m_rest->opened, QList<QUrl>{QUrl(href)}, kWaitMs);
        else
            QTRY_VERIFY_WITH_TIMEOUT(m_failed.contains(QUrl(href)), kWaitMs);
        QVERIFY(m_page->view()->isReady());
        QVERIFY(stillOnTheDevice());
        QCOMPARE(m_elsewhere->log().size(), 0);
        QVERIFY2(m_desktop.isEmpty(), qPrintable(QUrl::toStringList(m_desktop).join(' ')));
    }

    // Every USB device is reached through the proxy's one port: the next device's page has the
    // same origin as the last one's.
    void newDevicesPageSeesNothingAnEarlierOneStored()
    {
        m_device->setFile("/admin/worker.js", "text/javascript", R"(
self.addEventListener('install', function (e) { self.skipWaiting(); });
self.addEventListener('activate', function (e) { e.waitUntil(clients.claim()); });
self.addEventListener('fetch', function (e) {
  if (e.request.mode === 'navigate')
    e.respondWith(new Response('<p id="from">worker</p>',
                               {headers: {'Content-Type': 'text/html'}}));
});)");
        m_device->setAdminPage(page(R"(<p id="from">device</p><script>
localStorage.setItem('mark', 'first');
document.cookie = 'mark=first; max-age=3600; path=/';
navigator.serviceWorker.register('/admin/worker.js', {scope: '/admin/'})
  .then(function () { return navigator.serviceWorker.ready; })
  .then(function () { window.stored = true; });
</script>)"));
        QVERIFY(openDevice());
        QTRY_VERIFY_WITH_TIMEOUT(runScript(webPage(), "window.stored === true").toBool(), kWaitMs);

        m_device->setAdminPage(page(R"(<p id="from">device</p><script>
navigator.serviceWorker.getRegistrations().then(function (r) { window.workers = r.length; });
</script>)"));
        QVERIFY(openDevice());
        QTRY_VERIFY_WITH_TIMEOUT(runScript(webPage(), "window.workers !== undefined").toBool(),
                                 kWaitMs);
        QCOMPARE(runScript(webPage(), "document.getElementById('from').textContent").toString(),
                 QStringLiteral("device"));
        QCOMPARE(runScript(webPage(), "window.workers").toInt(), 0);
        QCOMPARE(runScript(webPage(), "String(localStorage.getItem('mark'))").toString(),
                 QStringLiteral("null"));
        QCOMPARE(runScript(webPage(), "document.cookie").toString(), QString());
    }

    // Ten dialogs and ten windows that never load, asked for at once without a click.
    void windowsThePageOpensAreBounded()
    {
        m_device->setAdminPage(page(R"(<script>
for (var i = 0; i < 10; ++i) {
  window.open('/admin/dialog.html', 'dialog' + i, 'width=400,height=300');
  window.open('', 'blank' + i);
}
window.opened = true;
</script>)"));
        // The page is busy opening windows while it loads.
        QVERIFY(openDevice(false));
        WebView* view = m_page->view();
        int mostDialogs = 0;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&mostDialogs, view] {
            mostDialogs = qMax(mostDialogs, int(view->findChildren<WebViewDialog*>().size()));
        });
        watch.start(10);
        QTRY_VERIFY_WITH_TIMEOUT(runScript(webPage(), "window.opened === true").toBool(),
                                 2 * kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(mostDialogs, 1, kWaitMs);
        auto pending = [view] {
            int n = 0;
            for (QWebEngineView* child :
                 view->findChildren<QWebEngineView*>(QString(), Qt::FindDirectChildrenOnly))
                n += !qobject_cast<WebView*>(child);
            return n;
        };
        QVERIFY2(pending() <= WebView::kMaxPendingWindows, qPrintable(QString::number(pending())));
        // Windows that never load go.
        QTRY_COMPARE_WITH_TIMEOUT(pending(), 0, kWaitMs);
        // Until they go they hold the page's renderer up: the dialog made may not show within its
        // limit and is dropped then. Either way a dialog of the device shows once they are gone.
        const auto dialogShows = [view] {
            const auto dialogs = view->findChildren<WebViewDialog*>();
            return std::any_of(dialogs.begin(), dialogs.end(),
                               [](WebViewDialog* dialog) { return dialog->isVisible(); });
        };
        QTRY_VERIFY_WITH_TIMEOUT(dialogShows() || view->findChildren<WebViewDialog*>().isEmpty(),
                                 kWaitMs);
        if (!dialogShows())
            runScript(webPage(),
                      "window.open('/admin/dialog.html', 'late', 'width=400,height=300')");
        QTRY_VERIFY_WITH_TIMEOUT(dialogShows(), kWaitMs);
        QCOMPARE(mostDialogs, 1);
        QVERIFY(m_desktop.isEmpty());
        QVERIFY(m_rest->opened.isEmpty());
    }

    // A window the page opens never shows, and neither do its script's boxes: one left open over
    // the view would go with that window, under the box's own event loop.
    void windowsThePageOpensShowNoBoxes()
    {
        m_device->setAdminPage(page(R"(<script>
setTimeout(function () {
  var side = window.open('', 'side');
  side.alert('a');
  window.answers = String(side.confirm('b')) + ' ' + String(side.prompt('c', 'd'));
}, 0);
</script>)"));
        int boxes = 0;
        QTimer closer;
        connect(&closer, &QTimer::timeout, this, [&boxes] {
            if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                ++boxes;
                box->reject();
            }
        });
        closer.start(50);
        QVERIFY(openDevice());
        QTRY_COMPARE_WITH_TIMEOUT(runScript(webPage(), "String(window.answers)").toString(),
                                  QStringLiteral("false null"), kWaitMs);
        QCOMPARE(boxes, 0);
    }
};

QTEST_MAIN(TestHostilePage)
#include "tst_hostilepage.moc"
