/*
 * Checks how a visible device combines the potential devices that reach one product. The one with
 * the lowest priority value becomes primary and supplies the name, version and connection kind;
 * when it is detached, the next device in attach order takes over; with none left, neutral
 * defaults apply. Support and update need come from the device's revision and build compared with
 * the supported product table, and pictures are decoded once and shared between devices of the
 * same product. FakeDevice gives fixed answers, and each test gets a fresh TableManager.
 */
#include "framework/connectionbadge.h"
#include "framework/contract/family.h"
#include "plugins/webview/connectionmanager.h"
#include "plugins/webview/novavisibledevice.h"
#include "plugins/webview/potentialdevice.h"
#include "tablemanager.h"

#include <QIcon>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Always reports product 0xBE1D. USB reports release 8.4, is not legacy and has priority 10; any
// other kind reports 8.3, is legacy and has priority 20.
struct FakeDevice : PotentialDevice
{
    FakeDevice(const std::shared_ptr<ConnectionManager>& manager, int type, QString name,
               uint16_t hardwareRevision = 0x100, QString build = "8a4c1f02")
        : PotentialDevice(manager)
        , type(type)
        , deviceName(std::move(name))
        , revision(hardwareRevision)
        , build(std::move(build))
    {
    }
    uint16_t productId() override { return 0xBE1D; }
    uint16_t hardwareRevision() override { return revision; }
    QString uniqueId() override { return "id1"; }
    QString name() override { return deviceName; }
    QString firmwareBuild() override { return build; }
    QString releaseVersion() override { return type == kUsb ? "8.4" : "8.3"; }
    int connectionType() override { return type; }
    void requestResolve() override {}
    bool allowsFirmwareUpdate() override { return true; }
    bool isLegacy() override { return type != kUsb; }
    uint16_t priority() override { return type == kUsb ? 10 : 20; }

    int type;
    QString deviceName;
    uint16_t revision;
    QString build;
};

} // namespace

class TestNovaVisibleDevice : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A fresh manager for each test, so no test sees another's devices.
    void init() { m_manager = std::make_shared<TableManager>(); }

    void usbTakesOverFromNetwork();
    void equalPriorityKeepsPrimary();
    void detachingPrimaryFallsBackInListOrder();
    void updateSupportByMaskedRevision_data();
    void updateSupportByMaskedRevision();
    void withoutManagerNoRecord();
    void picturesDecodedOnce_data();
    void picturesDecodedOnce();

private:
    std::shared_ptr<TableManager> m_manager;
};

// With only the network device, the available version is 8.4 while that device's own release is
// 8.3. Attaching USB (priority 10 against 20) makes it primary and emits one family change and one
// list change.
void TestNovaVisibleDevice::usbTakesOverFromNetwork()
{
    Family family(nullptr);
    const auto network = std::make_shared<FakeDevice>(m_manager, PotentialDevice::kEthernet, "Net");
    NovaVisibleDevice visible(&family, network);
    QCOMPARE(visible.productName(), QString("Kestrel Alder One"));
    QCOMPARE(visible.availableVersion(), QString("8.4"));
    QVERIFY(!visible.isUsbDevice());
    QVERIFY(visible.isLegacy());

    QSignalSpy changed(&family, &Family::deviceInfoChanged);
    QSignalSpy listChanged(&visible, &NovaVisibleDevice::potentialDeviceListChanged);
    const auto usb = std::make_shared<FakeDevice>(m_manager, PotentialDevice::kUsb, "Usb");
    visible.attachPotentialDevice(usb);
    QCOMPARE(visible.primary(), std::shared_ptr<PotentialDevice>(usb));
    QVERIFY(visible.isUsbDevice());
    QVERIFY(!visible.isLegacy());
    QCOMPARE(visible.displayName(), QString("Usb"));
    QCOMPARE(visible.softwareVersion(), QString("8.4"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(listChanged.count(), 1);
}

// Both have priority 20, so the device attached first stays primary.
void TestNovaVisibleDevice::equalPriorityKeepsPrimary()
{
    const auto first = std::make_shared<FakeDevice>(m_manager, PotentialDevice::kEthernet, "A");
    const auto second = std::make_shared<FakeDevice>(m_manager, PotentialDevice::kEthernet, "B");
    NovaVisibleDevice visible(nullptr, first);
    visible.attachPotentialDevice(second);
    QCOMPARE(visible.primary(), std::shared_ptr<PotentialDevice>(first));
    QCOMPARE(visible.displayName(), QString("A"));
}

// After USB is detached, A, attached before B, becomes primary again. With no devices left the
// version reads 0.0, nothing is supported or in need of an update, no connected device is made and
// there is no icon.
void TestNovaVisibleDevice::detachingPrimaryFallsBackInListOrder()
{
    const auto usb = std::make_shared<FakeDevice>(m_manager, PotentialDevice::kUsb, "Usb");
    const auto netA = std::make_shared<FakeDevice>(m_manager, PotentialDevice::kEthernet, "A");
    const auto netB = std::make_shared<FakeDevice>(m_manager, PotentialDevice::kEthernet, "B");
    NovaVisibleDevice visible(nullptr, netA);
    visible.attachPotentialDevice(usb);
    visible.attachPotentialDevice(netB);
    visible.detachPotentialDevice(usb.get());
    QCOMPARE(visible.primary(), std::shared_ptr<PotentialDevice>(netA));
    QCOMPARE(visible.displayName(), QString("A"));
    visible.detachPotentialDevice(netA.get());
    visible.detachPotentialDevice(netB.get());
    QVERIFY(!visible.primary());
    QCOMPARE(visible.softwareVersion(), QString("0.0"));
    QVERIFY(!visible.isSupported());
    QVERIFY(!visible.needsFirmwareUpdate());
    QVERIFY(!visible.createConnectedDevice());
    QVERIFY(visible.cardConnectionIcon().isNull());
}

// 0x1A3 and 0x0FF are supported like 0x100, so any other build needs an update; 0x200 is neither
// supported nor updated; the table's own build needs no update.
void TestNovaVisibleDevice::updateSupportByMaskedRevision_data()
{
    QTest::addColumn<int>("revision");
    QTest::addColumn<QString>("build");
    QTest::addColumn<bool>("supported");
    QTest::addColumn<bool>("needsUpdate");
    const QString current = supportedProducts().at(0xBE1D).firmwareBuild;
    QTest::newRow("same revision, other build") << 0x100 << "00000001" << true << true;
    QTest::newRow("minor revision masked off") << 0x1A3 << "00000001" << true << true;
    QTest::newRow("older revision") << 0x0FF << "00000001" << true << true;
    QTest::newRow("newer hardware") << 0x200 << "00000001" << false << false;
    QTest::newRow("current build") << 0x100 << current << true << false;
}

void TestNovaVisibleDevice::updateSupportByMaskedRevision()
{
    QFETCH(int, revision);
    QFETCH(QString, build);
    const auto usb = std::make_shared<FakeDevice>(m_manager, PotentialDevice::kUsb, "Usb",
                                                  uint16_t(revision), build);
    NovaVisibleDevice visible(nullptr, usb);
    QTEST(visible.isSupported(), "supported");
    QTEST(visible.needsFirmwareUpdate(), "needsUpdate");
}

// Without a manager there is no product record: an empty name, version 0.0, no support and no
// handle.
void TestNovaVisibleDevice::withoutManagerNoRecord()
{
    const auto orphan = std::make_shared<FakeDevice>(nullptr, PotentialDevice::kUsb, "Usb");
    NovaVisibleDevice visible(nullptr, orphan);
    QCOMPARE(visible.productName(), QString());
    QCOMPARE(visible.availableVersion(), QString("0.0"));
    QVERIFY(!visible.isSupported());
    QVERIFY(!visible.deviceHandle());
}

// which picks the accessor in pictureOf; path is the resource it should render.
void TestNovaVisibleDevice::picturesDecodedOnce_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("path");
    const ProductRecord& alder = supportedProducts().at(0xBE1D);
    QTest::newRow("picture") << 0 << alder.image;
    QTest::newRow("thumbnail") << 1 << alder.thumbnail;
    QTest::newRow("card badge") << 2 << cardConnectionIconPath(ConnectionBadge::Network);
    QTest::newRow("launcher badge") << 3 << launcherConnectionIconPath(ConnectionBadge::Network);
}

void TestNovaVisibleDevice::picturesDecodedOnce()
{
    QFETCH(int, which);
    QFETCH(QString, path);
    // Case 3, the launcher badge, is handled by default.
    const auto pictureOf = [which](NovaVisibleDevice& device) {
        switch (which) {
        case 0:
            return device.productPixmap();
        case 1:
            return device.thumbnailPixmap();
        case 2:
            return device.cardConnectionIcon();
        default:
            return device.launcherConnectionIcon();
        }
    };
    NovaVisibleDevice first(
        nullptr, std::make_shared<FakeDevice>(m_manager, PotentialDevice::kEthernet, "A"));
    NovaVisibleDevice second(
        nullptr, std::make_shared<FakeDevice>(m_manager, PotentialDevice::kEthernet, "B"));
    // The first use, which decodes the picture.
    const QPixmap shown = pictureOf(first);

    // As a Qt icon of the resource renders it at the first size it offers.
    const QIcon icon(path);
    QVERIFY(!icon.availableSizes().isEmpty());
    const QPixmap expected = icon.pixmap(icon.availableSizes().first());
    QCOMPARE(shown.size(), expected.size());
    QCOMPARE(shown.devicePixelRatio(), expected.devicePixelRatio());
    // Both are converted to ARGB32, so only the pixels are compared, not the storage format.
    QCOMPARE(shown.toImage().convertToFormat(QImage::Format_ARGB32),
             expected.toImage().convertToFormat(QImage::Format_ARGB32));

    // Another use, and another card of the same product, get that pixmap, not a fresh decode.
    QCOMPARE(pictureOf(first).cacheKey(), shown.cacheKey());
    QCOMPARE(pictureOf(second).cacheKey(), shown.cacheKey());
}

QTEST_MAIN(TestNovaVisibleDevice)
#include "tst_novavisibledevice.moc"
