/*
 * Drives the deck-controller family against units on a simulated USB bus through
 * DeckFamilyFixture, and checks its device list, product cards, update controller and support
 * report. Each test builds its own fixture and plugs units made by unitWithId, which differ only
 * in one byte of their unique id. It then waits with timed QTRY checks for arrivals, removals,
 * deletions and the poll's thread to settle. The thread tests read the bus's request log, whose
 * entries record the thread each request came from, and compare that with the thread running the
 * test. StandardOutputCapture swaps the process's standard output for a temporary file for as long
 * as it lives.
 */
#include "deckfamilyfixture.h"
#include "framework/connectingstatuspage.h"
#include "plugins/deckcontroller/deckcontrollerproductcard.h"
#include "plugins/deckcontroller/deckcontrollersettingspage.h"
#include "plugins/deckcontroller/firmwareupdatecontroller.h"
#include "plugins/deckcontroller/visibledeckcontrollerusb.h"
#include "plugins/shared/firmwarefilelocator.h"

#include <QLineEdit>
#include <QPointer>
#include <QTemporaryFile>
#include <QtTest>

#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {

// Makes a bootable unit whose unique id differs from the defaults only in byte 15, so units can be
// told apart; the report and reenumeration tests expect the id's last two hex digits to be this
// byte, e.g. 09 for unitWithId(9).
std::shared_ptr<Sim::DeckControllerUnit> unitWithId(uint8_t last)
{
    Sim::DeckControllerUnit::DeckOptions options;
    options.uniqueId[15] = last;
    return DeckBench::bootableUnit(options);
}

// Asks the family to show the device, then returns the last product card under the window, or null
// when showing it created no card.
DeckControllerProductCard* openCard(DeckFamilyFixture& f, VisibleDeckController* device)
{
    f.family->showDevice(device);
    const auto cards = f.window->findChildren<DeckControllerProductCard*>();
    return cards.isEmpty() ? nullptr : cards.last();
}

// The report's section of firmware the carried package offers: with no units it is the whole
// report, and with units it follows the connected-device section.
const char* const kEmptyReport = "\n** Available Firmware:\n"
                                 "\nKestrel Alder Control:\n"
                                 "\tProduct Id:    0xbe32\n"
                                 "\tXMEGA:         0x7f6403e6\n"
                                 "\tCPU:           0xc0fb1f17\n"
                                 "\tFPGA:          0x00000000\n";

// What the process writes to its standard output while one of these lives.
class StandardOutputCapture
{
public:
    // Redirects file descriptor 1 to a temporary file; if the file cannot be opened nothing is
    // redirected, m_saved stays -1 and isCapturing reports false.
    StandardOutputCapture()
    {
        if (!m_file.open())
            return;
        // Flushes stdio's buffer first, so text written before the capture reaches the real output
        // and not the file.
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        ::dup2(m_file.handle(), STDOUT_FILENO);
    }
    // Restores the output even when a failed check returns from the test before finish is called.
    ~StandardOutputCapture() { finish(); }

    // Ends the capture; what was written.
    QByteArray finish()
    {
        // Only the first call restores the output and reads the file; later calls, including the
        // destructor's, return the text already read.
        if (m_saved >= 0) {
            std::fflush(stdout);
            ::dup2(m_saved, STDOUT_FILENO);
            ::close(m_saved);
            m_saved = -1;
            // Rewinds, since the file was written through descriptor 1 and must be read from its
            // start.
            m_file.seek(0);
            m_text = m_file.readAll();
        }
        return m_text;
    }
    bool isCapturing() const { return m_saved >= 0; }

private:
    QTemporaryFile m_file;
    // Saved descriptor of the real output, or -1 when not capturing.
    int m_saved = -1;
    QByteArray m_text;
};

} // namespace

// The family's list of units on the simulated bus, its cards and its support report.
class TestFamily : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void unplugRemovesEntryAndCard();
    void unplugWritesNothingToStandardOutput();
    void windowThreadAsksNothingOfAListedUnit_data();
    void windowThreadAsksNothingOfAListedUnit();
    void windowThreadAsksNothingOfAnArrivingUnit_data();
    void windowThreadAsksNothingOfAnArrivingUnit();
    void reenumerationReplacesTheEntry();
    void announcedRebootKeepsTheCard();
    void otherUnitsAreKeptApart();
    void cardShowsSettingsOnceConnected();
    void saveSendsOnlyAnAcceptableName_data();
    void saveSendsOnlyAnAcceptableName();
    void recoveryUnitOpensTheUpdate();
    void secondUpdateRequestReplacesTheFirst();
    void reportWithoutUnits();
    void reportWithAUnit();
    void reportLines_data();
    void reportLines();
};

// The directory comes from PELLWORTH_BIN_DIR; if the variable is unset the path begins at the
// filesystem root.
void TestFamily::initTestCase()
{
    // The carried package of the build, for the units' available firmware.
    FirmwareFileLocator::setResourcesDirectory(
        (qEnvironmentVariable("PELLWORTH_BIN_DIR") + "/Tendwell/PlugIns/Brindle/Resources")
            .toStdString());
}

void TestFamily::unplugRemovesEntryAndCard()
{
    DeckFamilyFixture f;
    VisibleDeckController* device = f.plug(unitWithId(1));
    QVERIFY(device);
    QCOMPARE(f.family->visibleDevices().size(), 1);
    // QPointer clears itself when its object is deleted, which is how the test sees the device and
    // the card go.
    QPointer<VisibleDeckController> guard(device);
    QPointer<DeckControllerProductCard> card(openCard(f, device));
    QVERIFY(card);
    QVERIFY(card->isVisible());

    QVERIFY(Sim::UsbBus::instance().unplug(f.units[0]->id()));
    QTRY_COMPARE_WITH_TIMEOUT(f.removals->count(), 1, kWaitMs);
    // The removal signal's first argument is the same object that was listed.
    QCOMPARE(f.removals->at(0).at(0).value<VisibleDevice*>(), static_cast<VisibleDevice*>(device));
    QVERIFY(f.family->visibleDevices().isEmpty());
    // Deletion need not happen at once, so both the card and the device are awaited.
    QTRY_VERIFY_WITH_TIMEOUT(!card, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!guard, kWaitMs);
}

void TestFamily::unplugWritesNothingToStandardOutput()
{
    DeckFamilyFixture f;
    QPointer<VisibleDeckController> guard(f.plug(unitWithId(6)));
    QVERIFY(guard);
    StandardOutputCapture output;
    // Stops the test if the temporary file could not be opened, since an empty capture would then
    // pass for nothing written.
    QVERIFY(output.isCapturing());
    QVERIFY(Sim::UsbBus::instance().unplug(f.units[0]->id()));
    // The test's own report waits until the capture is over.
    const bool gone = QTest::qWaitFor([&] { return !guard; }, kWaitMs);
    const QByteArray written = output.finish();
    QVERIFY(gone);
    // Any text the unplugging writes to standard output, from any thread, makes this non-empty,
    // since the redirect covers the whole process.
    QCOMPARE(written, QByteArray());
}

void TestFamily::windowThreadAsksNothingOfAListedUnit_data()
{
    QTest::addColumn<int>("replyDelayMs");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QString>("name");
    // Rows: a unit answering at once, one answering every reply 50 ms late, and one whose stream
    // is silent, which the family then names as the recovery product.
    QTest::newRow("healthy") << 0 << false << "Alder";
    QTest::newRow("slow") << 50 << false << "Alder";
    QTest::newRow("silent") << 0 << true << "Kestrel Alder Control (Recovery)";
}

// Once a unit is listed and connected, the gallery's questions are answered from what the poll
// last read, and the poll asks the unit from a thread of its own: however slow the unit, the
// window's thread sends it nothing.
void TestFamily::windowThreadAsksNothingOfAListedUnit()
{
    QFETCH(int, replyDelayMs);
    QFETCH(bool, silent);
    QFETCH(QString, name);
    DeckFamilyFixture f;
    VisibleDeckController* device = f.plug(unitWithId(7));
    QVERIFY(device);
    // Waits for the connection first, so the request log cleared below holds only what follows it.
    QTRY_VERIFY_WITH_TIMEOUT(device->isConnected(), kWaitMs);
    Sim::DeckControllerFaults faults;
    faults.replyDelayMs = replyDelayMs;
    faults.streamSilent = silent;
    f.units[0]->setDeckFaults(faults);
    const Sim::DeviceId id = f.units[0]->id();
    Sim::UsbBus::instance().clearRequestLog(id);
    const std::thread::id window = std::this_thread::get_id();
    // Counts logged requests made on the window's thread when windowThread is true, and on any
    // other thread when false; each match adds one through the bool.
    auto requestsFrom = [&](bool windowThread) {
        int count = 0;
        for (const Sim::LogEntry& entry : Sim::UsbBus::instance().requestLog(id))
            count += (entry.thread == window) == windowThread;
        return count;
    };

    // What the gallery asks of every listed unit on each insert and each refresh.
    QTRY_COMPARE_WITH_TIMEOUT(device->displayName(), name, kWaitMs);
    device->softwareVersion();
    device->needsFirmwareUpdate();
    device->productPixmap();
    QVERIFY(device->isConnected());
    // The poll has gone on meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(requestsFrom(false) > 0, kWaitMs);
    // Checked only after the poll has been seen to send requests, so a zero here does not just
    // mean nothing has run yet.
    QCOMPARE(requestsFrom(true), 0);
}

void TestFamily::windowThreadAsksNothingOfAnArrivingUnit_data()
{
    // Reuses the same three rows of delay, silence and expected name.
    windowThreadAsksNothingOfAListedUnit_data();
}

// From its arrival until it is listed and connected, a unit however slow or silent is asked
// nothing on the window's thread: its connection learns from the poll too.
void TestFamily::windowThreadAsksNothingOfAnArrivingUnit()
{
    QFETCH(int, replyDelayMs);
    QFETCH(bool, silent);
    QFETCH(QString, name);
    DeckFamilyFixture f;
    // Faults are set before plugging, so the arrival itself meets the slow or silent unit.
    std::shared_ptr<Sim::DeckControllerUnit> unit = unitWithId(8);
    Sim::DeckControllerFaults faults;
    faults.replyDelayMs = replyDelayMs;
    faults.streamSilent = silent;
    unit->setDeckFaults(faults);
    const std::thread::id window = std::this_thread::get_id();
    // As it arrives the notifier sets the unit up and reads who it is, which its USB logic
    // answers at once; the stream and the services behind it, which wait on the unit, are the
    // poll's alone.
    auto waitingRequestsFromTheWindow = [&] {
        int count = 0;
        for (const Sim::LogEntry& entry : Sim::UsbBus::instance().requestLog(unit->id())) {
            // A request counts as identity when it is not a bulk transfer and is either not a
            // control request, a control request of setup type 0, or one of type 2 asking Identify
            // or ProtocolVersion; everything else, every bulk transfer included, is a waiting
            // request.
            const bool identity =
                entry.kind != Sim::LogEntry::BulkOut && entry.kind != Sim::LogEntry::BulkIn &&
                (entry.kind != Sim::LogEntry::Control || entry.setup.type() == 0 ||
                 (entry.setup.type() == 2 && (entry.setup.request == Sim::XmegaUnit::Identify ||
                                              entry.setup.request ==
                                                  Sim::XmegaUnit::ProtocolVersion)));
            // Only waiting requests made on the window's thread add to the count.
            count += entry.thread == window && !identity;
        }
        return count;
    };

    VisibleDeckController* device = f.plug(unit);
    QVERIFY(device);
    QTRY_VERIFY_WITH_TIMEOUT(device->isConnected(), kWaitMs);
    QCOMPARE(device->displayName(), name);
    QCOMPARE(waitingRequestsFromTheWindow(), 0);
}

void TestFamily::reenumerationReplacesTheEntry()
{
    DeckFamilyFixture f;
    VisibleDeckController* first = f.plug(unitWithId(2));
    QVERIFY(first);
    QPointer<VisibleDeckController> guard(first);
    // Not announced as a reboot: a removal, then an arrival under the same unique id.
    QVERIFY(Sim::UsbBus::instance().reenumerate(f.units[0]->id()));
    // Arrivals include the first plug, so two means the unit came back once.
    QTRY_COMPARE_WITH_TIMEOUT(f.arrivals->count(), 2, kWaitMs);
    QCOMPARE(f.removals->count(), 1);
    QCOMPARE(f.removals->at(0).at(0).value<VisibleDevice*>(), static_cast<VisibleDevice*>(first));
    QCOMPARE(f.family->visibleDevices().size(), 1);
    // A new object takes the old one's place rather than the old one being kept.
    QVERIFY(f.family->visibleDevices().first() != first);
    QTRY_VERIFY_WITH_TIMEOUT(!guard, kWaitMs);
    // The id ends in 02, the byte unitWithId(2) set, so the new entry is the same unit.
    QCOMPARE(f.family->visibleDevices().first()->uniqueId(),
             std::string("dec00001420102030405060708090a02"));
}

void TestFamily::announcedRebootKeepsTheCard()
{
    DeckFamilyFixture f;
    VisibleDeckController* device = f.plug(unitWithId(3));
    QVERIFY(device);
    QPointer<DeckControllerProductCard> card(openCard(f, device));
    QVERIFY(card);
    auto* usb = static_cast<VisibleDeckControllerUSB*>(device);
    // Keeps the notifier's device for this id, to see when the reboot gives it a new one.
    const auto before =
        f.family->qtNotifier()->find(DeviceId::fromBytes(f.units[0]->uniqueId().data())).device();
    // A reboot the registry was told of: the unit leaves and comes back under its id.
    QVERIFY(f.family->qtNotifier()->registry()->announceReboot(
        DeviceId::fromBytes(f.units[0]->uniqueId().data()), 5000));
    QVERIFY(usb->xmegaDevice()->reboot());
    QTRY_VERIFY_WITH_TIMEOUT(
        f.family->qtNotifier()->find(DeviceId::fromBytes(f.units[0]->uniqueId().data())).device() !=
            before,
        10000);
    // Delivers signals still queued from the change, so a removal or arrival they carry would be
    // counted below.
    QCoreApplication::processEvents();
    QCOMPARE(f.removals->count(), 0);
    QCOMPARE(f.arrivals->count(), 1);
    QVERIFY(card);
    // The visible device reaches the unit again, once its application is up.
    QTRY_COMPARE_WITH_TIMEOUT(device->displayName(), QStringLiteral("Alder"), kWaitMs);
}

void TestFamily::otherUnitsAreKeptApart()
{
    DeckFamilyFixture f;
    VisibleDeckController* a = f.plug(unitWithId(4));
    VisibleDeckController* b = f.plug(unitWithId(5));
    QVERIFY(a && b);
    // The newer unit is listed first; units[0] below is the first plugged, a.
    QCOMPARE(f.family->visibleDevices(), (QList<VisibleDeckController*>{b, a}));
    QVERIFY(Sim::UsbBus::instance().unplug(f.units[0]->id()));
    QTRY_COMPARE_WITH_TIMEOUT(f.removals->count(), 1, kWaitMs);
    QCOMPARE(f.family->visibleDevices(), QList<VisibleDeckController*>{b});
}

void TestFamily::cardShowsSettingsOnceConnected()
{
    DeckFamilyFixture f;
    VisibleDeckController* device = f.plug(unitWithId(6));
    QVERIFY(device);
    DeckControllerProductCard* card = openCard(f, device);
    QVERIFY(card);
    QTRY_COMPARE_WITH_TIMEOUT(card->currentPage(), static_cast<StatusPage*>(card->settingsPage()),
                              kWaitMs);
    // Once the settings page is current, the card's connection timer is no longer running.
    QVERIFY(!card->connectionTimer()->isActive());
    QCOMPARE(card->settingsPage()->nameField()->text(), QStringLiteral("Alder"));

    // Already connected: a second card shows the settings at once.
    DeckControllerProductCard* second = openCard(f, device);
    // openCard returns a new card, not the first one again.
    QVERIFY(second != card);
    QCOMPARE(second->currentPage(), static_cast<StatusPage*>(second->settingsPage()));
    QVERIFY(!second->connectionTimer()->isActive());
}

void TestFamily::saveSendsOnlyAnAcceptableName_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    // Typed names are trimmed; a name left empty, or of 63 bytes, is refused and the unit keeps
    // Alder, while 62 bytes is stored.
    QTest::newRow("plain") << "Studio B"
                           << "Studio B";
    QTest::newRow("spaces around") << "  Studio B "
                                   << "Studio B";
    QTest::newRow("only spaces") << "   "
                                 << "Alder";
    QTest::newRow("63 bytes") << QString(63, 'x') << "Alder";
    QTest::newRow("62 bytes") << QString(62, 'x') << QString(62, 'x');
}

void TestFamily::saveSendsOnlyAnAcceptableName()
{
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    DeckFamilyFixture f;
    VisibleDeckController* device = f.plug(unitWithId(7));
    QVERIFY(device);
    QPointer<DeckControllerProductCard> card(openCard(f, device));
    QTRY_COMPARE_WITH_TIMEOUT(card->currentPage(), static_cast<StatusPage*>(card->settingsPage()),
                              kWaitMs);
    // The unit's save counter is read first, so exactly one more save can be checked.
    const int savesBefore = f.units[0]->services().state().saves;
    // Set as a program would: the field's own rule does not stop it.
    card->settingsPage()->nameField()->setText(typed);
    // Called by name through the meta-object on this thread, so it runs before the next line reads
    // the unit's state.
    QMetaObject::invokeMethod(card->settingsPage(), "onSavePressed");
    const auto state = f.units[0]->services().state();
    QCOMPARE(QString::fromStdString(state.unitName), stored);
    QCOMPARE(QString::fromStdString(state.savedUnitName), stored);
    // One save happens in every row, including those where the name is refused.
    QCOMPARE(state.saves, savesBefore + 1);
    // The card is deleted after a save.
    QTRY_VERIFY_WITH_TIMEOUT(!card, kWaitMs);
}

void TestFamily::recoveryUnitOpensTheUpdate()
{
    DeckFamilyFixture f;
    // No bootable bank: the unit stays in recovery.
    VisibleDeckController* device =
        f.plug(std::make_shared<Sim::DeckControllerUnit>(Sim::DeckControllerUnit::DeckOptions{}));
    QVERIFY(device);
    QVERIFY(device->displayName().endsWith(QStringLiteral(" (Recovery)")));
    QVERIFY(device->needsFirmwareUpdate());
    f.family->showDevice(device);
    // Showing a recovery unit opens no card; the family's update controller is set instead, its
    // dialog in state 0, the state a fresh updateFirmware also starts in.
    QVERIFY(f.window->findChildren<DeckControllerProductCard*>().isEmpty());
    QVERIFY(f.family->firmwareUpdateController());
    QCOMPARE(f.family->firmwareUpdateController()->dialog()->state(), 0);
}

void TestFamily::secondUpdateRequestReplacesTheFirst()
{
    DeckFamilyFixture f;
    VisibleDeckController* device = f.plug(unitWithId(8));
    QVERIFY(device);
    f.family->updateFirmware(device);
    QPointer<FirmwareUpdateController> first(f.family->firmwareUpdateController());
    QPointer<FirmwareUpdateDialog> firstDialog(first->dialog());
    // The second request deletes the first controller and its dialog before it returns, so plain
    // QVERIFY is enough.
    f.family->updateFirmware(device);
    QVERIFY(!first);
    QVERIFY(!firstDialog);
    QVERIFY(f.family->firmwareUpdateController());
    QVERIFY(f.family->firmwareUpdateController()->dialog()->isVisible());
}

void TestFamily::reportWithoutUnits()
{
    DeckFamilyFixture f;
    // With no unit plugged, the report is the available-firmware section alone.
    QCOMPARE(f.family->buildDetails(), QString::fromLatin1(kEmptyReport));
}

void TestFamily::reportWithAUnit()
{
    DeckFamilyFixture f;
    QVERIFY(f.plug(unitWithId(9)));
    const QString report = f.family->buildDetails();
    // Each connected unit's block comes before the available-firmware section; its unique id ends
    // in 09 from unitWithId(9).
    const QString expected = QStringLiteral("\n** Connected Devices:\n"
                                            "\nKestrel Alder Control (USB):\n"
                                            "\tName:          Alder\n"
                                            "\tUnique Id:     dec00001420102030405060708090a09\n"
                                            "\tProduct Id:    0xbe32\n"
                                            "\tRevision Id:   0x0001\n"
                                            "\tXMEGA:         0x9abcdef0\n"
                                            "\tCPU:           0xc0fb1f17\n"
                                            "\tFPGA:          0x00000000\n") +
                             QString::fromLatin1(kEmptyReport);
    QCOMPARE(report, expected);
}

void TestFamily::reportLines_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("line");
    // The key and its colon are padded with spaces to 15 characters before the value: "Name:" gets
    // 10 spaces, a 13-character key one, and keys of 14 characters or more none.
    QTest::newRow("short key") << "Name"
                               << "\tName:          v\n";
    QTest::newRow("13 characters") << "ThirteenChars"
                                   << "\tThirteenChars: v\n";
    QTest::newRow("14 characters") << "FourteenChars!"
                                   << "\tFourteenChars!:v\n";
    QTest::newRow("longer") << "AVeryLongKeyIndeed"
                            << "\tAVeryLongKeyIndeed:v\n";
}

void TestFamily::reportLines()
{
    QFETCH(QString, key);
    QFETCH(QString, line);
    QCOMPARE(DeckControllerFamily::reportLine(key, QStringLiteral("v")), line);
    // keyValueBlock turns each "key:value" line into a report line, and a line without a colon
    // becomes a key with an empty value.
    QCOMPARE(DeckControllerFamily::keyValueBlock("A:1\nno colon"),
             QStringLiteral("\tA:             1\n\tno colon:      \n"));
}

QTEST_MAIN(TestFamily)
#include "tst_family.moc"
