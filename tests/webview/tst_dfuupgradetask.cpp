/*
 * Tests getFirmware's package lookup and DfuUpgradeTask's USB update against a simulated
 * NovaRecorder on the simulated bus. Each test writes packages into a temporary resources folder
 * with FirmwareFolder and builds the recorder with options and faults. It lets a
 * UsbConnectionManager find the recorder through UsbSide, then runs a task and collects its status
 * and progress reports. Success requires one status of 0, checkDevice true, and the recorder out
 * of its boot loader with the image installed. The fault tables cover each step at which the
 * update can fail. The last two tests destroy a running task to see what it finishes and what it
 * cuts short.
 */
#include "firmwarefolder.h"
#include "groupingfamily.h"
#include "novabench.h"
#include "plugins/webview/dfuupgradetask.h"
#include "plugins/webview/getfirmware.h"
#include "plugins/webview/usbconnectionmanager.h"
#include "plugins/webview/usbpotentialdevice.h"

#include <QElapsedTimer>
#include <QtTest>

#include <memory>
#include <optional>
#include <vector>

namespace {

// Upper bound for finding the recorder and for a task's single result.
constexpr int kWaitMs = 15000;
constexpr uint16_t kProductId = 0xBE1D;

// What the recorder reports once it runs what was downloaded: the build the package carries.
Sim::NovaRecorder::Options carrying(Sim::NovaRecorder::Options options = {})
{
    // shortTable copies this same product record, so the build reported after the install matches
    // the one the manager's table holds.
    options.valuesAfterInstall["BuildId"] =
        supportedProducts().at(kProductId).firmwareBuild.toUpper().toStdString();
    return options;
}

// The Alder record with short waits, so a recorder that never comes back fails quickly.
ProductTable shortTable(int64_t arrivalSeconds = 2, int64_t installSeconds = 2)
{
    ProductTable table;
    ProductRecord record = supportedProducts().at(kProductId);
    // Only the two waits are shortened; the rest of the record stays as supportedProducts has it.
    record.arrivalTimeoutSeconds = arrivalSeconds;
    record.installSeconds = installSeconds;
    table[kProductId] = record;
    return table;
}

std::shared_ptr<UsbConnectionManager> usbManager(GroupingFamily* family, ProductTable table)
{
    // The factory turns each bus device the manager accepts into a UsbPotentialDevice that shares
    // this manager.
    return std::make_shared<UsbConnectionManager>(
        family, std::move(table), nullptr, nullptr,
        [](std::shared_ptr<UsbConnectionManager> manager, CVN::USB::IUSBDevice* device) {
            return UsbPotentialDevice::create<UsbPotentialDevice>(manager, device);
        },
        nullptr);
}

// The plug-in's USB side once it has found the simulated recorder on the bus.
struct UsbSide
{
    explicit UsbSide(ProductTable table)
        : manager(usbManager(&family, std::move(table)))
    {
        manager->start();
        // found stays false if the recorder is not added within kWaitMs; tests check it before
        // they go on.
        found = QTest::qWaitFor([this] { return family.added == 1; }, kWaitMs);
    }
    std::shared_ptr<UsbPotentialDevice> device() const
    {
        return manager->findByUniqueId("nv1234abcd");
    }

    GroupingFamily family;
    std::shared_ptr<UsbConnectionManager> manager;
    bool found = false;
};

// Collects the task's reports on the test's thread, as a dialog would get them.
struct Reports : QObject
{
    explicit Reports(DeviceFirmwareUpdater* task)
    {
        // Connected with this as context, so the lambdas run on the test thread through the event
        // loop that qWaitFor keeps turning.
        connect(task, &DeviceFirmwareUpdater::firmwareUpdated, this,
                [this](int status) { statuses.push_back(status); });
        connect(task, &DeviceFirmwareUpdater::firmwareUpdateProgress, this,
                [this](int percent) { progress.push_back(percent); });
    }
    // Starts the task and waits for its one result.
    bool run(DeviceFirmwareUpdater* task)
    {
        task->start();
        // True only if a status arrived within kWaitMs and it is the only one at that moment.
        return QTest::qWaitFor([this] { return !statuses.empty(); }, kWaitMs) &&
               statuses.size() == 1;
    }
    std::vector<int> statuses;
    std::vector<int> progress;
};

// Pulls the recorder off the bus once the first block went down.
class UnpluggingTask : public DfuUpgradeTask
{
public:
    UnpluggingTask(const std::shared_ptr<UsbConnectionManager>& manager,
                   std::shared_ptr<UsbPotentialDevice> device, Sim::DeviceId id)
        : DfuUpgradeTask(manager, std::move(device))
        , m_id(id)
    {
    }

protected:
    void download(DFUInterface& dfu, const QString& fileName, uint16_t productId,
                  const DownloadProgress& progress) override
    {
        // Wraps the progress callback: the first report unplugs the recorder, and every report is
        // still passed on.
        DfuUpgradeTask::download(dfu, fileName, productId, [&](uint64_t sent, uint64_t total) {
            // m_unplugged limits the unplug to one, although progress is reported for each block.
            if (!m_unplugged) {
                m_unplugged = true;
                Sim::UsbBus::instance().unplug(m_id);
            }
            progress(sent, total);
        });
    }

private:
    Sim::DeviceId m_id;
    bool m_unplugged = false;
};

} // namespace

class TestDfuUpgradeTask : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void getFirmwareReadsTheProductsEntry();
    void getFirmwareFailures_data();
    void getFirmwareFailures();
    void getFirmwareSelectsTheVariant_data();
    void getFirmwareSelectsTheVariant();
    void updatesInBlocksOfTheTransferSize_data();
    void updatesInBlocksOfTheTransferSize();
    void failsAtEachStep_data();
    void failsAtEachStep();
    void successNeedsTheCarriedBuild_data();
    void successNeedsTheCarriedBuild();
    void unplugDuringDownloadFails();
    void destroyedDuringWaitEndsPromptly();
    void destroyedDuringDownloadLetsItEnd();
};

void TestDfuUpgradeTask::getFirmwareReadsTheProductsEntry()
{
    FirmwareFolder folder;
    const QByteArray image = FirmwareFolder::pattern(5000);
    QVERIFY(folder.write("data-be1d.bin", kProductId, image));
    // 5000 pattern bytes come back unchanged from the package written for 0xBE1D.
    QCOMPARE(getFirmware("data-be1d.bin", kProductId), image);
}

void TestDfuUpgradeTask::getFirmwareFailures_data()
{
    // Every row writes data-be1d.bin for 0xBE1D and other.bin for 0xBE76 only; fileName picks
    // which one getFirmware reads.
    QTest::addColumn<int>("imageSize");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("message");
    QTest::newRow("no entry for the product") << 100 << "other.bin"
                                              << "GetFirmware: No resources found.";
    // missing.bin is never written.
    QTest::newRow("no file") << 100 << "missing.bin"
                             << "GetFirmware: Unable to unpack resource. Error code: 3";
    // The package reader refuses a package without bytes before any payload is handed out.
    QTest::newRow("empty payload") << 0 << "data-be1d.bin"
                                   << "GetFirmware: Unable to unpack resource. Error code: 7";
}

void TestDfuUpgradeTask::getFirmwareFailures()
{
    QFETCH(int, imageSize);
    QFETCH(QString, fileName);
    QFETCH(QString, message);
    FirmwareFolder folder;
    QVERIFY(folder.write("data-be1d.bin", kProductId, FirmwareFolder::pattern(imageSize)));
    QVERIFY(folder.write("other.bin", 0xBE76, FirmwareFolder::pattern(100)));
    try {
        getFirmware(fileName, kProductId);
        // Reached only if getFirmware returned instead of throwing.
        QFAIL("no error");
    } catch (const std::runtime_error& error) {
        QCOMPARE(QString(error.what()), message);
    }
}

void TestDfuUpgradeTask::getFirmwareSelectsTheVariant_data()
{
    QTest::addColumn<std::optional<uint8_t>>("variant");
    QTest::addColumn<int>("image");
    QTest::addColumn<QString>("message");
    // image is the index of the expected payload among the written images, or -1 when an error is
    // expected.
    QTest::newRow("no variant: the first entry") << std::optional<uint8_t>() << 0 << QString();
    // Variant 2 has two entries, of 400 and 500 bytes; the first, index 1, is chosen.
    QTest::newRow("the first of its variant") << std::optional<uint8_t>(2) << 1 << QString();
    QTest::newRow("variant 0") << std::optional<uint8_t>(0) << 0 << QString();
    QTest::newRow("no entry of the variant")
        << std::optional<uint8_t>(200) << -1
        << QStringLiteral("GetFirmware: No firmware with resource id 200");
}

// Entries of one product told apart by their variant (target) byte.
void TestDfuUpgradeTask::getFirmwareSelectsTheVariant()
{
    QFETCH(std::optional<uint8_t>, variant);
    QFETCH(int, image);
    QFETCH(QString, message);
    FirmwareFolder folder;
    const QList<QByteArray> images{FirmwareFolder::pattern(300), FirmwareFolder::pattern(400),
                                   FirmwareFolder::pattern(500)};
    // Targets 0, 2, 2 in file order, so file order decides between the two variant-2 entries.
    QVERIFY(folder.write("data-be1d.bin", kProductId,
                         {{0, images[0]}, {2, images[1]}, {2, images[2]}}));
    try {
        const QByteArray payload = getFirmware("data-be1d.bin", kProductId, variant);
        // Fails when a payload came back for a row that expects an error.
        QVERIFY2(image >= 0, "no error");
        QCOMPARE(payload, images.at(image));
    } catch (const std::runtime_error& error) {
        QCOMPARE(QString(error.what()), message);
        QCOMPARE(image, -1);
    }
}

void TestDfuUpgradeTask::updatesInBlocksOfTheTransferSize_data()
{
    QTest::addColumn<bool>("bootloader");
    QTest::addColumn<bool>("manifestEndsIdle");
    QTest::addColumn<int>("size");
    QTest::addColumn<std::vector<uint32_t>>("blocks");
    QTest::newRow("from the application")
        << false << false << 10000 << std::vector<uint32_t>{4096, 4096, 1808};
    QTest::newRow("already in the boot loader")
        << true << false << 8192 << std::vector<uint32_t>{4096, 4096};
    // Installed, but the image runs only once the loader is reset.
    QTest::newRow("loader back in dfuIDLE after its manifestation")
        << true << true << 8192 << std::vector<uint32_t>{4096, 4096};
}

void TestDfuUpgradeTask::updatesInBlocksOfTheTransferSize()
{
    QFETCH(bool, bootloader);
    QFETCH(bool, manifestEndsIdle);
    QFETCH(int, size);
    QFETCH(std::vector<uint32_t>, blocks);
    FirmwareFolder folder;
    const QByteArray image = FirmwareFolder::pattern(size);
    QVERIFY(folder.write("data-be1d.bin", kProductId, image));
    Sim::NovaRecorder::Options options;
    options.bootloader = bootloader;
    auto recorder = std::make_shared<Sim::NovaRecorder>(carrying(options));
    Sim::NovaRecorder::Faults faults;
    faults.dfu.manifestEndsIdle = manifestEndsIdle;
    recorder->setFaults(faults);
    NovaBench bench(recorder);
    // Arrival wait of 5 s and install wait of 10 s.
    UsbSide usb(shortTable(5, 10));
    QVERIFY(usb.found);

    auto task = std::make_unique<DfuUpgradeTask>(usb.manager, usb.device());
    Reports reports(task.get());
    QVERIFY(reports.run(task.get()));
    QCOMPARE(reports.statuses.front(), 0);
    QVERIFY(task->checkDevice());
    QCOMPARE(bench.recorder().dfu().blockSizes(), blocks);
    const auto installed = bench.recorder().dfu().installedImage();
    // The installed bytes must equal the whole packaged image.
    QVERIFY(QByteArray(reinterpret_cast<const char*>(installed.data()),
                       qsizetype(installed.size())) == image);
    QVERIFY(!bench.recorder().isBootloader());
    // Busy while the unit changes into its loader, then the download's half, then done.
    const bool sawBusy =
        std::find(reports.progress.begin(), reports.progress.end(), -1) != reports.progress.end();
    // -1 appears only when the task first had to move the unit from its application into the
    // loader.
    QCOMPARE(sawBusy, !bootloader);
    QVERIFY(std::find(reports.progress.begin(), reports.progress.end(), 50) !=
            reports.progress.end());
    // On success the last report is 100; the failing tests check that it never is.
    QCOMPARE(reports.progress.back(), 100);
}

void TestDfuUpgradeTask::failsAtEachStep_data()
{
    QTest::addColumn<bool>("bootloader");
    QTest::addColumn<bool>("neverComesBack");
    QTest::addColumn<bool>("packageMissing");
    QTest::addColumn<int>("errorAtBlock");
    QTest::addColumn<int>("installs");
    // Never back from the detach; never back after the download; no package; a block fails.
    QTest::newRow("gone after detach") << false << true << false << -1 << 0;
    // The download and the install happen, but the unit never comes back.
    QTest::newRow("gone after download") << true << true << false << -1 << 1;
    QTest::newRow("package missing") << true << false << true << -1 << 0;
    // The recorder refuses block 1, and nothing is installed.
    QTest::newRow("block refused") << true << false << false << 1 << 0;
}

void TestDfuUpgradeTask::failsAtEachStep()
{
    QFETCH(bool, bootloader);
    QFETCH(bool, neverComesBack);
    QFETCH(bool, packageMissing);
    QFETCH(int, errorAtBlock);
    QFETCH(int, installs);
    FirmwareFolder folder;
    if (!packageMissing)
        QVERIFY(folder.write("data-be1d.bin", kProductId, FirmwareFolder::pattern(9000)));
    Sim::NovaRecorder::Options options;
    options.bootloader = bootloader;
    // Built without carrying: each row fails at a step that does not depend on the reported build.
    auto recorder = std::make_shared<Sim::NovaRecorder>(options);
    Sim::NovaRecorder::Faults faults;
    faults.neverComesBack = neverComesBack;
    faults.dfu.errorAtBlock = errorAtBlock;
    recorder->setFaults(faults);
    NovaBench bench(recorder);
    // Waits of 1 s make the rows that wait for an absent unit fail fast.
    UsbSide usb(shortTable(1, 1));
    QVERIFY(usb.found);

    auto task = std::make_unique<DfuUpgradeTask>(usb.manager, usb.device());
    Reports reports(task.get());
    QVERIFY(reports.run(task.get()));
    QCOMPARE(reports.statuses.front(), 1);
    QVERIFY(!task->checkDevice());
    // installs shows how far each row got before it failed.
    QCOMPARE(recorder->dfu().installs(), installs);
    // An empty progress list is allowed for rows that fail before any report.
    QVERIFY(reports.progress.empty() || reports.progress.back() != 100);
}

void TestDfuUpgradeTask::successNeedsTheCarriedBuild_data()
{
    QTest::addColumn<bool>("powerCut");
    QTest::addColumn<QString>("buildAfterInstall");
    QTest::addColumn<int>("installs");
    // The empty block that starts the manifestation is lost with the power: the unit comes
    // back in its application running what it ran before.
    QTest::newRow("power cut before the manifestation") << true << "8A4C1F02" << 0;
    // Back in its application, but not with the image the package carries.
    QTest::newRow("back on another build") << false << "0B0B0B0B" << 1;
}

void TestDfuUpgradeTask::successNeedsTheCarriedBuild()
{
    QFETCH(bool, powerCut);
    QFETCH(QString, buildAfterInstall);
    QFETCH(int, installs);
    FirmwareFolder folder;
    QVERIFY(folder.write("data-be1d.bin", kProductId, FirmwareFolder::pattern(9000)));
    Sim::NovaRecorder::Options options;
    options.bootloader = true;
    // The build reported after the install comes from the row, not from the product table as in
    // carrying.
    options.valuesAfterInstall["BuildId"] = buildAfterInstall.toStdString();
    auto recorder = std::make_shared<Sim::NovaRecorder>(options);
    Sim::NovaRecorder::Faults faults;
    faults.dfu.powerCutAtFinalBlock = powerCut;
    recorder->setFaults(faults);
    NovaBench bench(recorder);
    UsbSide usb(shortTable(5, 10));
    QVERIFY(usb.found);

    auto task = std::make_unique<DfuUpgradeTask>(usb.manager, usb.device());
    Reports reports(task.get());
    QVERIFY(reports.run(task.get()));
    // Both rows fail.
    QCOMPARE(reports.statuses.front(), 1);
    QVERIFY(!task->checkDevice());
    QCOMPARE(recorder->dfu().installs(), installs);
    // The unit is back in its application all the same: that alone is no success.
    QTRY_VERIFY_WITH_TIMEOUT(!recorder->isBootloader(), kWaitMs);
    QVERIFY(reports.progress.empty() || reports.progress.back() != 100);
}

void TestDfuUpgradeTask::unplugDuringDownloadFails()
{
    FirmwareFolder folder;
    QVERIFY(folder.write("data-be1d.bin", kProductId, FirmwareFolder::pattern(20000)));
    Sim::NovaRecorder::Options options;
    options.bootloader = true;
    NovaBench bench(options);
    UsbSide usb(shortTable(1, 1));
    QVERIFY(usb.found);

    // UnpluggingTask pulls the recorder off the bus, by bench.id(), after the first block.
    auto task = std::make_unique<UnpluggingTask>(usb.manager, usb.device(), bench.id());
    Reports reports(task.get());
    QVERIFY(reports.run(task.get()));
    QCOMPARE(reports.statuses.front(), 1);
    // Nothing is installed when the unit leaves mid-download.
    QCOMPARE(bench.recorder().dfu().installs(), 0);
}

void TestDfuUpgradeTask::destroyedDuringWaitEndsPromptly()
{
    FirmwareFolder folder;
    QVERIFY(folder.write("data-be1d.bin", kProductId, FirmwareFolder::pattern(1000)));
    NovaBench bench;
    // 600-second waits: the task waits for ten minutes for the absent unit unless its destruction
    // cuts that short.
    UsbSide usb(shortTable(600, 600));
    QVERIFY(usb.found);
    const auto device = usb.device();
    // Unplugged before the task exists, so the task starts on a device that is already gone.
    QVERIFY(Sim::UsbBus::instance().unplug(bench.id()));
    // The unit has left: the task waits for it for ten minutes.
    QTRY_COMPARE_WITH_TIMEOUT(usb.family.removed, 1, kWaitMs);
    auto task = std::make_unique<DfuUpgradeTask>(usb.manager, device);
    std::vector<int> statuses;
    connect(
        task.get(), &DeviceFirmwareUpdater::firmwareUpdated, task.get(),
        [&statuses](int status) { statuses.push_back(status); }, Qt::DirectConnection);
    task->start();
    // Gives the task time to reach its wait for the unit.
    QTest::qWait(300);
    QElapsedTimer clock;
    clock.start();
    // The destruction is what is timed: it must stop the wait, not sit it out.
    task.reset();
    // Far below the wait; a worker that ignored the flag would block here for minutes.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(statuses, std::vector<int>{1});
}

void TestDfuUpgradeTask::destroyedDuringDownloadLetsItEnd()
{
    FirmwareFolder folder;
    // 10240 bytes at a transfer size of 256 make 40 blocks.
    const QByteArray image = FirmwareFolder::pattern(40 * 256);
    QVERIFY(folder.write("data-be1d.bin", kProductId, image));
    Sim::NovaRecorder::Options options;
    options.bootloader = true;
    options.dfu.transferSize = 256;
    auto recorder = std::make_shared<Sim::NovaRecorder>(carrying(options));
    // Each block keeps the unit busy for a while: the download is still under way when the
    // task goes.
    Sim::NovaRecorder::Faults faults;
    faults.dfu.busyPolls = 5;
    faults.dfu.pollTimeoutMs = 10;
    recorder->setFaults(faults);
    NovaBench bench(recorder);
    UsbSide usb(shortTable(600, 600));
    QVERIFY(usb.found);

    auto task = std::make_unique<DfuUpgradeTask>(usb.manager, usb.device());
    std::vector<int> statuses;
    connect(
        task.get(), &DeviceFirmwareUpdater::firmwareUpdated, task.get(),
        [&statuses](int status) { statuses.push_back(status); }, Qt::DirectConnection);
    task->start();
    // Waits for the first block, so the destruction comes mid-download.
    QTRY_VERIFY_WITH_TIMEOUT(!recorder->dfu().blockSizes().empty(), kWaitMs);
    // reset returns only after the remaining blocks and the manifestation finish, which the checks
    // right below rely on.
    task.reset();
    // Every block went down and the unit manifested: it was not left holding half an image.
    QCOMPARE(recorder->dfu().blockSizes().size(), size_t(40));
    // Exactly one install of the full image.
    QCOMPARE(recorder->dfu().installs(), 1);
    QVERIFY(recorder->dfu().installedImage() == std::vector<uint8_t>(image.begin(), image.end()));
    // The wait for the unit's return that follows is not waited out.
    QCOMPARE(statuses, std::vector<int>{1});
}

QTEST_MAIN(TestDfuUpgradeTask)
#include "tst_dfuupgradetask.moc"
