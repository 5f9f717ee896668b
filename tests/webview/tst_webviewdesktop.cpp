// What the device's web page asks of the desktop: where its downloads go, the files it may
// open, the address it can give out for the device, and the title of its dialog windows.
#include "answeringrestdevice.h"
#include "framework/appbranding.h"
#include "loopbacknovadevice.h"
#include "plugins/webview/webview.h"
#include "plugins/webview/webviewdialog.h"
#include "plugins/webview/webviewpage.h"
#include "plugins/webview/webviewsettingspage.h"
#include "sim/novawebserver/novawebserver.h"
#include "tests/discovery/privatenetwork.h"
#include "webviewtesting.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QSettings>
#include <QTemporaryDir>
#include <QWebEngineProfile>
#include <QtTest>

namespace {

// Upper bound, in milliseconds, for each wait on the web engine, a dialog, a signal or the device
// (30 seconds).
constexpr int kWaitMs = 30000;

// The page a chooser is asked of, as the engine asks it.
class ChoosingPage : public WebViewPage
{
public:
    // The page uses the default profile, and the using declaration makes chooseFiles public so the
    // test can call it directly, as the engine does when a page's file input is clicked.
    ChoosingPage()
        : WebViewPage(QWebEngineProfile::defaultProfile())
    {
    }
    using WebViewPage::chooseFiles;
};

// A network recorder announced at the given address, whose web server is not reached here.
class AddressedNovaDevice : public LoopbackNovaDevice
{
public:
    explicit AddressedNovaDevice(std::string host)
        : LoopbackNovaDevice(9)
        , m_host(std::move(host))
    {
    }
    std::string host() override { return m_host; }

private:
    std::string m_host;
};

} // namespace

// m_config is a temporary folder that holds every setting written during the run, and it is
// removed with the test object.
class TestWebViewDesktop : public QObject
{
    Q_OBJECT

    QTemporaryDir m_config;

    // Builds a new QSettings on each call for the application's branded name; after initTestCase
    // it reads and writes under m_config.
    static QSettings settings()
    {
        return QSettings(QStringLiteral("Corvane Design"), AppBranding::appName());
    }

    // Starts a download of the given name from a page of its own, as the device's page does.
    static void download(WebViewPage& page, const QString& name)
    {
        // The blob holds {"name": "Studio A"}, which is 20 bytes, and that is the size the
        // download test waits for. Clicking an anchor with a download attribute makes the engine
        // ask the page where to save.
        page.runJavaScript(
            QStringLiteral("var a = document.createElement('a');"
                           "a.href = URL.createObjectURL(new Blob(['{\"name\": \"Studio A\"}'],"
                           "    {type: 'application/octet-stream'}));"
                           "a.download = '%1'; document.body.appendChild(a); a.click();")
                .arg(name));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Checked first, since an invalid temporary folder would leave setPath pointing nowhere
        // useful.
        QVERIFY(m_config.isValid());
        // The remembered folder goes to the test's own settings, not the user's.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_config.path());
    }

    // suggested is the name the page asks for, typed is what the user enters, proposed is the name
    // the dialog offers, and saved is the file that results. For "last dot splits", studio.a.json
    // is offered as studio.a, and typing b yields b.json, because only the text after the last dot
    // is kept as the extension.
    void downloadGoesWhereChosenAndTheFolderIsRemembered_data()
    {
        QTest::addColumn<QString>("suggested");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("proposed");
        QTest::addColumn<QString>("saved");
        QTest::newRow("extension added") << "settings.json"
                                         << "backup"
                                         << "settings"
                                         << "backup.json";
        QTest::newRow("own extension kept") << "settings.json"
                                            << "backup.cfg"
                                            << "settings"
                                            << "backup.cfg";
        QTest::newRow("last dot splits") << "studio.a.json"
                                         << "b"
                                         << "studio.a"
                                         << "b.json";
        QTest::newRow("no extension") << "settings"
                                      << "backup"
                                      << "settings"
                                      << "backup";
    }

    void downloadGoesWhereChosenAndTheFolderIsRemembered()
    {
        QFETCH(QString, suggested);
        QFETCH(QString, typed);
        QFETCH(QString, proposed);
        QFETCH(QString, saved);
        QTemporaryDir before;
        QTemporaryDir chosen;
        // Seeds the remembered folder, so the first dialog must open in before rather than
        // anywhere else.
        settings().setValue(QStringLiteral("settingsPath"), before.path());
        WebViewPage page(QWebEngineProfile::defaultProfile());
        QSignalSpy loaded(&page, &QWebEnginePage::loadFinished);
        // The empty page gets an http base address, as a device's page would, and the wait ensures
        // the script runs in a loaded document.
        page.setHtml(QStringLiteral("<html><body></body></html>"), QUrl("http://127.0.0.1/"));
        QVERIFY(loaded.wait(kWaitMs));

        QString offered;
        whenFileDialogShows([&](QFileDialog* dialog) {
            QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
            offered = dialog->selectedFiles().value(0);
            typeAndAccept(dialog, chosen.path(), typed);
        });
        download(page, suggested);
        const QString target = chosen.path() + QLatin1Char('/') + saved;
        // Waiting for the full 20 bytes rather than mere existence ensures the download has
        // finished before the folder is inspected.
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(target).size(), qint64(20), kWaitMs);
        // The dialog offers the suggested name without its extension, in the remembered folder.
        QCOMPARE(offered, before.path() + QLatin1Char('/') + proposed);
        QCOMPARE(QDir(chosen.path()).entryList(QDir::Files), QStringList{saved});
        // The stored folder is the canonical path, which can differ from chosen.path() when the
        // temporary folder lies behind a symbolic link.
        QCOMPARE(settings().value(QStringLiteral("settingsPath")).toString(),
                 QDir(chosen.path()).canonicalPath());

        // The next download starts in that folder; cancelled, it leaves nothing and changes
        // nothing.
        whenFileDialogShows([&](QFileDialog* dialog) {
            offered = dialog->selectedFiles().value(0);
            dialog->reject();
        });
        // Cleared so that the wait below succeeds only once the second dialog has shown, not on
        // the first dialog's value.
        offered.clear();
        download(page, suggested);
        QTRY_VERIFY_WITH_TIMEOUT(!offered.isEmpty(), kWaitMs);
        QCOMPARE(offered, QDir(chosen.path()).canonicalPath() + QLatin1Char('/') + proposed);
        QCOMPARE(settings().value(QStringLiteral("settingsPath")).toString(),
                 QDir(chosen.path()).canonicalPath());
        // Still exactly the one file from the first download, since the cancelled download wrote
        // nothing.
        QCOMPARE(QDir(chosen.path()).entryList(QDir::Files), QStringList{saved});
    }

    // The mode is stored as an int and cast back when calling chooseFiles. The accepted extensions
    // become one "Supported File Types" filter followed by "All File Types"; with no accepted
    // types, only "All File Types" is offered.
    void fileChooserOffersTheAcceptedTypes_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("accepted");
        QTest::addColumn<QStringList>("filters");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("chosen");
        const QStringList all{"All File Types (*)"};
        QTest::newRow("one of two types")
            << int(QWebEnginePage::FileSelectOpen) << QStringList{".bin", ".cfg"}
            << QStringList{"Supported File Types (*.bin *.cfg)", "All File Types (*)"} << "a.bin"
            << QStringList{"a.bin"};
        // Quoted names in the file name box select several files at once.
        QTest::newRow("several of any type")
            << int(QWebEnginePage::FileSelectOpenMultiple) << QStringList() << all
            << "\"a.bin\" \"b.cfg\"" << QStringList{"a.bin", "b.cfg"};
        QTest::newRow("cancelled")
            << int(QWebEnginePage::FileSelectOpen) << QStringList{".bin"}
            << QStringList{"Supported File Types (*.bin)", "All File Types (*)"} << QString()
            << QStringList();
    }

    void fileChooserOffersTheAcceptedTypes()
    {
        QFETCH(int, mode);
        QFETCH(QStringList, accepted);
        QFETCH(QStringList, filters);
        QFETCH(QString, typed);
        QFETCH(QStringList, chosen);
        QTemporaryDir folder;
        // Empty files are created because both existing-file modes only accept files that are
        // really there.
        for (const char* name : {"a.bin", "b.cfg"}) {
            QFile file(folder.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        ChoosingPage page;
        QStringList offered;
        // AnyFile is neither expected mode, so if no dialog shows, the file mode comparison fails.
        QFileDialog::FileMode fileMode = QFileDialog::AnyFile;
        whenFileDialogShows([&](QFileDialog* dialog) {
            offered = dialog->nameFilters();
            fileMode = dialog->fileMode();
            if (typed.isEmpty())
                dialog->reject();
            else
                typeAndAccept(dialog, folder.path(), typed);
        });
        // chooseFiles returns only after the dialog has closed, so the handler has already
        // recorded offered and fileMode. The empty list passed as the second argument means no
        // files were chosen before.
        const QStringList result =
            page.chooseFiles(QWebEnginePage::FileSelectionMode(mode), {}, accepted);
        QCOMPARE(offered, filters);
        QCOMPARE(fileMode, mode == QWebEnginePage::FileSelectOpenMultiple
                               ? QFileDialog::ExistingFiles
                               : QFileDialog::ExistingFile);
        QStringList expected;
        for (const QString& name : chosen)
            expected << folder.filePath(name);
        QCOMPARE(result, expected);
    }

    // host is the address the device announces, hostname is what its web UI reports, and address
    // is what the page should give out. A name under .invalid never resolves, so the page falls
    // back to the host, or to nothing when the host is the tunnel's 127.0.0.1.
    void locallyAccessibleAddress_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("hostname");
        QTest::addColumn<QString>("address");
        QTest::newRow("host name first") << "127.0.0.5"
                                         << "localhost"
                                         << "localhost";
        QTest::newRow("no host name") << "127.0.0.5" << QString() << "127.0.0.5";
        QTest::newRow("host name unknown") << "127.0.0.5"
                                           << "nova-7f3a.invalid"
                                           << "127.0.0.5";
        // Reached only through its USB tunnel: nothing another computer could use.
        QTest::newRow("tunnel only") << "127.0.0.1" << QString() << QString();
        QTest::newRow("tunnel, host name unknown") << "127.0.0.1"
                                                   << "nova-7f3a.invalid" << QString();
    }

    void locallyAccessibleAddress()
    {
        SKIP_WITHOUT_PRIVATE_NETWORK();
        QFETCH(QString, host);
        QFETCH(QString, hostname);
        QFETCH(QString, address);
        auto device = std::make_shared<AnsweringRestDevice>(
            nullptr, std::make_shared<AddressedNovaDevice>(host.toStdString()));
        WebViewSettingsPage page(nullptr, device);
        // The spy is made before setHostname, so a change signalled straight away is not missed.
        QSignalSpy changed(&page, &WebViewSettingsPage::locallyAccessibleNetworkAddressChanged);
        // The page's web UI reports the device's host name.
        device->setHostname(hostname);
        QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), kWaitMs);
        QCOMPARE(page.locallyAccessibleNetworkAddress(), address);
        // QCOMPARE treats a null and an empty QString as equal, so this separately requires a null
        // address for the tunnel rows and a non-null one elsewhere.
        QCOMPARE(page.locallyAccessibleNetworkAddress().isNull(), address.isNull());
        // The signal carries the same address as the property.
        QCOMPARE(changed.last().at(0).toString(), address);
    }

    // Titles that are only an address or an .html/.htm file name are not shown; the dialog keeps
    // the title it had, which is "About Nova" from the page loaded first. The letter-case row
    // shows that "About:" and ".HTML" do not match.
    void dialogTitleLeavesOutAddresses_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a title") << "Release Notes"
                                 << "Release Notes";
        QTest::newRow("blank page") << "about:blank"
                                    << "About Nova";
        QTest::newRow("file name") << "index.html"
                                   << "About Nova";
        QTest::newRow("short file name") << "notes.htm"
                                         << "About Nova";
        QTest::newRow("letter case") << "About: Notes.HTML"
                                     << "About: Notes.HTML";
    }

    void dialogTitleLeavesOutAddresses()
    {
        QFETCH(QString, title);
        QFETCH(QString, shown);
        // Fetched before the skip, so each row's data is read even if the row is then skipped.
        SKIP_WITHOUT_PRIVATE_NETWORK();
        // The dialog shows the device's own pages, served by the device.
        NovaWebServer device;
        QVERIFY(device.listen());
        const QUrl deviceUrl(QStringLiteral("http://127.0.0.1:%1/").arg(device.port()));
        WebView view;
        // The dialog is parented to the view and is deleted with it.
        auto* dialog = new WebViewDialog(&view);
        dialog->view()->webViewPage()->setDeviceUrl(deviceUrl);
        int pages = 0;
        const auto load = [&](const QString& title) {
            // Each load gets a new path, /dialog1.html then /dialog2.html, so the second load is a
            // fresh page and not the one already shown.
            const QByteArray path = "/dialog" + QByteArray::number(++pages) + ".html";
            device.setFile(path, "text/html",
                           "<html><head><title>" + title.toUtf8() + "</title></head></html>");
            QSignalSpy titled(dialog->view(), &QWebEngineView::titleChanged);
            dialog->view()->load(deviceUrl.resolved(QUrl(QString::fromLatin1(path))));
            // Waits until the last reported title is the expected one, since the view may report
            // other titles while the page loads. Returns false on timeout.
            return QTest::qWaitFor(
                [&] { return !titled.isEmpty() && titled.last().at(0).toString() == title; },
                kWaitMs);
        };
        // Sets a known title first, so that a rejected title leaves "About Nova" in place.
        QVERIFY(load(QStringLiteral("About Nova")));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("About Nova"));
        QVERIFY(load(title));
        QCOMPARE(dialog->windowTitle(), shown);
    }
};

// A QApplication is needed rather than a QGuiApplication, because QFileDialog is a widget.
PRIVATE_NETWORK_TEST_MAIN_WITH(QApplication, TestWebViewDesktop)
#include "tst_webviewdesktop.moc"
