/*
 * Tests the USB connection's polling of a deck controller and the names, versions, icons and
 * pictures a visible deck controller derives from its device. Each test builds its own
 * FakeVisibleDeckController, sets the fake device's answers and, where polling matters, calls
 * connect(), which starts polling at once. The fake's counters (applicationStateCalls,
 * recoveryCalls, flushes) tell how many polls and flushes ran, and status values are compared as
 * the connection reports them. Tests of derived answers never connect, so those answers come
 * straight from the device.
 */
#include "deckwindow.h"
#include "fakedeckdevice.h"

#include <QtTest>

// The USB connection's polls and the answers a visible deck controller gives the gallery.
class TestConnection : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void silentUnitFailsAfterTenPolls();
    void probesThatLearnNothingCostNoAttempt();
    void answeringUnitConnectsOnFirstPoll_data();
    void answeringUnitConnectsOnFirstPoll();
    void lateTimerDoesNothingOnceConnected();
    void reconnectKeepsTheAttemptsLeft();
    void sameStatusEmitsNothing();
    void statusChangesReachTheFamily();
    void applySettings();
    void displayNameAndUpdateNeed_data();
    void displayNameAndUpdateNeed();
    void connectionIcons();
    void productPictures();
};

void TestConnection::initTestCase()
{
    qRegisterMetaType<VisibleDevice*>();
    qRegisterMetaType<VisibleDeckController*>();
}

void TestConnection::silentUnitFailsAfterTenPolls()
{
    FakeVisibleDeckController device;
    device.fake->applicationState = 0;
    device.connect();
    DeckControllerUSBConnection* connection = device.usbConnection();
    // Status 1 right after connect(), before any poll has run.
    QCOMPARE(connection->status(), 1u);
    QSignalSpy changed(connection, &DeckControllerConnection::connectionStatusChanged);
    QTRY_COMPARE_WITH_TIMEOUT(connection->status(), 4u, 20000);
    // Each of the ten polls asks for the application state and, since it is 0, also asks whether
    // the unit is in recovery.
    QCOMPARE(device.fake->applicationStateCalls, 10);
    QCOMPARE(device.fake->recoveryCalls, 10);
    // The spy was made after connect(), so only the one change to status 4 is recorded.
    QCOMPARE(changed.count(), 1);
    QVERIFY(!device.isConnected());
    // Nothing polls after the last attempt.
    QTest::qWait(500);
    // Still ten after half a second: no poll is scheduled after the last attempt.
    QCOMPARE(device.fake->applicationStateCalls, 10);
}

void TestConnection::probesThatLearnNothingCostNoAttempt()
{
    FakeVisibleDeckController device;
    device.fake->applicationState = 0;
    // The first four probes answer NotYet without asking the device.
    device.unknownProbes = 4;
    device.connect();
    DeckControllerUSBConnection* connection = device.usbConnection();
    QTRY_COMPARE_WITH_TIMEOUT(connection->status(), 4u, 20000);
    QCOMPARE(device.unknownProbes, 0);
    // All four NotYet probes were used up and ten polls still reached the device, so those probes
    // did not use up any of the ten attempts.
    QCOMPARE(device.fake->applicationStateCalls, 10);
}

void TestConnection::answeringUnitConnectsOnFirstPoll_data()
{
    QTest::addColumn<int>("applicationState");
    QTest::addColumn<bool>("recovery");
    QTest::addColumn<int>("recoveryCalls");
    // Application state 3 connects without asking about recovery; state 0 with recovery set
    // connects after exactly one recovery question.
    QTest::newRow("application answers") << 3 << false << 0;
    QTest::newRow("unit in recovery") << 0 << true << 1;
}

void TestConnection::answeringUnitConnectsOnFirstPoll()
{
    QFETCH(int, applicationState);
    QFETCH(bool, recovery);
    QFETCH(int, recoveryCalls);
    FakeVisibleDeckController device;
    device.fake->applicationState = uint8_t(applicationState);
    device.fake->recovery = recovery;
    device.connect();
    QTRY_COMPARE(device.connection()->status(), 2u);
    QCOMPARE(device.fake->applicationStateCalls, 1);
    QCOMPARE(device.fake->recoveryCalls, recoveryCalls);
    QVERIFY(device.isConnected());
}

void TestConnection::lateTimerDoesNothingOnceConnected()
{
    FakeVisibleDeckController device;
    device.connect();
    QTRY_COMPARE(device.connection()->status(), 2u);
    // Calls the slot through the meta-object, as a timer firing late would; once connected it must
    // not poll the device again.
    QMetaObject::invokeMethod(device.usbConnection(), "onTimeout");
    QCOMPARE(device.fake->applicationStateCalls, 1);
    QCOMPARE(device.connection()->status(), 2u);
}

void TestConnection::reconnectKeepsTheAttemptsLeft()
{
    FakeVisibleDeckController device;
    // Three failed polls, then the unit answers.
    device.fake->pollsBeforeRunning = 3;
    device.connect();
    DeckControllerUSBConnection* connection = device.usbConnection();
    QTRY_COMPARE_WITH_TIMEOUT(connection->status(), 2u, 20000);
    QCOMPARE(device.fake->applicationStateCalls, 4);
    // Only the three failed polls used up attempts: 10 − 3 = 7 remain, the answering poll costing
    // none.
    QCOMPARE(connection->attemptsLeft(), 7);

    device.fake->applicationState = 0;
    device.fake->pollsBeforeRunning = -1;
    // Counters are reset before each reconnect, so each count covers one reconnect only.
    device.fake->applicationStateCalls = 0;
    connection->reconnect();
    QCOMPARE(connection->status(), 1u);
    QTRY_COMPARE_WITH_TIMEOUT(connection->status(), 4u, 20000);
    // With the unit silent again, reconnect polls exactly the seven attempts left before giving
    // up.
    QCOMPARE(device.fake->applicationStateCalls, 7);

    // After a failure one more failed poll fails again.
    device.fake->applicationStateCalls = 0;
    connection->reconnect();
    QTRY_COMPARE(connection->status(), 4u);
    QCOMPARE(device.fake->applicationStateCalls, 1);
}

void TestConnection::sameStatusEmitsNothing()
{
    FakeVisibleDeckController device;
    device.connect();
    QTRY_COMPARE(device.connection()->status(), 2u);
    QSignalSpy changed(device.connection(), &DeckControllerConnection::connectionStatusChanged);
    // Setting the status it already has emits nothing; a different value emits once, carrying the
    // device.
    device.connection()->setStatus(2);
    QCOMPARE(changed.count(), 0);
    device.connection()->setStatus(4);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).value<VisibleDeckController*>(), &device);
}

void TestConnection::statusChangesReachTheFamily()
{
    Family family(nullptr);
    FakeVisibleDeckController device(&family);
    QSignalSpy info(&family, &Family::deviceInfoChanged);
    device.connect();
    QTRY_COMPARE(device.connection()->status(), 2u);
    // Connecting, then connected.
    QCOMPARE(info.count(), 2);
    QCOMPARE(info.at(1).at(0).value<VisibleDevice*>(), static_cast<VisibleDevice*>(&device));
    device.connection()->applySettings();
    // applySettings announces changed device info once more and flushes the unit's settings once.
    QCOMPARE(info.count(), 3);
    QCOMPARE(device.fake->flushes, 1);
}

void TestConnection::applySettings()
{
    FakeVisibleDeckController device(nullptr, false);
    device.connect();
    QSignalSpy info(device.connection(), &DeckControllerConnection::deviceInfoChanged);
    // Without a device, applySettings announces nothing.
    device.connection()->applySettings();
    QCOMPARE(info.count(), 0);
    // No device: every poll fails.
    QTRY_COMPARE_WITH_TIMEOUT(device.connection()->status(), 4u, 20000);
}

void TestConnection::displayNameAndUpdateNeed_data()
{
    QTest::addColumn<bool>("answers");
    QTest::addColumn<int>("applicationState");
    QTest::addColumn<bool>("recovery");
    QTest::addColumn<bool>("current");
    QTest::addColumn<bool>("compatible");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("needsUpdate");

    // A running unit shows its stored name and "Version " before its release; an update is needed
    // only when the firmware is older but compatible.
    QTest::newRow("running, current") << true << 3 << false << true << true << "Alder"
                                      << "Version 7.1" << false;
    QTest::newRow("running, old") << true << 3 << false << false << true << "Alder"
                                  << "Version 7.1" << true;
    QTest::newRow("running, incompatible") << true << 3 << false << false << false << "Alder"
                                           << "Version 7.1" << false;
    // Application not running and no recovery: the product name stands in for the unit name, no
    // version shows and no update is asked for.
    QTest::newRow("application not running")
        << true << 0 << false << false << true << "Kestrel Alder Control" << QString() << false;
    // In recovery an update is always needed, even when the firmware is incompatible, and "
    // (Recovery)" follows whichever name could be read.
    QTest::newRow("recovery, name unreadable")
        << true << 0 << true << false << true << "Kestrel Alder Control (Recovery)" << QString()
        << true;
    QTest::newRow("recovery, name readable")
        << true << 3 << true << false << false << "Alder (Recovery)"
        << "Version 7.1" << true;
    // A unit that answers nothing is "Unknown Device" and is still reported as needing an update.
    QTest::newRow("silent unit") << false << 3 << false << false << true << "Unknown Device"
                                 << QString() << true;
}

void TestConnection::displayNameAndUpdateNeed()
{
    QFETCH(bool, answers);
    QFETCH(int, applicationState);
    QFETCH(bool, recovery);
    QFETCH(bool, current);
    QFETCH(bool, compatible);
    QFETCH(QString, name);
    QFETCH(QString, version);
    QFETCH(bool, needsUpdate);
    FakeVisibleDeckController device;
    device.fake->answers = answers;
    device.fake->applicationState = uint8_t(applicationState);
    device.fake->recovery = recovery;
    device.fake->current = current;
    device.fake->compatible = compatible;
    QCOMPARE(device.displayName(), name);
    QCOMPARE(device.softwareVersion(), version);
    QCOMPARE(device.needsFirmwareUpdate(), needsUpdate);
    // The available version is the same in every row, whatever the unit answers.
    QCOMPARE(device.availableVersion(), QStringLiteral("Version 7.1"));

    // With no device at all, nothing needs updating and the unique id is empty.
    FakeVisibleDeckController none(nullptr, false);
    QCOMPARE(none.displayName(), QStringLiteral("Unknown Device"));
    QCOMPARE(none.productName(), QStringLiteral("Unknown Device"));
    QVERIFY(!none.needsFirmwareUpdate());
    QVERIFY(!none.isConnected());
    QVERIFY(none.uniqueId().empty());
}

void TestConnection::connectionIcons()
{
    Family family(nullptr);
    FakeVisibleDeckController usb(&family);
    // A family without network devices shows no USB icon.
    QVERIFY(usb.launcherConnectionIcon().isNull());
    QVERIFY(usb.cardConnectionIcon().isNull());

    // One reached over the network, and one that replaced another kind, show theirs.
    auto same = [](const QPixmap& shown, const char* path) {
        // Compares image contents with the pixmap loaded from the Qt resource path; a null icon
        // never counts as a match.
        return !shown.isNull() && shown.toImage() == QPixmap(QString::fromLatin1(path)).toImage();
    };
    // Built with usb false, so it counts as a device reached over the network.
    FakeVisibleDeckController network(&family, true, false);
    QVERIFY(same(network.launcherConnectionIcon(), ":/Launcher_Connection_Network"));
    QVERIFY(same(network.cardConnectionIcon(), ":/Card_Connection_Network"));
    FakeVisibleDeckController replacing(&family);
    FakeVisibleDeckController replaced(&family, true, false);
    // A USB device that replaced a network one shows the "Both" icons.
    replacing.setReplacedDevice(&replaced);
    QVERIFY(same(replacing.launcherConnectionIcon(), ":/Launcher_Connection_Both"));
    QVERIFY(same(replacing.cardConnectionIcon(), ":/Card_Connection_Both"));
}

void TestConnection::productPictures()
{
    FakeVisibleDeckController known;
    QVERIFY(!known.productPixmap().isNull());
    QVERIFY(!known.thumbnailPixmap().isNull());
    // The thumbnail is narrower than the product picture.
    QVERIFY(known.thumbnailPixmap().width() < known.productPixmap().width());
    // A unit that cannot tell its product shows none.
    known.fake->answers = false;
    QVERIFY(known.productPixmap().isNull());
    QVERIFY(known.thumbnailPixmap().isNull());
}

QTEST_MAIN(TestConnection)
#include "tst_connection.moc"
