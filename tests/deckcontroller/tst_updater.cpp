/*
 * Exercises VisibleDeckControllerFirmwareUpdater and FirmwareCatalogue against packages written
 * into a fresh temporary resources directory for each test, and against DeckBench units whose
 * writes and requests can be inspected. writePackage turns a list of Entry values into a package
 * file for product 0xBE32, and runUpdate starts an update and waits for its end signal. The checks
 * compare the unit's targets and banks, its request counts by code and the percentages reported
 * along the way. init and cleanup drop the cached catalogues, so each test reads only the package
 * it wrote.
 */
#include "deckbench.h"

#include "firmwarepackagewriter.h"
#include "plugins/deckcontroller/firmwarecatalogue.h"
#include "plugins/deckcontroller/visibledeckcontrollerfirmwareupdater.h"
#include "plugins/shared/firmwarefilelocator.h"
#include "sim/deckcontroller/zynqbootimage.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// One entry of a test package: its bytes, where they go and how they are carried.
struct Entry
{
    Entry(std::vector<uint8_t> payload, uint8_t target, uint32_t address = 0, uint8_t flags = 1)
        : payload(std::move(payload))
        , target(target)
        , address(address)
        , flags(flags)
    {
    }
    std::vector<uint8_t> payload;
    uint8_t target; // the plug-in's target: descriptor byte 8
    uint32_t address;
    uint8_t flags; // bit 1 alone: an entry that is carried but not written
    // Bytes stored as the compressed payload in place of what the writer would produce; when set,
    // compression is marked too.
    std::optional<std::vector<uint8_t>> stored;
    bool zlib = false; // the payload compressed by the writer
};

// Bytes that vary by position: byte i is i*31+seed modulo 256, so seed 1 gives 1, 32, 63, 94.
std::vector<uint8_t> pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 31 + seed);
    return bytes;
}

const std::vector<uint8_t>& image()
{
    // Made once and shared by every test that writes a bank image.
    static const std::vector<uint8_t> bytes = Sim::ZynqBootImage::make(0x30000, 21);
    return bytes;
}

// The first argument, the percent, of each emission the spy recorded, in order.
QList<int> percents(const QSignalSpy& spy)
{
    QList<int> out;
    for (const QList<QVariant>& args : spy)
        out << args.at(0).toInt();
    return out;
}

} // namespace

class TestUpdater : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void updateWritesEveryEntry();
    void damagedPackageFailsBeforeUpdateMode_data();
    void damagedPackageFailsBeforeUpdateMode();
    void failedWriteLeavesUpdateMode();
    void onlySkippedEntriesStillBracketTheUpdate();
    void everyRunReportsFromZero();
    void startWhileRunningStartsNothing();
    void twoUnitsUpdatedAtOnce();
    void progressShownAsPercent();
    void firmwareCurrentIsTheDevicesAnswer();
    void catalogueOfTheProduct();
    void catalogueOfMissingFileIsNotKept();

private:
    void writePackage(const std::vector<Entry>& entries, bool flipLastByte = false);
    // Runs one update to its end; the status it reported.
    int runUpdate(VisibleDeckControllerFirmwareUpdater& updater, QSignalSpy* progress = nullptr);

    // Fresh for each test; its path is the locator's resources directory until cleanup.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestUpdater::init()
{
    // Drops catalogues cached from an earlier test's package.
    FirmwareCatalogue::dropCatalogues();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    FirmwareFileLocator::setResourcesDirectory(m_dir->path().toStdString());
}

void TestUpdater::cleanup()
{
    FirmwareCatalogue::dropCatalogues();
    // Clears the locator's directory before the temporary one is deleted.
    FirmwareFileLocator::setResourcesDirectory({});
    m_dir.reset();
}

void TestUpdater::writePackage(const std::vector<Entry>& entries, bool flipLastByte)
{
    FirmwarePackageWriter writer;
    for (const Entry& e : entries) {
        FirmwarePackageWriter::Package& p = writer.addPackage();
        p.payload = e.payload;
        p.flags = e.flags;
        if (e.stored) {
            p.compression = 1;
            p.stored = e.stored;
        } else if (e.zlib) {
            p.compression = 1;
        }
        // Each entry gets one firmware descriptor for product 0xBE32 at its address, with its
        // region set to the entry's target.
        auto d = FirmwarePackageWriter::Descriptor::firmware(0xBE32, 0, e.address);
        d.region = e.target;
        p.descriptors.push_back(d);
    }
    std::string error;
    auto bytes = writer.build(&error);
    QVERIFY2(!bytes.empty(), error.c_str());
    // Damages the written file by flipping the lowest bit of its last byte.
    if (flipLastByte)
        bytes.back() ^= 0x01;
    // The same file name the carried package has in the plug-in's resources.
    const std::string path = m_dir->filePath("data-be32.bin").toStdString();
    QVERIFY(FirmwarePackageWriter::writeFile(path, bytes, &error));
}

int TestUpdater::runUpdate(VisibleDeckControllerFirmwareUpdater& updater, QSignalSpy* progress)
{
    QSignalSpy done(&updater, &DeviceFirmwareUpdater::firmwareUpdated);
    updater.start();
    // -1 when no end signal arrives within 60 seconds; otherwise the status it carried.
    if (!done.wait(60000))
        return -1;
    // The last progress is queued before the end.
    if (progress)
        QCoreApplication::processEvents();
    return done.at(0).at(0).toInt();
}

void TestUpdater::updateWritesEveryEntry()
{
    const auto first = pattern(0x1000, 1);
    const auto skipped = pattern(0x1000, 2);
    // Three entries: one written at 0x1000 of target 3, one at 0x8000 with flags 2 that is carried
    // only, and the boot image for region 255.
    writePackage({{first, 3, 0x1000}, {skipped, 3, 0x8000, 2}, {image(), 255}});
    DeckBench bench;
    bench.unit().addTarget(3, 0x10000, 0x1000, 64);
    auto device = bench.device();
    VisibleDeckControllerFirmwareUpdater updater(device.get());
    QSignalSpy progress(&updater, &DeviceFirmwareUpdater::firmwareUpdateProgress);

    QCOMPARE(runUpdate(updater, &progress), 0);
    const QList<int> seen = percents(progress);
    QVERIFY(!seen.isEmpty());
    QCOMPARE(seen.front(), 0);
    QCOMPARE(seen.back(), 100);
    QVERIFY(std::is_sorted(seen.begin(), seen.end()));

    const auto target = bench.unit().target(3).bytes;
    // Written bytes land at their address; the skipped entry's range stays 0xFF.
    QVERIFY(std::equal(first.begin(), first.end(), target.begin() + 0x1000));
    QVERIFY(std::all_of(target.begin() + 0x8000, target.begin() + 0x9000,
                        [](uint8_t b) { return b == 0xFF; }));
    auto bank = image();
    // Banks hold the image padded with 0xFF to 0x40000 bytes, and both banks are written.
    bank.resize(0x40000, 0xFF);
    QVERIFY(bench.unit().bank(0) == bank);
    QVERIFY(bench.unit().bank(1) == bank);
    QVERIFY(!bench.unit().inUpdateMode());
    QCOMPARE(bench.count(0x31), 1);
}

void TestUpdater::damagedPackageFailsBeforeUpdateMode_data()
{
    QTest::addColumn<bool>("flip");
    QTest::addColumn<bool>("noData");
    QTest::newRow("a flipped byte") << true << false;
    QTest::newRow("a payload that does not inflate") << false << true;
}

void TestUpdater::damagedPackageFailsBeforeUpdateMode()
{
    QFETCH(bool, flip);
    QFETCH(bool, noData);
    // One row flips the file's last byte; the other gives the image entry a compressed payload of
    // 64 bytes of 0x33.
    Entry entry{image(), 255};
    if (noData)
        entry.stored = std::vector<uint8_t>(64, 0x33);
    writePackage({{pattern(0x100, 3), 3, 0}, entry}, flip);
    DeckBench bench;
    bench.unit().addTarget(3, 0x10000, 0x1000, 64);
    const auto before = bench.unit().bank(0);
    auto device = bench.device();
    VisibleDeckControllerFirmwareUpdater updater(device.get());
    // The log is cleared after the device is made, so the counts below cover only the update.
    bench.clearLog();
    QCOMPARE(runUpdate(updater), 1);
    // The unit was not touched: not even its update mode.
    QCOMPARE(bench.count(0x30), 0);
    QCOMPARE(bench.count(0x31), 0);
    QVERIFY(bench.unit().bank(0) == before);
}

void TestUpdater::failedWriteLeavesUpdateMode()
{
    writePackage({{image(), 255}});
    DeckBench bench;
    bench.unit().overrideGeometry(0x10000, 0);
    auto device = bench.device();
    VisibleDeckControllerFirmwareUpdater updater(device.get());
    bench.clearLog();
    // Status 1 for the failed write; the unit still leaves update mode afterwards.
    QCOMPARE(runUpdate(updater), 1);
    QCOMPARE(bench.count(0x31), 1);
    QCOMPARE(bench.count(0x32), 1);
    QVERIFY(!bench.unit().inUpdateMode());
}

void TestUpdater::onlySkippedEntriesStillBracketTheUpdate()
{
    writePackage({{pattern(0x100, 4), 3, 0, 2}});
    DeckBench bench;
    bench.unit().addTarget(3, 0x10000, 0x1000, 64);
    auto device = bench.device();
    VisibleDeckControllerFirmwareUpdater updater(device.get());
    QSignalSpy progress(&updater, &DeviceFirmwareUpdater::firmwareUpdateProgress);
    bench.clearLog();
    QCOMPARE(runUpdate(updater, &progress), 0);
    // A package whose only entry is carried but not written reports 0 and never 100, yet succeeds.
    QCOMPARE(percents(progress), QList<int>{0});
    QCOMPARE(bench.count(0x31), 1);
    QCOMPARE(bench.count(0x39), 0);
    QVERIFY(!bench.unit().inUpdateMode());
}

void TestUpdater::everyRunReportsFromZero()
{
    writePackage({{pattern(0x1000, 5), 3, 0}, {pattern(0x1000, 6), 3, 0x4000}});
    DeckBench bench;
    bench.unit().addTarget(3, 0x10000, 0x1000, 64);
    auto device = bench.device();
    VisibleDeckControllerFirmwareUpdater updater(device.get());
    for (int run = 0; run < 2; ++run) {
        // A new spy for each run, so the second run's first report is checked on its own.
        QSignalSpy progress(&updater, &DeviceFirmwareUpdater::firmwareUpdateProgress);
        QCOMPARE(runUpdate(updater, &progress), 0);
        QVERIFY(!progress.isEmpty());
        QCOMPARE(percents(progress).front(), 0);
    }
}

void TestUpdater::startWhileRunningStartsNothing()
{
    writePackage({{pattern(0x1000, 7), 3, 0}});
    DeckBench bench;
    bench.unit().addTarget(3, 0x10000, 0x1000, 64);
    auto device = bench.device();
    // The first run stays in its first wait until both starts are made, however long this
    // thread is kept from making the second.
    auto clock = std::make_shared<HeldClock>();
    device->setClock(clock);
    VisibleDeckControllerFirmwareUpdater updater(device.get());
    // Also on a failed check: the updater waits for its run when it goes.
    const auto letTimeRun = qScopeGuard([&] { clock->release(); });
    QSignalSpy done(&updater, &DeviceFirmwareUpdater::firmwareUpdated);
    bench.clearLog();
    updater.start();
    // The second start comes while the first run is held, and starts no second run.
    updater.start();
    QTRY_VERIFY_WITH_TIMEOUT(clock->isPausing(), 60000);
    clock->release();
    // The end signal may already have been delivered during the wait above.
    QVERIFY(done.count() == 1 || done.wait(60000));
    QTRY_VERIFY(!updater.isUpdating());
    // Delivers anything still queued, so a second end signal would be counted.
    QCoreApplication::processEvents();
    QCOMPARE(done.count(), 1);
    QCOMPARE(bench.count(0x31), 1);
}

// Two units of the product are updated at the same time from the one catalogue: both read
// the same entries, whose payloads inflate on first use, and both are written whole.
void TestUpdater::twoUnitsUpdatedAtOnce()
{
    // A large compressed entry, carried but not written, that both updates read first: its
    // inflation takes long enough for the two to meet in it.
    std::vector<uint8_t> carried(8u << 20);
    // Cycles through the 14 characters of the text, each 4096-byte block shifted by 0 to 4.
    for (size_t i = 0; i < carried.size(); ++i)
        carried[i] = uint8_t("carried image "[i % 14] + (i >> 12) % 5);
    Entry skipped{carried, 3, 0x8000, 2};
    skipped.zlib = true;
    const auto first = pattern(0x1000, 11);
    Entry written{first, 3, 0x1000};
    written.zlib = true;
    writePackage({skipped, written});

    Sim::DeckControllerUnit::DeckOptions other;
    // A second unique id, so the two benches' units differ.
    other.uniqueId[15] = 0x7E;
    DeckBench benchA;
    DeckBench benchB(DeckBench::bootableUnit(other));
    for (DeckBench* bench : {&benchA, &benchB})
        bench->unit().addTarget(3, 0x10000, 0x1000, 64);
    auto deviceA = benchA.device();
    auto deviceB = benchB.device();
    QVERIFY(deviceA && deviceB);
    VisibleDeckControllerFirmwareUpdater updaterA(deviceA.get());
    VisibleDeckControllerFirmwareUpdater updaterB(deviceB.get());
    QSignalSpy doneA(&updaterA, &DeviceFirmwareUpdater::firmwareUpdated);
    QSignalSpy doneB(&updaterB, &DeviceFirmwareUpdater::firmwareUpdated);
    updaterA.start();
    updaterB.start();
    QTRY_VERIFY_WITH_TIMEOUT(doneA.count() == 1 && doneB.count() == 1, 120000);
    QCOMPARE(doneA.at(0).at(0).toInt(), 0);
    QCOMPARE(doneB.at(0).at(0).toInt(), 0);
    for (DeckBench* bench : {&benchA, &benchB}) {
        const auto target = bench->unit().target(3).bytes;
        QVERIFY(std::equal(first.begin(), first.end(), target.begin() + 0x1000));
        // From 0x8000 to the target's end stays 0xFF: the large entry was read but not written.
        QVERIFY(std::all_of(target.begin() + 0x8000, target.end(),
                            [](uint8_t b) { return b == 0xFF; }));
        QVERIFY(!bench->unit().inUpdateMode());
    }
}

void TestUpdater::progressShownAsPercent()
{
    DeckBench bench;
    auto device = bench.device();
    VisibleDeckControllerFirmwareUpdater updater(device.get());
    QSignalSpy progress(&updater, &DeviceFirmwareUpdater::firmwareUpdateProgress);
    // Fractions are scaled to percent and truncated, 0.999 giving 99; both -1 and -0.5 are
    // reported as -1.
    for (float f : {-1.0f, -0.5f, 0.0f, 0.999f, 1.0f})
        updater.onProgress(f);
    QCOMPARE(percents(progress), (QList<int>{-1, -1, 0, 99, 100}));
}

void TestUpdater::firmwareCurrentIsTheDevicesAnswer()
{
    DeckBench bench;
    auto device = bench.device();
    NullDelegate delegate;
    device->setDelegate(&delegate);
    VisibleDeckControllerFirmwareUpdater updater(device.get());
    // checkDevice is true for the fresh unit and false once its reported CPU checksum is set to 0.
    QVERIFY(updater.checkDevice());
    auto state = bench.unit().services().state();
    state.cpuChecksum = 0;
    bench.unit().services().setState(state);
    QVERIFY(!updater.checkDevice());
}

void TestUpdater::catalogueOfTheProduct()
{
    writePackage({{pattern(0x10, 8), 3, 0}, {pattern(0x20, 9), 4, 0x100}});
    // An unsupported product throws; the call is repeated to read the exception's message.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, FirmwareCatalogue::getCatalogue(0xC3E4));
    try {
        FirmwareCatalogue::getCatalogue(0xC3E4);
    } catch (const std::runtime_error& e) {
        QCOMPARE(QString(e.what()),
                 QStringLiteral("GetResourceDescriptions: Unsupported product\n"));
    }
    FirmwareCatalogue* catalogue = FirmwareCatalogue::getCatalogue(0xBE32);
    QVERIFY(catalogue);
    // A second lookup returns the same cached catalogue.
    QCOMPARE(FirmwareCatalogue::getCatalogue(0xBE32), catalogue);
    QCOMPARE(QString::fromStdString(catalogue->availableFirmware()),
             QStringLiteral("XMEGA:0x7f6403e6\nCPU:0xc0fb1f17\nFPGA:0x00000000"));
    QCOMPARE(int(catalogue->entryCount()), 2);
    // Index 2 is past the two entries and gives null.
    QVERIFY(!catalogue->getEntry(2, true));
    FirmwarePackageEntry* second = catalogue->getEntry(1, false);
    QVERIFY(second);
    QCOMPARE(FirmwareCatalogue::entryTarget(*second), uint8_t(4));
    QCOMPARE(FirmwareCatalogue::entryAddress(*second), uint32_t(0x100));
    QCOMPARE(second->size(), uint32_t(0x20));
}

void TestUpdater::catalogueOfMissingFileIsNotKept()
{
    // Without a package file the lookup throws; the next lookup after the file is written
    // succeeds, so the failure was not cached.
    try {
        FirmwareCatalogue::getCatalogue(0xBE32);
        QFAIL("a catalogue without its file");
    } catch (const std::runtime_error& e) {
        QCOMPARE(QString(e.what()), QStringLiteral("Open resource file failed\n"));
    }
    writePackage({{pattern(0x10, 8), 3, 0}});
    QVERIFY(FirmwareCatalogue::getCatalogue(0xBE32));
}

QTEST_GUILESS_MAIN(TestUpdater)
#include "tst_updater.moc"
