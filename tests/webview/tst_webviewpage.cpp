// The device's web page in a real web view, served by the simulated recorder on loopback: the
// page's calls through the published objects reach the desktop, and only well-typed ones do.
#include "answeringrestdevice.h"
#include "framework/cardfooter.h"
#include "framework/cardpushbutton.h"
#include "loopbacknovadevice.h"
#include "plugins/webview/dialogwebchannelapi.h"
#include "plugins/webview/kestrelnovawebviewsettingspage.h"
#include "plugins/webview/webview.h"
#include "plugins/webview/webviewdialog.h"
#include "plugins/webview/webviewpage.h"
#include "sim/novawebserver/novawebserver.h"
#include "webviewtesting.h"

#include <QApplication>
#include <QClipboard>
#include <QPointer>
#include <QRegularExpression>
#include <QWebEngineProfile>
#include <QWebEngineScriptCollection>
#include <QtTest>

// Each test gets its own simulated recorder, device and settings page from init, and cleanup
// destroys them, so nothing carries over between tests or data rows.
class TestWebViewPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<NovaWebServer> m_server;
    // Shared with the settings page, which is given the same pointer; the tests read the device's
    // signals, hostname and opened URLs directly.
    std::shared_ptr<AnsweringRestDevice> m_device;
    std::unique_ptr<KestrelNovaWebViewSettingsPage> m_page;

    QWebEnginePage* page() const { return m_page->view()->page(); }
    // Wrapping the script in a function that returns 1 lets the comparison pass only when the
    // script ran to its end without throwing; a thrown error or runScript's "<no answer>" fails
    // it. A failed comparison returns from this helper only, and the calling test goes on.
    static void call(QWebEnginePage* page, const QString& script)
    {
        // The channel calls it makes arrive later: callers wait for what they cause.
        QCOMPARE(runScript(page, "(function(){" + script + "; return 1;})()"), QVariant(1));
    }

    // The dialog window the settings page's script opens, once the dialog's page has sized it.
    WebViewDialog* openDialog(const QString& script)
    {
        // The script's value is ignored; the dialog is looked for as a child of the view instead.
        runScript(page(), script);
        WebViewDialog* dialog = nullptr;
        // The dialog may exist before it is shown, so it counts only once visible; on time-out the
        // result is null, which each caller checks.
        const bool shown = QTest::qWaitFor(
            [&] {
                dialog = m_page->view()->findChild<WebViewDialog*>();
                return dialog && dialog->isVisible();
            },
            10000);
        return shown ? dialog : nullptr;
    }

private Q_SLOTS:
    void init()
    {
        m_server = std::make_unique<NovaWebServer>();
        QVERIFY(m_server->listen());
        // The answering device sits over a loopback device aimed at the server's port, so the
        // page's settings and calls go through the simulated recorder.
        m_device = std::make_shared<AnsweringRestDevice>(
            nullptr, std::make_shared<LoopbackNovaDevice>(m_server->port()));
        m_page = std::make_unique<KestrelNovaWebViewSettingsPage>(nullptr, m_device);
        m_page->resize(800, 600);
        m_page->show();
        QSignalSpy ready(m_page.get(), &WebViewSettingsPage::webViewReadyStateChanged);
        // Two waits: first the view reports ready, then the page's script holds the channel
        // objects and shows 'connected', so every test starts with a working channel.
        QTRY_VERIFY_WITH_TIMEOUT(m_page->view()->isReady(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(
            runScript(page(), "window.webChannelObjects !== undefined && "
                              "document.getElementById('status').textContent == 'connected'")
                .toBool(),
            10000);
    }

    void cleanup()
    {
        // Reverse order of creation; the page holds its own reference to the device, so the device
        // goes only after the page is gone.
        m_page.reset();
        m_device.reset();
        m_server.reset();
    }

    void pageSeesThePublishedObjects()
    {
        // Exactly these two objects are visible to the page, compared sorted so their order
        // doesn't matter.
        QCOMPARE(
            runScript(page(), "Object.keys(window.webChannelObjects).sort().join(',')").toString(),
            QStringLiteral("CommonDeviceAPI,NetworkAccessAPI"));
        QCOMPARE(runScript(page(), "window.willReceiveWebChannel").toBool(), true);
    }

    void channelScriptsAreInsertedOncePerProfile()
    {
        // A second settings page built here must not add the channel scripts again to the first
        // page's profile: each is found exactly once.
        KestrelNovaWebViewSettingsPage second(nullptr, m_device);
        QWebEngineScriptCollection* scripts = page()->profile()->scripts();
        QCOMPARE(scripts->find(":/qtwebchannel/qwebchannel.js").size(), 1);
        QCOMPARE(scripts->find(":/WebView/webChannel.js").size(), 1);
        QCOMPARE(scripts->find(":/WebView/willReceiveWebChannel.js").size(), 1);
    }

    void footerSaveReachesThePageAndTheNameComesBack()
    {
        QSignalSpy renamed(m_device.get(), &VornOSRESTConfigurationServerDevice::deviceNameChanged);
        // The name is typed into the page's field and saved with the desktop footer's button; the
        // device's rename signal shows the save reached it, and the page's status then reads
        // 'saved'.
        runScript(page(), "document.getElementById('name').value = 'Studio B'");
        m_page->footer()->saveButton()->click();
        QVERIFY(renamed.wait(5000));
        QCOMPARE(runScript(page(), "document.getElementById('status').textContent").toString(),
                 QStringLiteral("saved"));
    }

    void pageCallsReachTheDesktop()
    {
        QSignalSpy hostname(m_device.get(),
                            &VornOSRESTConfigurationServerDevice::deviceHostnameChanged);
        // Each call only queues a channel message, so each effect is awaited with a QTRY check
        // instead of read at once.
        call(page(), "webChannelObjects.CommonDeviceAPI.setDeviceHostname('nova-b')");
        QTRY_COMPARE(m_device->hostname(), QStringLiteral("nova-b"));
        call(page(), "webChannelObjects.NetworkAccessAPI.copyToClipboard('NOVA-0001')");
        QTRY_COMPARE(QGuiApplication::clipboard()->text(QClipboard::Clipboard),
                     QStringLiteral("NOVA-0001"));
        call(page(), "webChannelObjects.NetworkAccessAPI.openUrl('https://example.invalid/help')");
        // The device records the URLs it is asked to open; exactly this one must be there.
        QTRY_COMPARE(m_device->opened, QList<QUrl>{QUrl("https://example.invalid/help")});
    }

    void badCallsAreRefusedWithAMessage_data()
    {
        // Each row is a call on a published object and a regular expression the logged warning
        // must match; most are anchored at the start of the message.
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("message");
        QTest::newRow("file url") << "NetworkAccessAPI.openUrl('file:///etc/passwd')"
                                  << "^Invalid URL specified to open: file:///etc/passwd";
        QTest::newRow("url not a string") << "NetworkAccessAPI.openUrl({href: 1})"
                                          << "^NetworkAccessAPI.openUrl: refused";
        QTest::newRow("name a number") << "CommonDeviceAPI.setDeviceName(42)"
                                       << "^CommonDeviceAPI.setDeviceName: refused";
        // Any warning naming the method or mentioning an argument is accepted for the call with no
        // argument.
        QTest::newRow("name missing") << "CommonDeviceAPI.setDeviceName()"
                                      << "CommonDeviceAPI.setDeviceName|argument";
        QTest::newRow("clipboard null") << "NetworkAccessAPI.copyToClipboard(null)"
                                        << "^NetworkAccessAPI.copyToClipboard: refused";
    }

    void badCallsAreRefusedWithAMessage()
    {
        QFETCH(QString, script);
        QFETCH(QString, message);
        // Primed so that a refused copy shows: the clipboard must still read 'kept' afterwards.
        QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
        QSignalSpy renamed(m_device.get(), &VornOSRESTConfigurationServerDevice::deviceNameChanged);
        const QStringList warnings = warningsDuring(
            [&] { call(page(), "webChannelObjects." + script); }, QRegularExpression(message));
        // Exactly one matching warning: none means no refusal message, two means it was reported
        // twice; all captured warnings go into the failure text.
        QVERIFY2(warnings.filter(QRegularExpression(message)).size() == 1,
                 qPrintable(warnings.join('\n')));
        // A refused call must have no effect at all: no rename, no opened URL, clipboard
        // unchanged.
        QCOMPARE(renamed.count(), 0);
        QVERIFY(m_device->opened.isEmpty());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
    }

    void dialogTakesTheSizeThePageAsksFor_data()
    {
        QTest::addColumn<QString>("script");
        // Every row asks for 400 x 300; the column is the maximum size the dialog should end with.
        QTest::addColumn<QSize>("maximum");
        // The admin page's About button asks for 400 x 300, resizable up to 640 x 480.
        QTest::newRow("resizable") << "document.getElementById('about').click()" << QSize(640, 480);
        QTest::newRow("no maxima: fixed")
            << "window.open('dialog.html', 'about', 'width=400,height=300')" << QSize(400, 300);
        // Maxima smaller than the requested size don't shrink the dialog: it stays fixed at 400 x
        // 300.
        QTest::newRow("maxima below the size: fixed")
            << "window.open('dialog.html?maxWidth=200&maxHeight=100', 'about', "
               "'width=400,height=300')"
            << QSize(400, 300);
    }

    void dialogTakesTheSizeThePageAsksFor()
    {
        QFETCH(QString, script);
        QFETCH(QSize, maximum);
        m_page->move(100, 80);
        WebViewDialog* dialog = openDialog(script);
        QVERIFY(dialog);
        // The requested size becomes the minimum in every row.
        QCOMPARE(dialog->minimumSize(), QSize(400, 300));
        QCOMPARE(dialog->maximumSize(), maximum);
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        // The title comes from the dialog's page once it loads, so it is awaited.
        QTRY_COMPARE(dialog->windowTitle(), QStringLiteral("About Nova"));
        // Centred on the window, give or take the window frame.
        const QPoint offset = dialog->geometry().center() - m_page->geometry().center();
        // At most 4 px off on each axis; the offset is printed on failure.
        QVERIFY2(qAbs(offset.x()) <= 4 && qAbs(offset.y()) <= 4,
                 qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
        QTest::qWait(300); // let the page paint
        // Named after the data row: saveShot turns 'no maxima: fixed' into
        // webview-dialog-no-maxima-fixed.png.
        QVERIFY(saveShot(dialog, QStringLiteral("webview-dialog-") + QTest::currentDataTag()));
    }

    // A page may hold one dialog, shown once its page says its size is set. One whose page is
    // not found or never says so gives its place up, so the device's own dialog still shows;
    // one a person closes gives it up at once.
    void aDialogThatNeverShowsGivesUpItsPlace_data()
    {
        QTest::addColumn<QString>("script");
        QTest::newRow("page not found")
            << "window.open('missing.html', 'missing', 'width=400,height=300')";
        QTest::newRow("never sets its size")
            << "window.open('unsized.html', 'unsized', 'width=400,height=300')";
    }

    void aDialogThatNeverShowsGivesUpItsPlace()
    {
        QFETCH(QString, script);
        m_server->setFile("/admin/unsized.html", "text/html",
                          "<!DOCTYPE html><html><head><title>Unsized</title></head>"
                          "<body>no size</body></html>");
        call(page(), script);
        // The dialog is created but stays hidden, as its page never reports a size.
        QTRY_VERIFY_WITH_TIMEOUT(m_page->view()->findChild<WebViewDialog*>(), 10000);
        const QPointer<WebViewDialog> hidden = m_page->view()->findChild<WebViewDialog*>();
        QVERIFY(!hidden->isVisible());
        // The guarded pointer turns null once the dialog is deleted; the wait allows twice the
        // view's load limit, taken as its count.
        QTRY_VERIFY_WITH_TIMEOUT(!hidden, 2 * int(WebView::kWindowLoadLimit.count()));

        // The device's own About dialog must now open, which shows the hidden one gave its place
        // up.
        WebViewDialog* dialog = openDialog("document.getElementById('about').click()");
        QVERIFY(dialog);
        const QPointer<WebViewDialog> closed = dialog;
        // Closed as with Cancel; once it is deleted, a third dialog must open straight after.
        dialog->reject();
        QTRY_VERIFY(!closed);
        QVERIFY(openDialog("window.open('dialog.html', 'again', 'width=400,height=300')"));
    }

    void badDialogSizesAreRefusedWithAMessage_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("message");
        // Written from the dialog's page: a string, null, a fraction, a number beyond int range
        // and an object, each refused for its own property.
        QTest::newRow("width a string") << "DialogAPI.maxDialogWidth = '900'"
                                        << "^DialogAPI.maxDialogWidth: refused";
        QTest::newRow("width missing") << "DialogAPI.maxDialogWidth = null"
                                       << "^DialogAPI.maxDialogWidth: refused";
        QTest::newRow("height a fraction") << "DialogAPI.maxDialogHeight = 700.5"
                                           << "^DialogAPI.maxDialogHeight: refused";
        QTest::newRow("height beyond an int") << "DialogAPI.maxDialogHeight = 1e12"
                                              << "^DialogAPI.maxDialogHeight: refused";
        QTest::newRow("height an object") << "DialogAPI.maxDialogHeight = {height: 700}"
                                          << "^DialogAPI.maxDialogHeight: refused";
    }

    void badDialogSizesAreRefusedWithAMessage()
    {
        QFETCH(QString, script);
        QFETCH(QString, message);
        // The About dialog starts with maxima 640 x 480, the values every check below expects to
        // survive.
        WebViewDialog* dialog = openDialog("document.getElementById('about').click()");
        QVERIFY(dialog);
        QSignalSpy width(dialog->api(), &DialogWebChannelAPI::onMaxDialogWidthChanged);
        QSignalSpy height(dialog->api(), &DialogWebChannelAPI::onMaxDialogHeightChanged);
        // Twice: the first write may still meet the channel's update of the page's own sizes,
        // which puts the copy back by itself; the second is answered by the refusal alone.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const QStringList warnings = warningsDuring(
                [&] { call(dialog->view()->page(), "webChannelObjects." + script); },
                QRegularExpression(message));
            QVERIFY2(warnings.filter(QRegularExpression(message)).size() == 1,
                     qPrintable(warnings.join('\n')));
            // A refusal only repeats the kept value, which puts the page's copy of it back.
            for (const auto& emitted : width)
                QCOMPARE(emitted.first().toInt(), 640);
            for (const auto& emitted : height)
                QCOMPARE(emitted.first().toInt(), 480);
            QCOMPARE(dialog->maximumSize(), QSize(640, 480));
            // The page's own copy must read 640x480 again; the channel's property update comes
            // asynchronously, hence the long wait.
            QTRY_COMPARE_WITH_TIMEOUT(runScript(dialog->view()->page(),
                                                "webChannelObjects.DialogAPI.maxDialogWidth + 'x' + "
                                                "webChannelObjects.DialogAPI.maxDialogHeight")
                                          .toString(),
                                      QStringLiteral("640x480"), 30000);
        }
    }

    void failedLoadRestartsTheReloadTimer()
    {
        QVERIFY(!m_page->reloadTimer()->isActive());
        // The server now refuses, so the reload below fails.
        m_server->setMode(NovaWebServer::Mode::Refuse);
        QSignalSpy ready(m_page->view(), &WebView::readyStateChanged);
        m_page->view()->reload();
        QTRY_VERIFY_WITH_TIMEOUT(!ready.isEmpty() && !ready.last().first().toBool(), 10000);
        // A failed load must start the page's reload timer.
        QVERIFY(m_page->reloadTimer()->isActive());
        m_server->setMode(NovaWebServer::Mode::Normal);
        // Once the server answers again the view becomes ready with no further reload call from
        // the test.
        QTRY_VERIFY_WITH_TIMEOUT(m_page->view()->isReady(), 10000);
    }

    void fileFilterOfAcceptedTypes()
    {
        // Accepted extensions become one filter listing them, followed by the catch-all; an empty
        // list leaves only the catch-all.
        QCOMPARE(WebViewPage::fileFilter({".bin", ".cfg"}),
                 QStringLiteral("Supported File Types (*.bin *.cfg);;All File Types (*)"));
        QCOMPARE(WebViewPage::fileFilter({}), QStringLiteral("All File Types (*)"));
    }

    void dialogApiNotifiesOnlyOnChange()
    {
        DialogWebChannelAPI api;
        QSignalSpy width(&api, &DialogWebChannelAPI::onMaxDialogWidthChanged);
        // Setting the same value twice notifies once: only a change emits.
        api.setMaxDialogWidth(800);
        api.setMaxDialogWidth(800);
        QCOMPARE(width.count(), 1);
    }
};

QTEST_MAIN(TestWebViewPage)
#include "tst_webviewpage.moc"
