/*
 * Drives the deck controller's product card as a person would, over a unit whose answers each test
 * sets. Bench holds a shown window, a family and a FakeVisibleDeckController; tests that must
 * change the fake device before its first poll build it unconnected and call device.connect()
 * themselves. A card opened with Bench::open() is then checked for its connecting page and
 * unable-to-connect dialog, its unit information box, the settings page's available version row
 * and the Update Now button. Checks on a modal box are armed with whenModalBoxShows before the
 * call that shows the box, so they run while that call is still waiting on it.
 */
#include "deckwindow.h"
#include "fakedeckdevice.h"
#include "framework/cardpushbutton.h"
#include "framework/connectingstatuspage.h"
#include "plugins/deckcontroller/deckcontrollerproductcard.h"
#include "plugins/deckcontroller/deckcontrollersettingspage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

#include <functional>

namespace {

// Generous: the sanitizers slow every poll of the GUI thread.
constexpr int kWaitMs = 30000;

// Runs action on the modal box once it is up, from inside its own event loop.
void whenModalBoxShows(const std::function<void(QMessageBox*)>& action)
{
    // The timer has no parent and ticks every 10 ms until a visible message box is the active
    // modal widget; until then each tick returns at once.
    auto* poll = new QTimer;
    poll->setInterval(10);
    // poll and action are captured by value, so the lambda keeps its own copy of action after this
    // function has returned.
    QObject::connect(poll, &QTimer::timeout, [poll, action] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        // Stopped and released before action runs, so a tick that arrives while action is still
        // running does not find the same box a second time.
        poll->stop();
        poll->deleteLater();
        // A failing QVERIFY or QCOMPARE inside action returns only from the action lambda itself,
        // recording the failure, so control comes back here.
        action(box);
        // Closed even when a check in the action failed.
        if (box->isVisible())
            box->reject();
    });
    poll->start();
}

// Searches every descendant, hidden ones included, and returns the first button whose text matches
// exactly; nullptr when none does, which tests read as "not offered".
QPushButton* buttonWithText(QWidget* parent, const QString& text)
{
    for (QPushButton* button : parent->findChildren<QPushButton*>())
        if (button->text() == text)
            return button;
    return nullptr;
}

// Same search for labels: a null result means no descendant label carries that exact text, whether
// shown or not.
QLabel* labelWithText(QWidget* parent, const QString& text)
{
    for (QLabel* label : parent->findChildren<QLabel*>())
        if (label->text() == text)
            return label;
    return nullptr;
}

} // namespace

// The deck controller's card as a person meets it, over a unit whose answers the test sets.
class TestCard : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void unitNotFoundInTimeHidesTheCardAndSaysSo();
    void unitInformationWithoutFirmwareString_data();
    void unitInformationWithoutFirmwareString();
    void unitInformationBoxButtons_data();
    void unitInformationBoxButtons();
    void availableVersionRow_data();
    void availableVersionRow();
    void updateNowStartsTheUpdateAndClosesTheCard();

private:
    // Members are built in declaration order, so family exists before device takes its address,
    // and are destroyed in reverse; the destructor body, window.deleteWidgets(), runs before any
    // member goes.
    struct Bench
    {
        // connect defaults to true for tests that need no device settings before the first poll.
        explicit Bench(bool connect = true)
            : family(nullptr)
            , device(&family)
        {
            window.resize(780, 720);
            // Shown, because a child widget's isVisible() stays false while its window is hidden,
            // and the tests check the card's visibility.
            window.show();
            if (connect)
                device.connect();
        }
        ~Bench() { window.deleteWidgets(); }

        // Each call makes a new card over the bench's device and window; tests that expect the
        // card to go hold it in a QPointer, which turns null once the card is deleted.
        DeckControllerProductCard* open()
        {
            return new DeckControllerProductCard(&device, &window);
        }

        DeckWindow window;
        Family family;
        FakeVisibleDeckController device;
    };
};

void TestCard::initTestCase()
{
    // QSignalSpy can only record signal arguments of registered types, and value<>() reads them
    // back from the recorded QVariants.
    qRegisterMetaType<VisibleDevice*>();
    qRegisterMetaType<VisibleDeckController*>();
}

void TestCard::unitNotFoundInTimeHidesTheCardAndSaysSo()
{
    // Unconnected, so applicationState 0 is in place before the connection's first poll.
    Bench bench(false);
    // The unit never answers: its connection gives up after its polls, the card waits its
    // own ten seconds.
    bench.device.fake->applicationState = 0;
    bench.device.connect();
    QElapsedTimer elapsed;
    elapsed.start();
    QPointer<DeckControllerProductCard> card(bench.open());
    QVERIFY(card->isVisible());
    QCOMPARE(card->currentPage(), static_cast<StatusPage*>(card->connectingPage()));
    // The dialog exists from the start and stays hidden until the card's wait is over.
    DeckControllerProductCard::UnableToConnectDialog* dialog = card->unableToConnectDialog();
    QVERIFY(dialog);

    // The connection gives up first, while the dialog is still hidden and the card still on its
    // connecting page: the card's own wait has not run out yet.
    QTRY_COMPARE_WITH_TIMEOUT(bench.device.connection()->status(), 4u, kWaitMs);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(card->currentPage(), static_cast<StatusPage*>(card->connectingPage()));

    // The extra 10000 ms over kWaitMs leaves room for the card's ten-second wait on top of slow
    // polls.
    QTRY_VERIFY_WITH_TIMEOUT(dialog->isVisible(), kWaitMs + 10000);
    // Not before its time (a coarse timer may fire a little early).
    QVERIFY2(elapsed.elapsed() >= 9000, qPrintable(QString::number(elapsed.elapsed())));
    // While the dialog shows, the card still exists but is hidden.
    QVERIFY(card);
    QVERIFY(!card->isVisible());
    QCOMPARE(dialog->titleLabel()->text(), QStringLiteral("Error"));
    QCOMPARE(dialog->headingLabel()->text(), QStringLiteral("Unable to connect"));
    // The expected text goes through the same keepLastWordsTogether as the dialog's, so the
    // comparison does not depend on how that call rewrites spaces.
    QCOMPARE(dialog->messageLabel()->text(),
             CommonDialog::keepLastWordsTogether(QStringLiteral("No Deck Controller was found.")));
    QCOMPARE(dialog->closeButton()->text(), QStringLiteral("OK"));

    // OK closes the message; the card stays, hidden.
    dialog->closeButton()->click();
    QTRY_VERIFY(!dialog->isVisible());
    // Runs pending deleteLater calls now, so a card deleted by closing the dialog would already be
    // gone when the QPointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(card);
    QVERIFY(!card->isVisible());
}

void TestCard::unitInformationWithoutFirmwareString_data()
{
    QTest::addColumn<bool>("identity");
    QTest::addColumn<QString>("current");
    QTest::addColumn<bool>("listsAvailable");
    // Identity readable: the name, unique id and product and revision ids (0xBE32 printed as
    // 0xbe32, 0x0701 as 0x0701) are listed, then "no firmware info" because the firmware string is
    // not.
    QTest::newRow("identity read") << true
                                   << "** Current Firmware:\n"
                                      "\nKestrel Alder Control (USB):\n"
                                      "\tName:          Alder\n"
                                      "\tUnique Id:     dec00001420102030405060708090a0b\n"
                                      "\tProduct Id:    0xbe32\n"
                                      "\tRevision Id:   0x0701\n"
                                      "\tno firmware info\n"
                                   << true;
    // Without a product id there is no carried firmware to name.
    QTest::newRow("nothing read") << false
                                  << "** Current Firmware:\n"
                                     "\n\tDevice:\n"
                                     "\tno firmware info\n"
                                  << false;
}

void TestCard::unitInformationWithoutFirmwareString()
{
    QFETCH(bool, identity);
    QFETCH(QString, current);
    QFETCH(bool, listsAvailable);
    Bench bench;
    // The firmware string fails in both rows; the identity reads follow the row's identity column
    // through answers.
    bench.device.fake->firmwareReadable = false;
    bench.device.fake->answers = identity;
    DeckControllerProductCard* card = bench.open();

    const QString report = card->unitInformation();
    const QString available = QStringLiteral("\n** Available Firmware:\n");
    // The current section must be followed directly by the available section's heading, with
    // nothing between.
    QVERIFY2(report.startsWith(current + available), qPrintable(report));
    // The available section names the carried firmware only in the row where the product id was
    // read.
    QCOMPARE(report.contains(QStringLiteral("\nKestrel Alder Control:\n"
                                            "\tProduct Id:    0xbe32\n"
                                            "\tXMEGA:         0x7f6403e6\n")),
             listsAvailable);

    QString shown;
    // shown is written by the action and read only after onShowProductEasterEgg has returned, with
    // the box already closed by the action's click.
    whenModalBoxShows([&](QMessageBox* box) {
        QCOMPARE(box->text(), QStringLiteral("Unit Information"));
        auto* edit = box->findChild<QTextEdit*>();
        QVERIFY(edit);
        QVERIFY(edit->isReadOnly());
        QCOMPARE(edit->lineWrapMode(), QTextEdit::NoWrap);
        shown = edit->toPlainText();
        box->button(QMessageBox::Close)->click();
    });
    card->onShowProductEasterEgg();
    // Shown as preformatted text, which ends without the report's last line feed.
    QCOMPARE(shown, report.chopped(1));
}

void TestCard::unitInformationBoxButtons_data()
{
    QTest::addColumn<bool>("force");
    QTest::newRow("Force Update!") << true;
    QTest::newRow("Close") << false;
}

void TestCard::unitInformationBoxButtons()
{
    QFETCH(bool, force);
    Bench bench;
    DeckControllerProductCard* card = bench.open();
    // The spy exists before the box opens, so a signal emitted while the box closes is recorded.
    QSignalSpy update(card, &DeckControllerProductCard::firmwareUpdateRequested);
    whenModalBoxShows([&](QMessageBox* box) {
        // The force button is a custom button with ApplyRole and an icon, offered beside the
        // standard Close button.
        QPushButton* forceButton = buttonWithText(box, QStringLiteral("Force Update!"));
        QVERIFY(forceButton);
        QCOMPARE(box->buttonRole(forceButton), QMessageBox::ApplyRole);
        QVERIFY(!forceButton->icon().isNull());
        QVERIFY(box->button(QMessageBox::Close));
        (force ? forceButton : box->button(QMessageBox::Close))->click();
    });
    card->onShowProductEasterEgg();
    // Whichever button was clicked, no modal widget remains once the call returns.
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(update.count(), force ? 1 : 0);
    if (force) {
        // The signal carries the device as its first argument and the bench's window as its
        // second.
        QCOMPARE(update.at(0).at(0).value<VisibleDeckController*>(), &bench.device);
        QCOMPARE(update.at(0).at(1).value<QMainWindow*>(), &bench.window);
    }
}

void TestCard::availableVersionRow_data()
{
    QTest::addColumn<bool>("current");
    QTest::addColumn<bool>("compatible");
    QTest::addColumn<bool>("updateNow");
    QTest::addColumn<bool>("warning");
    // Current firmware offers nothing; older but compatible firmware offers Update Now; older and
    // incompatible firmware shows the warning and no button.
    QTest::newRow("current") << true << true << false << false;
    QTest::newRow("older, compatible") << false << true << true << false;
    QTest::newRow("older, incompatible") << false << false << false << true;
}

void TestCard::availableVersionRow()
{
    QFETCH(bool, current);
    QFETCH(bool, compatible);
    QFETCH(bool, updateNow);
    QFETCH(bool, warning);
    Bench bench(false);
    // Told apart from the carried version.
    bench.device.fake->release = "7.0";
    bench.device.fake->current = current;
    bench.device.fake->compatible = compatible;
    bench.device.connect();
    DeckControllerProductCard* card = bench.open();
    // The settings page only becomes the current page once the connection has reached the unit,
    // hence the long wait.
    QTRY_COMPARE_WITH_TIMEOUT(card->currentPage(), static_cast<StatusPage*>(card->settingsPage()),
                              kWaitMs);
    DeckControllerSettingsPage* page = card->settingsPage();

    QLabel* caption = labelWithText(page, QStringLiteral("Available Software Version:"));
    QCOMPARE(bool(caption), !current);
    QVERIFY(labelWithText(page, QStringLiteral("Software Version:")));
    QPushButton* button = buttonWithText(page, QStringLiteral("Update Now"));
    QCOMPARE(bool(button), updateNow);
    QLabel* alert = labelWithText(page, QStringLiteral("This firmware is not compatible with your "
                                                       "device."));
    QCOMPARE(bool(alert), warning);
    // The available version label, "Version 7.1" for this fake, exists only when the firmware is
    // not current.
    QLabel* version = labelWithText(page, bench.device.availableVersion());
    QCOMPARE(bool(version), !current);
    if (button) {
        // The button stands beside the version it offers, not over it.
        QVERIFY(button->isVisibleTo(page));
        QCOMPARE(button->parentWidget(), version->parentWidget());
        // Where the version text ends: for a label at x 100 whose text is 80 pixels wide, the
        // button must start at 180 or further right.
        const int textEnd =
            version->x() + version->fontMetrics().horizontalAdvance(version->text());
        QVERIFY2(
            button->x() >= textEnd,
            qPrintable(
                QStringLiteral("button at %1, text ends at %2").arg(button->x()).arg(textEnd)));
    }
    if (alert) {
        // Inside the version's own label, right of the alert icon.
        QCOMPARE(alert->parentWidget(), version);
        QVERIFY(alert->isVisibleTo(page));
        QCOMPARE(alert->styleSheet(), QStringLiteral("QLabel { color: rgba(212, 31, 46, 50%); } "));
        QLabel* icon = nullptr;
        // The icon is taken as the last child label of the version label that carries a pixmap.
        for (QLabel* child : version->findChildren<QLabel*>())
            if (!child->pixmap().isNull())
                icon = child;
        QVERIFY(icon);
        // A 12-pixel gap: with the icon at x 0 and 16 pixels wide, the alert must sit at x 28.
        QCOMPARE(alert->x(), icon->x() + icon->width() + 12);
    }
}

void TestCard::updateNowStartsTheUpdateAndClosesTheCard()
{
    Bench bench(false);
    // Older but still compatible (compatible stays true by default), so the page offers Update
    // Now.
    bench.device.fake->current = false;
    bench.device.connect();
    QPointer<DeckControllerProductCard> card(bench.open());
    QTRY_COMPARE_WITH_TIMEOUT(card->currentPage(), static_cast<StatusPage*>(card->settingsPage()),
                              kWaitMs);
    QSignalSpy update(card.data(), &DeckControllerProductCard::firmwareUpdateRequested);
    QPushButton* button = buttonWithText(card->settingsPage(), QStringLiteral("Update Now"));
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
    // The signal is emitted within the click itself, before the event loop runs again.
    QCOMPARE(update.count(), 1);
    QCOMPARE(update.at(0).at(0).value<VisibleDeckController*>(), &bench.device);
    QCOMPARE(update.at(0).at(1).value<QMainWindow*>(), &bench.window);
    // The card goes away later through the event loop, so the test waits for the QPointer to turn
    // null.
    QTRY_VERIFY_WITH_TIMEOUT(!card, kWaitMs);
    // Starting the update does not flush the unit's settings.
    QCOMPARE(bench.device.fake->flushes, 0);
}

QTEST_MAIN(TestCard)
#include "tst_card.moc"
