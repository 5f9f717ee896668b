// The web-view recorder's card with the simulated recorder's page, end to end on loopback.
#include "framework/connectingstatuspage.h"
#include "loopbacknovadevice.h"
#include "plugins/webview/connectionmanager.h"
#include "plugins/webview/kestrelnovawebviewconnecteddevice.h"
#include "plugins/webview/novaproductcard.h"
#include "plugins/webview/novavisibledevice.h"
#include "plugins/webview/potentialdevice.h"
#include "plugins/webview/webview.h"
#include "plugins/webview/webviewsettingspage.h"
#include "sim/novawebserver/novawebserver.h"
#include "webviewtesting.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QtTest>

namespace {

// Makes the plug-in's connected device for whatever reaches the simulated recorder.
class LoopbackManager : public ConnectionManager
{
public:
    // Built with no parent and the supported product table, like the manager a real device would
    // have.
    LoopbackManager()
        : ConnectionManager("Test", nullptr, supportedProducts())
    {
    }
    // Counts each call in made, then builds the plug-in's connected device around the fixture's
    // own shared pointer, which shared returns, so the device is not given a second owner of the
    // raw pointer.
    std::shared_ptr<ConnectedDevice> createConnectedDevice(NovaVisibleDevice* visible,
                                                           PotentialDevice* device) override
    {
        ++made;
        return std::make_shared<KestrelNovaWebViewConnectedDevice>(visible, shared(device));
    }
    // None of these tests starts a firmware update, so no updater is made.
    QSharedPointer<DeviceFirmwareUpdater> createFirmwareUpdater(NovaVisibleDevice*,
                                                                PotentialDevice*) override
    {
        return nullptr;
    }
    // Maps the raw potential device to the pointer that owns it. It must be assigned before
    // createConnectedDevice runs, since calling an empty std::function throws; init() assigns it
    // before any card exists.
    std::function<std::shared_ptr<PotentialDevice>(PotentialDevice*)> shared;
    // Number of connected devices made so far.
    int made = 0;
};

} // namespace

// Each test gets a fresh simulated recorder on a loopback port, a manager, a device and a shown
// window from init(), and cleanup() tears them down; cards are made as children of the window.
class TestNovaProductCard : public QObject
{
    Q_OBJECT

    std::unique_ptr<NovaWebServer> m_server;
    // Shared because the loopback device is handed the manager when it is made.
    std::shared_ptr<LoopbackManager> m_manager;
    // The one owner of the loopback device, which the manager's shared callback hands back.
    std::shared_ptr<PotentialDevice> m_device;
    std::unique_ptr<NovaVisibleDevice> m_visible;
    // Parent of every card, so resetting it in cleanup() also deletes any card a test left behind.
    std::unique_ptr<QWidget> m_window;
    // Holds the settings written during the run; it must stay valid until the last test has
    // finished.
    QTemporaryDir m_config;

    // Returns the card's current page as Page, or null while another kind of page is shown
    // (qobject_cast gives null), which lets the QTRY checks poll it.
    template<typename Page> Page* shown(NovaProductCard* card)
    {
        return qobject_cast<Page*>(card->pages()->currentWidget());
    }

    // First push button in the dialog whose text matches exactly, or null if there is none.
    static QPushButton* button(QDialog* dialog, const QString& text)
    {
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            if (button->text() == text)
                return button;
        return nullptr;
    }

private Q_SLOTS:
    // The folder is checked before settings are pointed at it, so no test writes to a missing
    // path.
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        // A download's remembered folder goes to the test's own settings, not the user's.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_config.path());
    }

    // The order matters: the server must listen before its port is known, the manager must exist
    // before the device that takes it, and shared is set before any card asks for a connected
    // device. The window is shown at a fixed size so the screenshots are comparable.
    void init()
    {
        m_server = std::make_unique<NovaWebServer>();
        QVERIFY(m_server->listen());
        m_manager = std::make_shared<LoopbackManager>();
        m_device = std::make_shared<LoopbackNovaDevice>(m_server->port(),
                                                        PotentialDevice::kEthernet, m_manager);
        m_manager->shared = [this](PotentialDevice*) { return m_device; };
        m_visible = std::make_unique<NovaVisibleDevice>(nullptr, m_device);
        m_window = std::make_unique<QWidget>();
        m_window->setStyleSheet("background: #2b2d30;");
        m_window->resize(1100, 760);
        m_window->show();
    }

    // Reverse order of init(): the window goes first and takes its cards with it while the visible
    // device, device, manager and server they use still exist.
    void cleanup()
    {
        m_window.reset();
        m_visible.reset();
        m_device.reset();
        m_manager.reset();
        m_server.reset();
    }

    // The card first shows the connecting page, then the settings page once the recorder answers.
    void showsTheDevicePageOnceConnected()
    {
        auto* card = new NovaProductCard(m_visible.get(), m_window.get(), QColor(254, 167, 1));
        card->show();
        QVERIFY(shown<ConnectingStatusPage>(card));
        QVERIFY(saveShot(m_window.get(), "webview-card-connecting"));
        QTRY_VERIFY_WITH_TIMEOUT(shown<WebViewSettingsPage>(card), 15000);
        // A settings page alone is not enough: the server must have served the admin page and the
        // view must report ready.
        QTRY_VERIFY_WITH_TIMEOUT(m_server->count("GET", "/admin/") >= 1 &&
                                     shown<WebViewSettingsPage>(card) &&
                                     shown<WebViewSettingsPage>(card)->view()->isReady(),
                                 10000);
        // Half a second for painting, so the screenshot is not blank.
        QTest::qWait(500); // let the page paint
        QVERIFY(saveShot(m_window.get(), "webview-card-settings"));
        QStringList actions;
        // Separators are skipped, so only the four entries and their order are compared.
        for (QAction* action : card->deviceActionsMenu()->actions())
            if (!action->isSeparator())
                actions << action->text();
        QCOMPARE(actions, QStringList({"Force Update", "Download Diagnostic Logs",
                                       "Erase Diagnostic Logs", "Open In Browser"}));
    }

    // A rename made through the page's web channel reaches the visible device's display name.
    void aNameChangeOnThePageShowsInTheCard()
    {
        auto* card = new NovaProductCard(m_visible.get(), m_window.get(), QColor(254, 167, 1));
        card->show();
        QTRY_VERIFY_WITH_TIMEOUT(shown<WebViewSettingsPage>(card) &&
                                     shown<WebViewSettingsPage>(card)->view()->isReady(),
                                 15000);
        QWebEnginePage* page = shown<WebViewSettingsPage>(card)->view()->page();
        QTRY_VERIFY_WITH_TIMEOUT(m_server->count("GET", "/admin/") >= 1, 5000);
        // The channel's objects must exist before the script calls setDeviceName, or the call
        // would fail in the page.
        QVERIFY(waitForChannel(page));
        page->runJavaScript("webChannelObjects.CommonDeviceAPI.setDeviceName('Studio B')");
        QTRY_COMPARE_WITH_TIMEOUT(m_visible->displayName(), QStringLiteral("Studio B"), 5000);
        QTest::qWait(300);
        QVERIFY(saveShot(m_window.get(), "webview-card-renamed"));
    }

    // A page that closes its window closes the card it is placed in; the window the card is
    // drawn in (the program's) stays open. A page may close itself only while it has no history
    // to go back to, so neither the loads the card retried nor the page's own navigation may
    // leave any.
    void thePageClosingItsWindowClosesOnlyTheCard_data()
    {
        // False loads only the first page; true navigates once more before hooking Cancel, which
        // leaves history behind.
        QTest::addColumn<bool>("movesOn");
        QTest::newRow("first page") << false;
        QTest::newRow("after the page moved on") << true;
    }
    void thePageClosingItsWindowClosesOnlyTheCard()
    {
        QFETCH(bool, movesOn);
        // With movesOn, the first load (empty query) goes to ?next 200 ms after loading and stops.
        // The load that follows polls every 100 ms for CommonDeviceAPI, makes
        // settingsCancelClicked close the window, then sets cancelCloses so the test knows the
        // hook is in place.
        m_server->setAdminPage(QByteArray(R"(<!DOCTYPE html><html><body><script>
var movesOn = )") + (movesOn ? "true" : "false") +
                               R"(;
function ready() {
  if (movesOn && location.search === '') {
    window.onload = function () { setTimeout(function () { location.href = '?next'; }, 200); };
    return;
  }
  var common = window.webChannelObjects ? window.webChannelObjects['CommonDeviceAPI'] : null;
  if (!common) { setTimeout(ready, 100); return; }
  common.settingsCancelClicked.connect(function () { window.close(); });
  window.cancelCloses = true;
}
ready();
</script></body></html>)");
        // A QPointer, so the test can see the card being deleted.
        const QPointer<NovaProductCard> card =
            new NovaProductCard(m_visible.get(), m_window.get(), QColor(254, 167, 1));
        card->show();
        QTRY_VERIFY_WITH_TIMEOUT(shown<WebViewSettingsPage>(card) &&
                                     shown<WebViewSettingsPage>(card)->view()->isReady(),
                                 15000);
        WebViewSettingsPage* settings = shown<WebViewSettingsPage>(card);
        QWebEnginePage* page = settings->view()->page();
        // Clicking Cancel before the page has hooked the signal would close nothing.
        QVERIFY(QTest::qWaitFor(
            [page] { return runScript(page, "window.cancelCloses === true").toBool(); }, 10000));
        QPushButton* cancel = nullptr;
        // Only a visible Cancel counts, and the last match is the one taken.
        for (QPushButton* b : settings->findChildren<QPushButton*>())
            if (b->text() == QLatin1String("Cancel") && b->isVisible())
                cancel = b;
        QVERIFY(cancel);
        QTest::mouseClick(cancel, Qt::LeftButton);
        // The card goes within ten seconds, while the window it was drawn in stays shown.
        QTRY_VERIFY_WITH_TIMEOUT(!card, 10000);
        QVERIFY(m_window->isVisible());
    }

    // After the recorder stops answering, the card goes back to connecting, keeps making new
    // connected devices on its retry timer, and stops retrying once it is answered again.
    void interruptedCardRetriesUntilConnectedAgain()
    {
        auto* card = new NovaProductCard(m_visible.get(), m_window.get(), QColor(254, 167, 1));
        card->show();
        QTRY_VERIFY_WITH_TIMEOUT(shown<WebViewSettingsPage>(card), 15000);
        // Kept so that a new device can be told apart from the first one.
        const auto first = card->connectedDevice();

        // Refused connections take the card back to connecting and mark the first device
        // Interrupted, with the retry timer running. Within three seconds a retry replaces the
        // connected device.
        m_server->setMode(NovaWebServer::Mode::Refuse);
        QTRY_VERIFY_WITH_TIMEOUT(shown<ConnectingStatusPage>(card), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(first->state(), int(Interrupted), 10000);
        QVERIFY(card->retryTimer()->isActive());
        QTRY_VERIFY_WITH_TIMEOUT(card->connectedDevice() != first, 3000);

        // Once answers come back, the settings page returns and the retry timer stops.
        m_server->setMode(NovaWebServer::Mode::Normal);
        QTRY_VERIFY_WITH_TIMEOUT(shown<WebViewSettingsPage>(card), 15000);
        QTRY_VERIFY(!card->retryTimer()->isActive());
    }

    // A dialog that one of the engine's calls runs (a download's Save dialog, the file chooser,
    // a script's message box) is still open when the recorder stops answering and the card
    // clears its pages. Closing it afterwards touches nothing that went, writes nothing, and the
    // page and profile the engine still used go once its call has returned.
    void closingADialogAfterThePagesWent_data()
    {
        // control is the page's HTML, and answer is what the dialog does once the pages are gone:
        // save, cancel, open, or gone for a box that is expected to close with its view.
        QTest::addColumn<QByteArray>("control");
        QTest::addColumn<QString>("answer");
        // Stretches the control over the whole page, so a click at the view's centre lands on it.
        const QByteArray cover =
            "style=\"position:fixed;left:0;top:0;width:100%;height:100%;display:block\"";
        // A settings export, as the device's page offers it.
        const QByteArray download =
            "<a id=\"go\" download=\"settings.json\" " + cover +
            ">Export</a><script>document.getElementById('go').href = URL.createObjectURL("
            "new Blob(['{\"name\": \"Studio A\"}'], {type: 'application/octet-stream'}));"
            "</script>";
        // Both download rows use the same page; only the answer in the Save dialog differs.
        QTest::newRow("download saved") << download << "save";
        QTest::newRow("download cancelled") << download << "cancel";
        QTest::newRow("file chosen") << "<input type=\"file\" " + cover + ">"
                                     << "open";
        // A script's box is the view's own: it goes with the view.
        QTest::newRow("message box")
            << "<button onclick=\"alert('Exported')\" " + cover + ">Export</button>"
            << "gone";
        QTest::newRow("prompt") << "<button onclick=\"prompt('Name', 'Studio A')\" " + cover +
                                       ">Rename</button>"
                                << "gone";
    }

    // Pages are cleared while a dialog is up, then the dialog is answered. The dialog must survive
    // unless the row says gone, nothing new may appear in the folder, a download must end
    // cancelled, and both the page and its profile must be destroyed.
    void closingADialogAfterThePagesWent()
    {
        QFETCH(QByteArray, control);
        QFETCH(QString, answer);
        // One existing file gives the open row something to choose. The listing includes hidden
        // files, so any partial or temporary file would also show up as a difference.
        QTemporaryDir folder;
        QFile existing(folder.filePath("settings.cfg"));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.close();
        const QStringList before = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);
        // The page says when it has painted: a click before goes nowhere.
        m_server->setAdminPage("<!DOCTYPE html><html><body style=\"margin:0\">" + control +
                               "<script>requestAnimationFrame(function () {"
                               "  requestAnimationFrame(function () { window.painted = true; });"
                               "});</script></body></html>");
        auto* card = new NovaProductCard(m_visible.get(), m_window.get(), QColor(254, 167, 1));
        card->show();
        QTRY_VERIFY_WITH_TIMEOUT(shown<WebViewSettingsPage>(card) &&
                                     shown<WebViewSettingsPage>(card)->view()->isReady(),
                                 15000);
        WebView* view = shown<WebViewSettingsPage>(card)->view();
        QTRY_VERIFY_WITH_TIMEOUT(runScript(view->page(), "window.painted === true").toBool(),
                                 15000);
        // Guarded pointers show when the settings page, the web page and its profile have been
        // destroyed.
        const QPointer<QWidget> settings = shown<WebViewSettingsPage>(card);
        const QPointer<QWebEnginePage> page = view->page();
        const QPointer<QWebEngineProfile> profile = page->profile();
        // -1 means no download was ever requested. The value is shared so that the connection's
        // copy and the test read the same int.
        const auto downloadState = std::make_shared<int>(-1);
        connect(profile, &QWebEngineProfile::downloadRequested, this,
                [downloadState](QWebEngineDownloadRequest* download) {
                    *downloadState = download->state();
                });

        bool answered = false;
        whenModalShows<QDialog>([&](QDialog* dialog) {
            // Five failed heartbeats later the card clears its pages.
            m_server->setMode(NovaWebServer::Mode::Refuse);
            const QPointer<QDialog> open(dialog);
            // Waits up to 30 seconds for the heartbeats to fail and the card to clear its pages.
            QVERIFY(QTest::qWaitFor([&] { return !settings && shown<ConnectingStatusPage>(card); },
                                    30000));
            answered = true;
            // Only a script's box is expected to have closed with its view; file dialogs stay
            // open.
            QCOMPARE(bool(open), answer != QLatin1String("gone"));
            // For the save and open rows the dialog is a file dialog, and the name is typed into
            // the temporary folder.
            auto* files = qobject_cast<QFileDialog*>(open.data());
            if (answer == QLatin1String("save"))
                typeAndAccept(files, folder.path(), QStringLiteral("backup"));
            else if (answer == QLatin1String("open"))
                typeAndAccept(files, folder.path(), QStringLiteral("settings.cfg"));
            else if (answer == QLatin1String("cancel"))
                dialog->reject();
        });
        // Input goes to the view's focus proxy; the click lands on the full-page control.
        QWidget* target = view->focusProxy();
        QVERIFY(target);
        QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
        QTRY_VERIFY_WITH_TIMEOUT(answered, 60000);
        // The page and profile may only go after the dialog's call has returned, so this is
        // polled.
        QTRY_VERIFY_WITH_TIMEOUT(!page && !profile, 10000);
        // Even a download that was saved must end cancelled, because its page is gone.
        if (control.contains("download"))
            QCOMPARE(*downloadState, int(QWebEngineDownloadRequest::DownloadCancelled));
        // The folder must be unchanged: no backup file, and no change to settings.cfg.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), before);
        QVERIFY(shown<ConnectingStatusPage>(card));
        delete card;
    }

    // A device without a manager still gets a card, which keeps retrying from the connecting page.
    void cardWithoutAConnectedDeviceKeepsTrying()
    {
        // A potential device whose manager is gone makes no connected device.
        auto orphan = std::make_shared<LoopbackNovaDevice>(m_server->port());
        // Lives on the stack, so the card that uses it is deleted before the test returns.
        NovaVisibleDevice visible(nullptr, orphan);
        auto* card = new NovaProductCard(&visible, m_window.get(), QColor(254, 167, 1));
        QVERIFY(!card->connectedDevice());
        QVERIFY(shown<ConnectingStatusPage>(card));
        QVERIFY(card->retryTimer()->isActive());
        delete card;
    }

    // 0x1a0 has the same high byte as 0x100 and keeps Force Update enabled; 0x200 does not.
    void forceUpdateIsGreyedForNewerHardware_data()
    {
        QTest::addColumn<int>("revision");
        QTest::addColumn<bool>("offered");
        QTest::newRow("the carried revision") << 0x100 << true;
        QTest::newRow("a minor step of it") << 0x1a0 << true;
        QTest::newRow("newer hardware") << 0x200 << false;
    }

    void forceUpdateIsGreyedForNewerHardware()
    {
        QFETCH(int, revision);
        QFETCH(bool, offered);
        // The revision is set before the card is made; the cast holds because init() makes the
        // device as a LoopbackNovaDevice.
        static_cast<LoopbackNovaDevice*>(m_device.get())->revision = uint16_t(revision);
        auto* card = new NovaProductCard(m_visible.get(), m_window.get(), QColor(254, 167, 1));
        card->show();
        // Gives the menu's first entry only if it is Force Update; otherwise null.
        const auto forceUpdate = [card]() -> QAction* {
            QAction* action = card->deviceActionsMenu()->actions().value(0);
            return action && action->text() == QLatin1String("Force Update") ? action : nullptr;
        };
        // Checked both before connecting and after reaching the device, since the menu is built
        // twice.
        QVERIFY(forceUpdate());
        QCOMPARE(forceUpdate()->isEnabled(), offered);
        // The menu is made again once the device is reached; the entry stays as it was.
        QTRY_VERIFY_WITH_TIMEOUT(shown<WebViewSettingsPage>(card), 15000);
        QVERIFY(forceUpdate());
        QCOMPARE(forceUpdate()->isEnabled(), offered);
        delete card;
    }

    // Each line of the report is a tab followed by a label padded to a fixed column and then the
    // value; the card is never shown for this.
    void detailsReport()
    {
        auto* card = new NovaProductCard(m_visible.get(), m_window.get(), QColor(254, 167, 1));
        const QString report = card->deviceDetails();
        QVERIFY2(report.contains("\tProduct Id:          0xbe1d\n"), qPrintable(report));
        QVERIFY(report.contains("\tHardware Revision:   0x0100\n"));
        QVERIFY(report.startsWith("** Device Information:\n\n"));
        QVERIFY(report.contains("\n** Available Firmware:\n\n"));
        QVERIFY(report.contains("\tConnection Type:     Ethernet\n"));
    }

    // The details dialog is parented to the window, not the card, so the unique_ptr can still
    // delete it after the card has gone.
    void detailsWindowShowsTheReportWithTheDeviceActions()
    {
        auto* card = new NovaProductCard(m_visible.get(), m_window.get(), QColor(254, 167, 1));
        card->show();
        const std::unique_ptr<QDialog> dialog(card->createDeviceDetailsDialog());
        QCOMPARE(dialog->parentWidget(), m_window.get());
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QVERIFY(!dialog->windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
        QVERIFY(dialog->isSizeGripEnabled());

        auto* report = dialog->findChild<QLabel*>();
        QVERIFY(report);
        QCOMPARE(report->text(), card->deviceDetails());
        QVERIFY(QFontInfo(report->font()).fixedPitch());
        QCOMPARE(report->textInteractionFlags(),
                 Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        QVERIFY(report->wordWrap());
        // The scroll area around the report keeps a minimum size of 600 by 300.
        QCOMPARE(dialog->findChild<QScrollArea*>()->minimumSize(), QSize(600, 300));

        QPushButton* actions = button(dialog.get(), "Device Actions");
        QPushButton* close = button(dialog.get(), "Close");
        QVERIFY(actions && close);
        // The button carries the card's own menu rather than a copy, so its entries act on the
        // card.
        QCOMPARE(actions->menu(), card->deviceActionsMenu());
        QVERIFY(close->isDefault());
        dialog->show();
        QTest::qWait(100);
        QVERIFY(saveShot(dialog.get(), "webview-card-details"));

        // Choosing a device action closes the window and does what the entry says.
        QPointer<NovaProductCard> guard(card);
        QSignalSpy update(card, &NovaProductCard::firmwareUpdateRequested);
        QAction* force = card->deviceActionsMenu()->actions().value(0);
        QVERIFY(force && force->isEnabled());
        force->trigger();
        QVERIFY(!dialog->isVisible());
        QCOMPARE(update.count(), 1);
        QTRY_VERIFY(!guard);
    }

    void detailsWindowRunsUntilClosed()
    {
        auto* card = new NovaProductCard(m_visible.get(), m_window.get(), QColor(254, 167, 1));
        card->show();
        QString shownReport;
        // Queued before the modal call, this runs inside the dialog's event loop, reads the shown
        // report and clicks Close.
        QTimer::singleShot(0, this, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            shownReport = dialog->findChild<QLabel*>()->text();
            button(dialog, "Close")->click();
        });
        // Blocks until the dialog is closed, so the report has been read by the time the next line
        // runs.
        card->onShowProductEasterEgg();
        QCOMPARE(shownReport, card->deviceDetails());
        QVERIFY(!QApplication::activeModalWidget());
        delete card;
    }
};

QTEST_MAIN(TestNovaProductCard)
#include "tst_novaproductcard.moc"
