/*
 * Checks what VisibleUSBKestrel reports for simulated recorder units and for a FakeKestrel whose
 * answers the test sets directly. The data-driven tests start a simulated unit of one generation
 * and wait until it exposes a device. They then wrap that device in a VisibleUSBKestrel and
 * compare its model number, names, firmware state, version text and pictures with the table rows.
 * The last test counts the fake's destructions to show that the visible device and the firmware
 * updater it hands out each keep the device alive until both have let go. Between tests, cleanup
 * resets the shared simulated bus.
 */
#include "fakekestrel.h"
#include "simunits.h"

#include "plugins/recorder/kestrelmodeltable.h"
#include "plugins/recorder/visibleusbkestrel.h"

#include <QtTest>

#include <memory>

using namespace CVN::DiskRecorder;

// How the gallery sees each simulated recorder, and the visible device's hold on its device.
class VisibleDeviceTest : public QObject
{
    Q_OBJECT
private slots:
    // Runs after every test function and every data row, so a unit plugged by one row is never
    // seen by the next.
    void cleanup() { Sim::UsbBus::instance().reset(); }

    void simulatedUnitsAsTheGallerySeesThem_data();
    void simulatedUnitsAsTheGallerySeesThem();
    void unitsWithOtherFirmwareNeedTheShippedOne_data();
    void unitsWithOtherFirmwareNeedTheShippedOne();
    void streamingVersionTextAsTheUnitReportsIt_data();
    void streamingVersionTextAsTheUnitReportsIt();
    void productIdDecidesTheModel_data();
    void productIdDecidesTheModel();
    void holdsOneReferenceAndHandsOutItsUpdater();
};

void VisibleDeviceTest::simulatedUnitsAsTheGallerySeesThem_data()
{
    QTest::addColumn<QString>("generation");
    QTest::addColumn<int>("productId");
    QTest::addColumn<quint32>("model");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("version");
    // Every row expects an empty version except the streaming generation, whose text comes with
    // the prefix "Version "; both streaming product ids map to the same model, 5.
    QTest::newRow("fx2 c34c") << "fx2" << 0xC34C << 0u << "Kestrel Pocket"
                              << "";
    QTest::newRow("fx2 c35a") << "fx2" << 0xC35A << 1u << "Kestrel Pocket 2"
                              << "";
    QTest::newRow("fx2 c3a3") << "fx2" << 0xC3A3 << 2u << "Kestrel Bench Max"
                              << "";
    QTest::newRow("fx2 c34d") << "fx2" << 0xC34D << 3u << "Kestrel Bench"
                              << "";
    QTest::newRow("xmega mailbox") << "mailbox" << 0xC3A6 << 4u << "Kestrel Bench UHD"
                                   << "";
    QTest::newRow("streaming c3e4") << "streaming" << 0xC3E4 << 5u << "Kestrel Bench Lite"
                                    << "Version 4.2.0";
    QTest::newRow("streaming be0f") << "streaming" << 0xBE0F << 5u << "Kestrel Bench Lite"
                                    << "Version 4.2.0";
}

// Each unit runs the firmware the plug-in ships: supported, current, named by its model.
void VisibleDeviceTest::simulatedUnitsAsTheGallerySeesThem()
{
    QFETCH(QString, generation);
    QFETCH(int, productId);
    QFETCH(quint32, model);
    QFETCH(QString, name);
    QFETCH(QString, version);
    // makeSimUnit chooses the simulated firmware generation from the string; the product id is
    // narrowed to the 16 bits a USB product id has.
    auto unit = makeSimUnit(generation, uint16_t(productId));
    QVERIFY(unit->start());
    // start only sets the unit going; QTRY_VERIFY keeps spinning the event loop until device() is
    // non-null or the default timeout runs out.
    QTRY_VERIFY(unit->device());

    // The second argument is nullptr here and in every construction in this file.
    VisibleUSBKestrel visible(unit->device(), nullptr);
    QCOMPARE(visible.model(), model);
    QCOMPARE(visible.productId, quint32(productId));
    QCOMPARE(visible.productName(), name);
    QCOMPARE(visible.displayName(), name);
    QCOMPARE(visible.familyName(), QStringLiteral("Kestrel"));
    QVERIFY(visible.isSupported());
    QVERIFY(!visible.needsFirmwareUpdate());
    QCOMPARE(visible.softwareVersion(), version);
    QVERIFY(visible.isConnected());
    QVERIFY(!visible.isUsbDevice());
    QVERIFY(!visible.isLegacy());
    // Paired with the !needsFirmwareUpdate check above: a unit that is already current is expected
    // to offer no available version text.
    QVERIFY(visible.availableVersion().isEmpty());
    // The model's pictures, the thumbnail drawn smaller than the picture.
    QVERIFY(!visible.productPixmap().isNull());
    QVERIFY(!visible.thumbnailPixmap().isNull());
    QVERIFY(visible.thumbnailPixmap().width() < visible.productPixmap().width());
    QVERIFY(!visible.launcherConnectionIcon().isNull());
    QVERIFY(!visible.cardConnectionIcon().isNull());
    // matchesDevice is checked against the same pointer the visible device was built from.
    QVERIFY(visible.matchesDevice(unit->device()));
}

void VisibleDeviceTest::unitsWithOtherFirmwareNeedTheShippedOne_data()
{
    QTest::addColumn<QString>("generation");
    QTest::newRow("fx2") << "fx2";
    QTest::newRow("xmega mailbox") << "mailbox";
    QTest::newRow("streaming") << "streaming";
}

void VisibleDeviceTest::unitsWithOtherFirmwareNeedTheShippedOne()
{
    QFETCH(QString, generation);
    // Held as the common SimUnit base, so the three branches can share the start and checks below;
    // std::move converts each specific unique_ptr into it.
    std::unique_ptr<SimUnit> unit;
    if (generation == "fx2") {
        auto fx2 = makeFx2Unit(0xC34D);
        // The firmware values are set before start, so the unit reports them from its first query;
        // the streaming branch instead gets checksums that differ from the shipped ones.
        fx2->model->setFirmware(0x2C, 0x1A6291BD);
        unit = std::move(fx2);
    } else if (generation == "mailbox") {
        auto mailbox = makeMailboxUnit();
        mailbox->model->setFirmware(0x10, 0x16327E56);
        unit = std::move(mailbox);
    } else {
        auto streaming = makeStreamingUnit();
        streaming->model->setChecksums(1, 2);
        unit = std::move(streaming);
    }
    QVERIFY(unit->start());
    QTRY_VERIFY(unit->device());

    VisibleUSBKestrel visible(unit->device(), nullptr);
    QVERIFY(visible.isSupported());
    // A unit counts as supported even while it needs an update.
    QVERIFY(visible.needsFirmwareUpdate());
    // The updater handle's own check is expected to reject the same unit.
    QVERIFY(!visible.deviceHandle()->checkDevice());
}

void VisibleDeviceTest::streamingVersionTextAsTheUnitReportsIt_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("short") << "5.1"
                           << "Version 5.1";
    // The reported text is cut short: of the 14 characters given, only the 10 of "1.2.3-rc4-"
    // reach the shown version.
    QTest::newRow("cut at the buffer") << "1.2.3-rc4-long"
                                       << "Version 1.2.3-rc4-";
    // No text gives an empty string, not a bare "Version ".
    QTest::newRow("none") << ""
                          << "";
}

void VisibleDeviceTest::streamingVersionTextAsTheUnitReportsIt()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    auto unit = makeStreamingUnit();
    // Only the text changes between rows; the two other values stay fixed.
    unit->model->setVersions(text.toStdString(), 0x1633975A, 0x11);
    QVERIFY(unit->start());
    QTRY_VERIFY(unit->device());
    VisibleUSBKestrel visible(unit->device(), nullptr);
    QCOMPARE(visible.softwareVersion(), shown);
}

void VisibleDeviceTest::productIdDecidesTheModel_data()
{
    QTest::addColumn<bool>("readable");
    QTest::addColumn<int>("productId");
    QTest::addColumn<quint32>("model");
    QTest::addColumn<QString>("name");
    // C367 is a product id other than the gallery's C3A3, yet it maps to the same model, 2.
    QTest::newRow("c367, the first bench max") << true << 0xC367 << 2u << "Kestrel Bench Max";
    // An id outside the table gets model 6 and the family name alone. An unreadable id also gets
    // model 6, but with an empty product name.
    QTest::newRow("not a recorder id") << true << 0x1234 << 6u << "Kestrel";
    QTest::newRow("id unreadable") << false << 0xC34C << 6u << "";
}

void VisibleDeviceTest::productIdDecidesTheModel()
{
    QFETCH(bool, readable);
    QFETCH(int, productId);
    QFETCH(quint32, model);
    QFETCH(QString, name);
    // The fake is reference counted and created with new. The test ends with release() rather than
    // delete, once the inner scope has destroyed everything that holds it.
    auto* fake = new FakeKestrel(uint16_t(productId));
    if (!readable)
        fake->productId = std::nullopt;
    {
        VisibleUSBKestrel visible(fake, nullptr);
        QCOMPARE(visible.model(), model);
        QCOMPARE(visible.productName(), name);
        // Only a model of the table has pictures.
        QCOMPARE(visible.productPixmap().isNull(), model == 6u);
        QCOMPARE(visible.thumbnailPixmap().isNull(), model == 6u);
        // A unit whose firmware cannot be judged is offered the shipped one.
        fake->firmwareCurrent = false;
        QVERIFY(visible.needsFirmwareUpdate());
        QCOMPARE(visible.softwareVersion(), QString());
        // The connection has no parent, so the unique_ptr owns it and deletes it at the end of the
        // scope.
        std::unique_ptr<KestrelUSBConnection> connection(visible.createConnection());
        QCOMPARE(connection->model(), model);
        QVERIFY(!connection->parent());
    }
    fake->release();
}

void VisibleDeviceTest::holdsOneReferenceAndHandsOutItsUpdater()
{
    // The fake adds one to this counter when it is destroyed; the comparisons below read it.
    std::atomic<int> destroyed{0};
    auto* fake = new FakeKestrel(0xC34D);
    fake->destroyed = &destroyed;
    auto visible = std::make_unique<VisibleUSBKestrel>(fake, nullptr);
    QVERIFY(visible->matchesDevice(fake));
    QVERIFY(!visible->matchesDevice(nullptr));
    QCOMPARE(visible->device(), static_cast<IKestrel*>(fake));

    // Each call to deviceHandle returns the same shared updater, as the next comparison checks.
    QSharedPointer<DeviceFirmwareUpdater> handle = visible->deviceHandle();
    QVERIFY(handle);
    QCOMPARE(visible->deviceHandle(), handle);
    auto* updater = qobject_cast<VisibleUSBKestrelFirmwareUpdater*>(handle.data());
    QVERIFY(updater);
    QCOMPARE(updater->updater().device(), static_cast<IKestrel*>(fake));

    // The creator's reference goes; the visible device and its updater still hold the unit.
    fake->release();
    QCOMPARE(destroyed.load(), 0);
    visible.reset();
    QCOMPARE(destroyed.load(), 0);
    // The last holder of the updater lets go: the updater goes later, and the unit with it.
    handle.reset();
    // QTRY_COMPARE spins the event loop so the deferred deletion can run. The count must reach
    // exactly 1: the creator's, the visible device's and the updater's references end in a single
    // destruction.
    QTRY_COMPARE(destroyed.load(), 1);
}

// QTEST_MAIN rather than the guiless form, because the pixmaps checked above need a GUI
// application.
QTEST_MAIN(VisibleDeviceTest)
#include "tst_visibledevice.moc"
