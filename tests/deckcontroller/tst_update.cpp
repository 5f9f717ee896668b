/*
 * Runs firmware updates of a unit listed by the deck-controller family through its update
 * controller and dialog, using the firmware package found in the build's resources. Tests drive
 * the dialog by emitting its yes, no and close signals directly. They read the outcome from the
 * dialog's numbered state, the controller's last status, the updater's progress signal and the
 * simulated unit's banks, saves and reboot requests. carriedBank builds the expected bank contents
 * from the same catalogue the updater uses.
 */
#include "deckfamilyfixture.h"
#include "framework/cardpushbutton.h"
#include "plugins/deckcontroller/firmwarecatalogue.h"
#include "plugins/deckcontroller/firmwareupdatecontroller.h"
#include "plugins/deckcontroller/visibledeckcontrollerusb.h"
#include "plugins/shared/firmwarefilelocator.h"
#include "sim/deckcontroller/zynqbootimage.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QtTest>

namespace {

// The processor image of the carried package, as a bank holds it.
std::vector<uint8_t> carriedBank()
{
    // Takes the catalogue for product 0xBE32, the product id the family's report shows, and
    // returns an empty vector unless it has exactly one entry with data.
    FirmwareCatalogue* catalogue = FirmwareCatalogue::getCatalogue(0xBE32);
    if (!catalogue || catalogue->entryCount() != 1)
        return {};
    FirmwarePackageEntry* entry = catalogue->getEntry(0, true);
    if (!entry || !entry->data())
        return {};
    // The image is laid over a bank-sized buffer of 0xFF, which a bank must equal after a full
    // write.
    std::vector<uint8_t> bank(Sim::DeckControllerUnit::kBankSize, 0xFF);
    std::copy(entry->data(), entry->data() + entry->size(), bank.begin());
    return bank;
}

} // namespace

// Firmware updates of a listed unit through the family's controller and dialog, with the
// package the build carries.
class TestUpdate : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void updateWritesBothBanksAndRestartReboots();
    void cancelDoesNothing();
    void unitLeavingFailsTheUpdate_data();
    void unitLeavingFailsTheUpdate();
    void familyWaitsForARunningUpdate();
};

void TestUpdate::initTestCase()
{
    // Drops any cached catalogue, so the one read next comes from this directory.
    FirmwareCatalogue::dropCatalogues();
    FirmwareFileLocator::setResourcesDirectory(
        (qEnvironmentVariable("PELLWORTH_BIN_DIR") + "/Tendwell/PlugIns/Brindle/Resources")
            .toStdString());
    QVERIFY(!carriedBank().empty());
    // Checks that the simulated unit would boot the carried image.
    QVERIFY(Sim::ZynqBootImage::bootable(carriedBank().data(), carriedBank().size()));
}

void TestUpdate::cleanupTestCase()
{
    FirmwareCatalogue::dropCatalogues();
}

void TestUpdate::updateWritesBothBanksAndRestartReboots()
{
    DeckFamilyFixture f;
    VisibleDeckController* device = f.plug(DeckBench::bootableUnit());
    QVERIFY(device);
    Sim::DeckControllerUnit& unit = *f.units[0];
    // The bank must differ beforehand, or the comparison after the update would prove nothing.
    QVERIFY(unit.bank(0) != carriedBank());
    QTRY_VERIFY_WITH_TIMEOUT(device->isConnected(), kWaitMs);

    f.family->updateFirmware(device);
    FirmwareUpdateController* controller = f.family->firmwareUpdateController();
    QVERIFY(controller);
    FirmwareUpdateDialog* dialog = controller->dialog();
    QCOMPARE(dialog->state(), 0);
    QSignalSpy progress(device->deviceHandle().data(),
                        &DeviceFirmwareUpdater::firmwareUpdateProgress);
    const int savesBefore = unit.services().state().saves;
    emit dialog->yesClicked();
    // Yes moves the dialog to state 1 at once, and the save below is already counted when this
    // returns.
    QCOMPARE(dialog->state(), 1);
    // The unit's settings are stored before its firmware is written.
    QCOMPARE(unit.services().state().saves, savesBefore + 1);
    // State 2 with status 0 is the successful end; the write may take up to two minutes.
    QTRY_COMPARE_WITH_TIMEOUT(dialog->state(), 2, 120000);
    QCOMPARE(controller->lastStatus(), 0);
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last().at(0).toInt(), 100);
    QCOMPARE(unit.bank(0), carriedBank());
    QCOMPARE(unit.bank(1), carriedBank());

    const int rebootsBefore = unit.rebootRequests();
    // Close after a success asks the unit to reboot once and hides the dialog.
    emit dialog->closeClicked();
    QCOMPARE(unit.rebootRequests(), rebootsBefore + 1);
    QVERIFY(!dialog->isVisible());
    // The unit comes back under its id, and still runs.
    QTRY_COMPARE_WITH_TIMEOUT(f.arrivals->count(), 2, 10000);
    QCOMPARE(f.family->visibleDevices().size(), 1);
    QCOMPARE(unit.bootedBank(), 0);
}

void TestUpdate::cancelDoesNothing()
{
    DeckFamilyFixture f;
    VisibleDeckController* device = f.plug(DeckBench::bootableUnit());
    QVERIFY(device);
    QTRY_VERIFY_WITH_TIMEOUT(device->isConnected(), kWaitMs);
    Sim::DeckControllerUnit& unit = *f.units[0];
    const auto bank = unit.bank(0);
    const int saves = unit.services().state().saves;
    const int reboots = unit.rebootRequests();
    f.family->updateFirmware(device);
    FirmwareUpdateDialog* dialog = f.family->firmwareUpdateController()->dialog();
    // No hides the dialog; the 100 ms wait lets anything it queued run before saves, reboots and
    // the bank are compared.
    emit dialog->noClicked();
    QVERIFY(!dialog->isVisible());
    QTest::qWait(100);
    QCOMPARE(unit.services().state().saves, saves);
    QCOMPARE(unit.rebootRequests(), reboots);
    QCOMPARE(unit.bank(0), bank);
}

void TestUpdate::unitLeavingFailsTheUpdate_data()
{
    QTest::addColumn<bool>("started");
    // The unit leaves after the first progress report, in the middle of the write.
    QTest::newRow("while it is written") << true;
    // The question gives way to the failure: its "Update" could no longer reach the unit.
    QTest::newRow("while the dialog asks") << false;
}

void TestUpdate::unitLeavingFailsTheUpdate()
{
    QFETCH(bool, started);
    DeckFamilyFixture f;
    VisibleDeckController* device = f.plug(DeckBench::bootableUnit());
    QVERIFY(device);
    QTRY_VERIFY_WITH_TIMEOUT(device->isConnected(), kWaitMs);
    QPointer<VisibleDeckController> guard(device);
    f.family->updateFirmware(device);
    FirmwareUpdateController* controller = f.family->firmwareUpdateController();
    FirmwareUpdateDialog* dialog = controller->dialog();
    QCOMPARE(dialog->state(), 0);
    QSignalSpy progress(device->deviceHandle().data(),
                        &DeviceFirmwareUpdater::firmwareUpdateProgress);
    if (started) {
        emit dialog->yesClicked();
        QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty(), 30000);
    }
    QVERIFY(Sim::UsbBus::instance().unplug(f.units[0]->id()));
    // Either way the dialog ends in state 3, the state headed "Update Failed!", with status 1,
    // close shown and yes hidden.
    QTRY_COMPARE_WITH_TIMEOUT(dialog->state(), 3, 30000);
    QCOMPARE(controller->lastStatus(), 1);
    QCOMPARE(dialog->headingLabel()->text(), QStringLiteral("Update Failed!"));
    QVERIFY(dialog->closeButton()->isVisibleTo(dialog));
    QVERIFY(!dialog->yesButton()->isVisibleTo(dialog));
    // The visible device goes; the controller outlives it and its buttons do nothing harmful.
    QTRY_VERIFY_WITH_TIMEOUT(!guard, 30000);
    QCOMPARE(dialog->state(), 3);
    // Both signals are sent after the device is gone: the dialog hides and keeps state 3.
    emit dialog->closeClicked();
    emit dialog->yesClicked();
    QVERIFY(!dialog->isVisible());
    QCOMPARE(dialog->state(), 3);
}

void TestUpdate::familyWaitsForARunningUpdate()
{
    // Held in a unique_ptr so it can be destroyed in the middle of the test.
    auto f = std::make_unique<DeckFamilyFixture>();
    VisibleDeckController* device = f->plug(DeckBench::bootableUnit());
    QVERIFY(device);
    QTRY_VERIFY_WITH_TIMEOUT(device->isConnected(), kWaitMs);
    auto* updater = static_cast<VisibleDeckControllerUSB*>(device)->firmwareUpdater();
    QSignalSpy progress(updater, &DeviceFirmwareUpdater::firmwareUpdateProgress);
    // Started directly on the updater, without the dialog.
    updater->start();
    QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty(), 30000);
    // Nothing is checked after the reset: the test passes if destroying the fixture returns while
    // this updater still reports it is updating.
    QVERIFY(updater->isUpdating());
    // The family, its devices and their threads go while the unit is being written.
    f.reset();
}

QTEST_MAIN(TestUpdate)
#include "tst_update.moc"
