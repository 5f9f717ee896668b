/*
 * Checks the firmware package reader against files built with FirmwarePackageWriter and saved into
 * a fresh temporary directory for each test. Each test builds packages with chosen compression,
 * flags and descriptors, saves them, points a FirmwarePackage at the path with setPath, then calls
 * readEntries (verified, with payloads) or readHeaders (metadata only) and inspects the returned
 * entry list and result code. Malformed, tampered, missing and oversized files are mapped to the
 * codes the reader must return, and a failed read must leave the list empty. Further tests cover
 * lazy zlib inflation, entries outliving their reader, first access from several threads at once,
 * and the prefixed SHA-256 helper in whole and piecewise form.
 */
#include "usb/firmware/firmwarepackage.h"
#include "usb/firmware/sha256withprefix.h"

#include "firmwarepackagewriter.h"

#include <QtTest>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using Bytes = FirmwarePackageWriter::Bytes;
using Writer = FirmwarePackageWriter;

// Registers Bytes with the meta-type system so it can be a data column read back with QFETCH in
// the data-driven tests.
Q_DECLARE_METATYPE(Bytes)

namespace {

constexpr std::uint16_t kProduct = 0xC34C;
// 0x2C4A0000 | 0xC34C gives 0x2C4AC34C: the low half carries the product, so descriptors built for
// kProduct match kResource, while kResource + 1 and descriptors for kProduct + 1 match nothing.
constexpr std::uint32_t kResource = 0x2C4A0000 | kProduct;

// Deterministic pseudo-random bytes that barely compress: the same size and seed always give the
// same bytes, so tests regenerate the expected payload instead of keeping a copy.
Bytes pattern(std::size_t size, std::uint32_t seed)
{
    Bytes bytes(size);
    // The seed is scrambled once before the loop; seed 0 still starts from a state of 1, and all
    // arithmetic wraps in 32 unsigned bits.
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : bytes) {
        state = state * 1103515245u + 12345u;
        // Keeps bits 16 to 23 of each state as the byte.
        byte = std::uint8_t(state >> 16);
    }
    return bytes;
}

// Compresses well, so zlib entries are much smaller than their image.
Bytes text(std::size_t size)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = std::uint8_t("firmware image "[i % 15] + (i / 4096) % 3);
    return bytes;
}

// One package of the given compression with a matching descriptor.
Writer single(std::uint8_t compression, const Bytes& payload)
{
    Writer writer;
    Writer::Package& package = writer.addPackage();
    package.compression = compression;
    package.payload = payload;
    package.descriptors.push_back(Writer::Descriptor::firmware(kProduct));
    return writer;
}

Bytes build(const Writer& writer)
{
    return writer.build();
}

QByteArray toByteArray(const Bytes& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

// Copies the entry's bytes out; a null data() (headers-only entry or failed inflation) gives an
// empty vector, so a comparison with the expected image fails rather than reading through a null
// pointer.
Bytes payloadOf(FirmwarePackageEntry* entry)
{
    const std::uint8_t* data = entry->data();
    return data ? Bytes(data, data + entry->size()) : Bytes();
}

} // namespace

// init runs before every test slot, so each test writes into its own directory and file names such
// as data.bin never carry over between tests.
class TestFirmwarePackage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();

    void readsStoredAndZlibEntriesByteForByte();
    void copiesEveryMatchingDescriptor();
    void noMatchingDescriptorGivesEmptyList();
    void entryKindFromFlags_data();
    void entryKindFromFlags();
    void descriptorExtras_data();
    void descriptorExtras();

    void refusesMalformedFile_data();
    void refusesMalformedFile();
    void refusesMissingPathOrUnreadableFile();
    void badZlibPayloadGivesNoData_data();
    void badZlibPayloadGivesNoData();
    void storedEntryNeverReadsPastStoredBytes();
    void entriesOutliveReader_data();
    void entriesOutliveReader();

    void entryReadFromSeveralThreads_data();
    void entryReadFromSeveralThreads();
    void headersOnlyCarriesNoPayload();
    void keepsImageUntilPathChanges();
    void digestMismatchRereadsFile();
    void digestCoversEveryByteOfALargeFile_data();
    void digestCoversEveryByteOfALargeFile();
    void entryAtRange();
    void sha256WithPrefixJoinsKeyAndData();
    void sha256WithPrefixInPieces();

private:
    // Writes bytes under the given name in the test directory and returns the full path, or an
    // empty string when the file cannot be opened.
    QString save(const Bytes& bytes, const QString& name = QStringLiteral("data.bin"));
    // Replaced in init; QTemporaryDir removes its directory when destroyed, so the previous test's
    // files go with it.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestFirmwarePackage::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

QString TestFirmwarePackage::save(const Bytes& bytes, const QString& name)
{
    const QString path = m_dir->filePath(name);
    QFile file(path);
    // Truncate lets a test overwrite the same path, which digestMismatchRereadsFile and
    // digestCoversEveryByteOfALargeFile use to swap a broken file for a good one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write(toByteArray(bytes));
    // The QFile closes when it leaves scope, so the bytes are flushed before the path is handed to
    // a reader.
    return path;
}

// Three packages: a stored one with a descriptor for another product plus one for kProduct, a zlib
// one for kProduct, and a third whose only descriptor is for kProduct + 1. Exactly two entries
// match, in file order.
void TestFirmwarePackage::readsStoredAndZlibEntriesByteForByte()
{
    const Bytes stored = pattern(5000, 1);
    const Bytes compressed = text(200000);
    Writer writer;
    {
        Writer::Package& package = writer.addPackage();
        package.payload = stored;
        package.flags = 0x01;
        package.wordA = 0x11223344;
        package.wordB = 0x55667788;
        package.descriptors.push_back(Writer::Descriptor::firmware(0xBE32));
        package.descriptors.push_back(Writer::Descriptor::firmware(kProduct, 7, 0x08004000));
        package.descriptors.back().region = 3;
    }
    {
        Writer::Package& package = writer.addPackage();
        package.payload = compressed;
        package.compression = 1;
        package.flags = 0x04;
        package.descriptors.push_back(Writer::Descriptor::firmware(kProduct, 255, 0x100));
    }
    // addPackage returns the new package, so packages().back() on the next line reaches the same
    // one.
    writer.addPackage().payload = pattern(100, 2);
    writer.packages().back().descriptors.push_back(Writer::Descriptor::firmware(kProduct + 1));

    FirmwarePackage reader;
    QCOMPARE(reader.setPath(save(build(writer)).toStdString()), 0);
    FirmwarePackageEntryList list;
    QCOMPARE(reader.readEntries(1, kResource, list), 0);
    QCOMPARE(list.size(), std::size_t(2));

    FirmwarePackageEntry* first = FirmwarePackage::entryAt(list, 0);
    // Fields come from two sources: compression, kind and the two words from the package header;
    // resource, target, region and load address from the matching descriptor.
    QCOMPARE(first->compressed(), 0u);
    // flags 0x01 gives kind 1; see the table in entryKindFromFlags_data.
    QCOMPARE(first->kind(), 1u);
    QCOMPARE(first->packageWordA(), 0x11223344u);
    QCOMPARE(first->packageWordB(), 0x55667788u);
    QCOMPARE(first->resourceType(), 1u);
    QCOMPARE(first->resourceId(), kResource);
    QCOMPARE(first->target(), std::uint8_t(7));
    QCOMPARE(first->region(), std::uint8_t(3));
    QCOMPARE(first->loadAddress(), 0x08004000u);
    QCOMPARE(first->storedSize(), 5000u);
    QCOMPARE(first->size(), 5000u);
    QVERIFY(payloadOf(first) == stored);

    FirmwarePackageEntry* second = FirmwarePackage::entryAt(list, 1);
    QCOMPARE(second->compressed(), 1u);
    // flags 0x04 gives kind 3.
    QCOMPARE(second->kind(), 3u);
    QCOMPARE(second->target(), std::uint8_t(255));
    QCOMPARE(second->uncompressedSize(), 200000u);
    // text() compresses well, so the stored zlib bytes stay below a tenth of the 200000-byte
    // image.
    QVERIFY(second->storedSize() < 20000u);
    // Inflation is lazy: inflated() stays false until size() is asked for, and that call inflates.
    QVERIFY(!second->inflated());
    QCOMPARE(second->size(), 200000u);
    QVERIFY(second->inflated());
    QVERIFY(payloadOf(second) == compressed);
    // Inflated once: later calls hand out the same buffer.
    QCOMPARE(second->data(), second->data());
}

// Two matching descriptors on one zlib package yield two entries, each with its own inflated
// buffer (the data pointers differ) and its own descriptor fields.
void TestFirmwarePackage::copiesEveryMatchingDescriptor()
{
    Writer writer = single(1, text(3000));
    writer.packages().back().descriptors.push_back(Writer::Descriptor::firmware(kProduct, 1));

    FirmwarePackage reader;
    reader.setPath(save(build(writer)).toStdString());
    FirmwarePackageEntryList list;
    QCOMPARE(reader.readEntries(1, kResource, list), 0);
    QCOMPARE(list.size(), std::size_t(2));
    QCOMPARE(list[1]->target(), std::uint8_t(1));
    QVERIFY(list[0]->data() != list[1]->data());
    QVERIFY(payloadOf(list[0].get()) == text(3000));
    QVERIFY(payloadOf(list[1].get()) == text(3000));
}

// Each read replaces the list rather than appending: after one match, a read for kResource + 1 or
// for resource type 2 leaves it empty while still returning 0.
void TestFirmwarePackage::noMatchingDescriptorGivesEmptyList()
{
    FirmwarePackage reader;
    reader.setPath(save(build(single(0, pattern(64, 3)))).toStdString());
    FirmwarePackageEntryList list;
    QCOMPARE(reader.readEntries(1, kResource, list), 0);
    QCOMPARE(list.size(), std::size_t(1));
    QCOMPARE(reader.readEntries(1, kResource + 1, list), 0);
    QVERIFY(list.empty());
    QCOMPARE(reader.readEntries(2, kResource, list), 0);
    QVERIFY(list.empty());
}

// Bit 0 wins over bit 1 (0x03 gives 1), bit 2 wins over bit 3 (0x0C gives 3), and bits 4 to 7
// alone give 0.
void TestFirmwarePackage::entryKindFromFlags_data()
{
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("kind");
    QTest::newRow("none") << 0x00 << 0;
    QTest::newRow("bit 0") << 0x01 << 1;
    QTest::newRow("bit 1") << 0x02 << 2;
    QTest::newRow("bits 0 and 1") << 0x03 << 1;
    QTest::newRow("bit 2") << 0x04 << 3;
    QTest::newRow("bits 2 and 3") << 0x0C << 3;
    QTest::newRow("bit 3") << 0x08 << 4;
    QTest::newRow("high bits only") << 0xF0 << 0;
}

void TestFirmwarePackage::entryKindFromFlags()
{
    QFETCH(int, flags);
    QFETCH(int, kind);
    Writer writer = single(0, pattern(32, 4));
    writer.packages().back().flags = std::uint8_t(flags);
    FirmwarePackage reader;
    reader.setPath(save(build(writer)).toStdString());
    FirmwarePackageEntryList list;
    // readHeaders suffices because the kind comes from the package header, not the payload.
    QCOMPARE(reader.readHeaders(1, kResource, list), 0);
    QCOMPARE(list.size(), std::size_t(1));
    QCOMPARE(list[0]->kind(), std::uint32_t(kind));
}

// The expected values show what the reader gives by descriptor length and type: wordC at 20 bytes
// or more, halfD only at 24 bytes with type 2, and all-ones otherwise; type 1 at 24 bytes still
// gives 0xFFFF.
void TestFirmwarePackage::descriptorExtras_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("length");
    QTest::addColumn<uint>("wordC");
    QTest::addColumn<uint>("halfD");
    QTest::newRow("16 bytes") << 2 << 16 << 0xFFFFFFFFu << 0xFFFFu;
    QTest::newRow("20 bytes, type 1") << 1 << 20 << 0xA1B2C3D4u << 0xFFFFu;
    QTest::newRow("24 bytes, type 1") << 1 << 24 << 0xA1B2C3D4u << 0xFFFFu;
    QTest::newRow("24 bytes, type 2") << 2 << 24 << 0xA1B2C3D4u << 0x0E0Fu;
}

void TestFirmwarePackage::descriptorExtras()
{
    QFETCH(int, type);
    QFETCH(int, length);
    QFETCH(uint, wordC);
    QFETCH(uint, halfD);
    Writer writer = single(0, pattern(32, 5));
    Writer::Descriptor& descriptor = writer.packages().back().descriptors.back();
    descriptor.type = std::uint16_t(type);
    descriptor.wordC = 0xA1B2C3D4;
    descriptor.halfD = 0x0E0F;
    descriptor.length = std::uint16_t(length);
    // A short descriptor leaves the header below its 48-byte minimum: pad with a second one.
    writer.packages().back().descriptors.push_back(Writer::Descriptor::firmware(0x1234));

    FirmwarePackage reader;
    reader.setPath(save(build(writer)).toStdString());
    FirmwarePackageEntryList list;
    QCOMPARE(reader.readEntries(1, kResource, list), 0);
    QCOMPARE(list.size(), std::size_t(1));
    QCOMPARE(list[0]->descriptorWordC(), wordC);
    QCOMPARE(list[0]->descriptorHalfD(), halfD);
}

// Each row gives the result expected from readEntries and from readHeaders. readHeaders does not
// check the digest, so rows that fail only the digest give 0 there, and files of 32 bytes or fewer
// also give 0 from it while readEntries gives 4.
void TestFirmwarePackage::refusesMalformedFile_data()
{
    QTest::addColumn<Bytes>("file");
    QTest::addColumn<int>("fullResult");
    QTest::addColumn<int>("headersResult");

    const Bytes valid = build(single(0, pattern(300, 6)));
    // Signs the raw bytes with the project key so the digest check passes and the later checks are
    // reached: the 73-byte signed file gets past the length and digest checks and fails with 7 for
    // having no package.
    auto signedBytes = [](Bytes file) {
        Writer::sign(file, Writer::projectKey());
        return file;
    };
    // Flips the lowest bit of one byte of a valid file without re-signing it.
    auto flipped = [&](std::size_t at) {
        Bytes file = valid;
        file[at] ^= 0x01;
        return file;
    };
    // A valid package with one change made through the writer, digest correct.
    auto variant = [](auto change) {
        Writer writer = single(0, pattern(300, 6));
        change(writer.packages().back(), writer);
        return writer.build();
    };

    QTest::newRow("empty") << Bytes() << 4 << 0;
    QTest::newRow("digest only") << Bytes(32, 0) << 4 << 0;
    // 72 signed zero bytes fail with 4 from readEntries but with 7 from readHeaders.
    QTest::newRow("72 bytes") << signedBytes(Bytes(72, 0)) << 4 << 7;
    QTest::newRow("73 bytes, no package") << signedBytes(Bytes(73, 0)) << 7 << 7;

    QTest::newRow("digest byte flipped") << flipped(0) << 5 << 0;
    QTest::newRow("last digest byte flipped") << flipped(31) << 5 << 0;
    QTest::newRow("payload byte flipped") << flipped(valid.size() - 1) << 5 << 0;
    // Offset 36 lies in the first package header, four bytes past the 32 digest bytes; the digest
    // catches it first, and readHeaders still parses the header without error.
    QTest::newRow("header byte flipped") << flipped(32 + 4) << 5 << 0;
    {
        Writer writer = single(0, pattern(300, 6));
        Bytes key = Writer::projectKey();
        // One bit of the key changed: the signature no longer matches, showing the key is part of
        // what the digest covers.
        key[19] ^= 0x80;
        writer.setKey(key);
        QTest::newRow("other key") << writer.build() << 5 << 0;
    }

    QTest::newRow("bad magic") << variant([](auto& p, auto&) { p.magic = 0xC3C2; }) << 7 << 7;
    QTest::newRow("header size 47") << variant([](auto& p, auto&) { p.headerSize = 47; }) << 7 << 7;
    QTest::newRow("compression 2")
        << variant([](auto& p, auto&) { p.compressionByte = 2; }) << 7 << 7;
    QTest::newRow("compression 255")
        << variant([](auto& p, auto&) { p.compressionByte = 255; }) << 7 << 7;
    // A package length of 48 equals the header size and leaves no room for the descriptors or
    // payload.
    QTest::newRow("package length = header size")
        << variant([](auto& p, auto&) { p.packageLength = 48; }) << 7 << 7;
    QTest::newRow("uncompressed below stored")
        << variant([](auto& p, auto&) { p.uncompressedSize = 299; }) << 7 << 7;
    QTest::newRow("package length past end")
        << variant([](auto& p, auto&) { p.packageLength = 48 + 301; }) << 7 << 7;
    // A package length whose sum with its offset exceeds 32 bits must still be refused with 7.
    QTest::newRow("package length near 2^32") << variant([](auto& p, auto&) {
        p.packageLength = 0xFFFFFFF0;
        p.uncompressedSize = 0xFFFFFFFF;
    }) << 7 << 7;
    // Neither 23 trailing bytes nor 24 trailing zero bytes after the last package are accepted.
    QTest::newRow("trailing bytes")
        << variant([](auto&, auto& w) { w.trailing() = Bytes(23, 0); }) << 7 << 7;
    QTest::newRow("trailing package header")
        << variant([](auto&, auto& w) { w.trailing() = Bytes(24, 0); }) << 7 << 7;
    QTest::newRow("second package past end") << variant([](auto&, auto& w) {
        // A second header whose package length (256) runs past the end.
        w.trailing() = {0xC3, 0xC3, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0,
                        0,    48,   0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
    }) << 7 << 7;

    // Lengths 15, 25 and 0 are each refused with 6, whereas descriptorExtras reads 16, 20 and 24
    // without error.
    QTest::newRow("descriptor length 15")
        << variant([](auto& p, auto&) { p.descriptors.back().lengthField = 15; }) << 6 << 6;
    QTest::newRow("descriptor length 25")
        << variant([](auto& p, auto&) { p.descriptors.back().lengthField = 25; }) << 6 << 6;
    QTest::newRow("descriptor length 0")
        << variant([](auto& p, auto&) { p.descriptors.back().lengthField = 0; }) << 6 << 6;
    // A resource type of 3 is refused with 6, while types 1 and 2 appear in valid files elsewhere.
    QTest::newRow("resource type 3")
        << variant([](auto& p, auto&) { p.descriptors.back().resourceType = 3; }) << 6 << 6;
    QTest::newRow("last descriptor near the end of the file") << variant([](auto& p, auto&) {
        // 24 + 16 bytes of descriptors, then only 4 bytes of payload.
        p.descriptors.push_back(Writer::Descriptor::firmware(kProduct));
        p.descriptors.back().length = 16;
        p.payload = Bytes(4, 0xAA);
    }) << 6 << 6;
    QTest::newRow("descriptors run into the payload")
        << variant([](auto& p, auto&) { p.headerSize = 48 + 24; }) << 6 << 6;
}

// The list is first filled from a valid file so that a failing read can be seen to clear it; it is
// filled again before the readHeaders check for the same reason.
void TestFirmwarePackage::refusesMalformedFile()
{
    QFETCH(Bytes, file);
    QFETCH(int, fullResult);
    QFETCH(int, headersResult);
    const std::string path = save(file).toStdString();

    // A list that holds entries of an earlier read must come back empty from a failed one.
    FirmwarePackageEntryList list;
    FirmwarePackage valid;
    valid.setPath(save(build(single(1, text(500))), "valid.bin").toStdString());
    QCOMPARE(valid.readEntries(1, kResource, list), 0);
    QVERIFY(!list.empty());

    FirmwarePackage reader;
    reader.setPath(path);
    QCOMPARE(reader.readEntries(1, kResource, list), fullResult);
    if (fullResult != 0)
        QVERIFY(list.empty());

    QCOMPARE(valid.readEntries(1, kResource, list), 0);
    FirmwarePackage headers;
    headers.setPath(path);
    QCOMPARE(headers.readHeaders(1, kResource, list), headersResult);
    if (headersResult != 0)
        QVERIFY(list.empty());
}

// Result codes here: 1 with no path set or an empty path, 3 for a missing file, a directory or a
// file too large; each failure also empties a list holding earlier entries.
void TestFirmwarePackage::refusesMissingPathOrUnreadableFile()
{
    FirmwarePackageEntryList list;
    FirmwarePackage valid;
    valid.setPath(save(build(single(0, pattern(64, 7)))).toStdString());

    // A reader never given a path returns 1.
    FirmwarePackage reader;
    QCOMPARE(valid.readEntries(1, kResource, list), 0);
    QCOMPARE(reader.readEntries(1, kResource, list), 1);
    QVERIFY(list.empty());
    QCOMPARE(reader.readHeaders(1, kResource, list), 1);

    for (const QString& path : {m_dir->filePath("missing.bin"), m_dir->path()}) {
        QCOMPARE(valid.readEntries(1, kResource, list), 0);
        reader.setPath(path.toStdString());
        QCOMPARE(reader.readEntries(1, kResource, list), 3);
        QVERIFY(list.empty());
        QCOMPARE(reader.readHeaders(1, kResource, list), 3);
    }
    // Setting an empty path brings the reader back to code 1.
    reader.setPath(std::string());
    QCOMPARE(reader.readEntries(1, kResource, list), 1);

    // A size that does not fit the 32-bit file size is refused, not truncated (sparse file).
    QFile huge(m_dir->filePath("huge.bin"));
    QVERIFY(huge.open(QIODevice::WriteOnly));
    huge.write(toByteArray(build(single(0, pattern(64, 7)))));
    // 2^32 + 0x60 is 4294967392 bytes; cut to 32 bits it would read as a 96-byte file, so the size
    // has to be refused with 3 rather than wrapped. resize fills the new length with zeros.
    QVERIFY(huge.resize((qint64(1) << 32) + 0x60));
    huge.close();
    reader.setPath(huge.fileName().toStdString());
    QCOMPARE(reader.readHeaders(1, kResource, list), 3);
    QCOMPARE(reader.readEntries(1, kResource, list), 3);
}

// Each row is a zlib package whose digest and structure are valid, so readEntries succeeds with
// one entry; the fault appears only when the payload is inflated.
void TestFirmwarePackage::badZlibPayloadGivesNoData_data()
{
    QTest::addColumn<Bytes>("file");
    const Bytes image = text(4096);
    Bytes stream;
    // Compresses at level 9; the stream is reused for the truncated and bad-checksum rows.
    QVERIFY(Writer::compress(image, 9, &stream));

    auto withPackage = [&](auto change) {
        Writer writer = single(1, image);
        change(writer.packages().back());
        return writer.build();
    };
    QTest::newRow("not a zlib stream") << withPackage([](auto& p) { p.stored = Bytes(100, 0x5A); });
    QTest::newRow("truncated stream")
        << withPackage([&](auto& p) { p.stored = Bytes(stream.begin(), stream.end() - 5); });
    QTest::newRow("bad checksum") << withPackage([&](auto& p) {
        p.stored = stream;
        // The last four bytes of a zlib stream are its Adler-32 checksum, so flipping the final
        // byte leaves a stream that decodes but fails its checksum.
        p.stored->back() ^= 0x01;
    });
    // The stream inflates to 4096 bytes against a claim of 4095, one more than allowed.
    QTest::newRow("inflates to one byte more")
        << withPackage([](auto& p) { p.uncompressedSize = 4095; });
    QTest::newRow("inflates to one byte less")
        << withPackage([](auto& p) { p.uncompressedSize = 4097; });
    QTest::newRow("uncompressed size 2^32 - 1")
        << withPackage([](auto& p) { p.uncompressedSize = 0xFFFFFFFF; });
    QTest::newRow("uncompressed size 2^31")
        << withPackage([](auto& p) { p.uncompressedSize = 0x80000000; });

    // Images of megabytes inflate into buffers of whole huge pages: the exact size still holds.
    const Bytes large = text(3u << 20);
    auto withLarge = [&](std::uint32_t uncompressedSize) {
        Writer writer = single(1, large);
        writer.packages().back().uncompressedSize = uncompressedSize;
        return writer.build();
    };
    QTest::newRow("3 MiB image inflates to one byte more") << withLarge((3u << 20) - 1);
    QTest::newRow("3 MiB image inflates to one byte less") << withLarge((3u << 20) + 1);
    QTest::newRow("3 MiB image claims 4 MiB") << withLarge(4u << 20);
}

// Two rounds check that a failed inflation is not remembered as success: the second access also
// gives null data, size 0 and inflated() false, and storedSize never changes.
void TestFirmwarePackage::badZlibPayloadGivesNoData()
{
    QFETCH(Bytes, file);
    FirmwarePackage reader;
    reader.setPath(save(file).toStdString());
    FirmwarePackageEntryList list;
    QCOMPARE(reader.readEntries(1, kResource, list), 0);
    QCOMPARE(list.size(), std::size_t(1));
    FirmwarePackageEntry* entry = list[0].get();
    const std::uint32_t stored = entry->storedSize();
    for (int attempt = 0; attempt < 2; ++attempt) {
        QCOMPARE(entry->data(), nullptr);
        QCOMPARE(entry->size(), 0u);
        QVERIFY(!entry->inflated());
        QCOMPARE(entry->storedSize(), stored);
    }
}

// A stored entry ignores its claimed uncompressed size for the payload: size() gives the 100
// stored bytes while uncompressedSize() still reports 0xFFFFFFFF.
void TestFirmwarePackage::storedEntryNeverReadsPastStoredBytes()
{
    const Bytes image = pattern(100, 8);
    Writer writer = single(0, image);
    writer.packages().back().uncompressedSize = 0xFFFFFFFF;
    FirmwarePackage reader;
    reader.setPath(save(build(writer)).toStdString());
    FirmwarePackageEntryList list;
    QCOMPARE(reader.readEntries(1, kResource, list), 0);
    QCOMPARE(list[0]->uncompressedSize(), 0xFFFFFFFFu);
    QCOMPARE(list[0]->size(), 100u);
    QVERIFY(payloadOf(list[0].get()) == image);
}

void TestFirmwarePackage::entriesOutliveReader_data()
{
    QTest::addColumn<std::size_t>("size");
    QTest::newRow("kilobytes") << std::size_t(5000);
    QTest::newRow("megabytes") << std::size_t(3u << 20);
}

// Entries hold on to the verified image they were read from, whatever becomes of the reader.
void TestFirmwarePackage::entriesOutliveReader()
{
    // A stored and a zlib package, both matching, so the list holds one entry of each kind.
    QFETCH(std::size_t, size);
    Writer writer = single(0, pattern(size, 12));
    Writer::Package& zlib = writer.addPackage();
    zlib.compression = 1;
    zlib.payload = text(size);
    zlib.descriptors.push_back(Writer::Descriptor::firmware(kProduct));
    const QString path = save(build(writer));

    FirmwarePackageEntryList list;
    FirmwarePackageEntryList again;
    {
        // The reader is destroyed after resetting its path, and the file is then removed, so the
        // entries can only read from the image they hold themselves.
        FirmwarePackage reader;
        reader.setPath(path.toStdString());
        QCOMPARE(reader.readEntries(1, kResource, list), 0);
        QCOMPARE(reader.readEntries(1, kResource, again), 0);
        reader.setPath(std::string());
    }
    QVERIFY(QFile::remove(path));
    QCOMPARE(list.size(), std::size_t(2));
    // First access to the zlib entry, so inflation happens after the reader and the file are gone.
    QVERIFY(payloadOf(list[1].get()) == text(size));
    // Dropping the second list, read from the same image, must not release the bytes the first
    // list still uses.
    again.clear();
    QVERIFY(payloadOf(list[0].get()) == pattern(size, 12));
    QVERIFY(list[1]->inflated());
    QVERIFY(payloadOf(list[1].get()) == text(size));
}

void TestFirmwarePackage::entryReadFromSeveralThreads_data()
{
    QTest::addColumn<std::uint8_t>("compression");
    QTest::newRow("zlib") << std::uint8_t(1);
    QTest::newRow("stored") << std::uint8_t(0);
}

// Entries handed to several updates at once are read by all of them, first access included:
// every thread sees the whole image, and none sees it dropped under it.
void TestFirmwarePackage::entryReadFromSeveralThreads()
{
    QFETCH(std::uint8_t, compression);
    constexpr int kThreads = 4;
    constexpr int kRounds = 6;
    const Bytes image = text(3u << 20);
    const QString path = save(build(single(compression, image)));

    for (int round = 0; round < kRounds; ++round) {
        FirmwarePackageEntryList list;
        {
            FirmwarePackage reader;
            reader.setPath(path.toStdString());
            QCOMPARE(reader.readEntries(1, kResource, list), 0);
        }
        QCOMPARE(list.size(), std::size_t(1));
        FirmwarePackageEntry* entry = list[0].get();

        // ready acts as a barrier so the threads' first accesses overlap; whole counts the threads
        // that saw the full and correct image.
        std::atomic<int> ready{0};
        std::atomic<int> whole{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                // All start together, so that the first accesses meet.
                ready.fetch_add(1);
                while (ready.load() < kThreads)
                    std::this_thread::yield();
                // size() comes before data(); for a zlib entry this may be the call that inflates.
                const std::uint32_t size = entry->size();
                const std::uint8_t* data = entry->data();
                if (data && size == image.size() && std::memcmp(data, image.data(), size) == 0)
                    whole.fetch_add(1);
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        QCOMPARE(whole.load(), kThreads);
        // A stored entry never reports inflated(), a zlib entry always does after the threads have
        // read it.
        QCOMPARE(entry->inflated(), compression != 0);
    }
}

void TestFirmwarePackage::headersOnlyCarriesNoPayload()
{
    Writer writer = single(1, text(1000));
    writer.packages().back().descriptors.back().target = 9;
    writer.packages().back().descriptors.back().loadAddress = 0x2000;
    Bytes file = build(writer);
    // Offset 10 lies inside the 32 digest bytes, so only readEntries notices the change and
    // returns 5.
    file[10] ^= 0xFF; // the digest is not checked here

    FirmwarePackage reader;
    reader.setPath(save(file).toStdString());
    FirmwarePackageEntryList list;
    QCOMPARE(reader.readHeaders(1, kResource, list), 0);
    QCOMPARE(list.size(), std::size_t(1));
    QCOMPARE(list[0]->target(), std::uint8_t(9));
    QCOMPARE(list[0]->loadAddress(), 0x2000u);
    // Header reads still report the declared uncompressed size but hold no payload: data() is null
    // and size() is 0.
    QCOMPARE(list[0]->uncompressedSize(), 1000u);
    QCOMPARE(list[0]->data(), nullptr);
    QCOMPARE(list[0]->size(), 0u);
    QCOMPARE(reader.readEntries(1, kResource, list), 5);
}

// After a successful read the reader keeps the verified image, so removing the file changes
// nothing for it; setting the path again, even the same one, drops the image and the next read
// returns 3.
void TestFirmwarePackage::keepsImageUntilPathChanges()
{
    const QString path = save(build(single(0, pattern(2000, 9))));
    FirmwarePackage reader;
    reader.setPath(path.toStdString());
    FirmwarePackageEntryList list;
    QCOMPARE(reader.readEntries(1, kResource, list), 0);
    QVERIFY(QFile::remove(path));

    QCOMPARE(reader.readEntries(1, kResource, list), 0);
    QVERIFY(payloadOf(list[0].get()) == pattern(2000, 9));
    QCOMPARE(reader.readHeaders(1, kResource, list), 0);
    QCOMPARE(list.size(), std::size_t(1));

    reader.setPath(path.toStdString());
    QCOMPARE(reader.readEntries(1, kResource, list), 3);
}

// A failed digest check keeps nothing: once the good bytes are written to the same path, the same
// reader reads again and succeeds without setPath.
void TestFirmwarePackage::digestMismatchRereadsFile()
{
    Bytes file = build(single(0, pattern(500, 10)));
    Bytes broken = file;
    broken[200] ^= 0x10;
    const QString path = save(broken);
    FirmwarePackage reader;
    reader.setPath(path.toStdString());
    FirmwarePackageEntryList list;
    QCOMPARE(reader.readEntries(1, kResource, list), 5);
    save(file);
    QCOMPARE(reader.readEntries(1, kResource, list), 0);
    QVERIFY(payloadOf(list[0].get()) == pattern(500, 10));
}

void TestFirmwarePackage::digestCoversEveryByteOfALargeFile_data()
{
    // The file is read and hashed in pieces of 256 KiB; a changed byte anywhere is caught.
    QTest::addColumn<std::size_t>("flipped");
    // Offset 32 is the first byte after the digest.
    QTest::newRow("first hashed byte") << std::size_t(32);
    // 256 << 10 is 262144, so offsets 262143 and 262144 straddle the boundary between the first
    // and second pieces.
    QTest::newRow("last byte of the first piece") << std::size_t((256u << 10) - 1);
    QTest::newRow("first byte of the second piece") << std::size_t(256u << 10);
    // 600000 lies in the third piece, from 524288 to 786431.
    QTest::newRow("middle") << std::size_t(600000);
    // 0 stands for the file's last byte; the test maps it there.
    QTest::newRow("last byte") << std::size_t(0);
}

void TestFirmwarePackage::digestCoversEveryByteOfALargeFile()
{
    QFETCH(std::size_t, flipped);
    const Bytes image = pattern(3u << 20, 13);
    const Bytes file = build(single(0, image));
    Bytes broken = file;
    // A flipped value of 0 selects the final byte, since byte 0 belongs to the digest and is not
    // hashed.
    broken[flipped ? flipped : broken.size() - 1] ^= 0x01;

    FirmwarePackage reader;
    reader.setPath(save(broken).toStdString());
    FirmwarePackageEntryList list;
    QCOMPARE(reader.readEntries(1, kResource, list), 5);
    QVERIFY(list.empty());
    save(file);
    QCOMPARE(reader.readEntries(1, kResource, list), 0);
    QVERIFY(payloadOf(list[0].get()) == image);
}

// With two entries, indexes -1 and 2 give null, and after clearEntries index 0 gives null as well.
void TestFirmwarePackage::entryAtRange()
{
    Writer writer = single(0, pattern(40, 11));
    writer.packages().back().descriptors.push_back(Writer::Descriptor::firmware(kProduct, 1));
    FirmwarePackage reader;
    reader.setPath(save(build(writer)).toStdString());
    FirmwarePackageEntryList list;
    QCOMPARE(reader.readEntries(1, kResource, list), 0);
    QCOMPARE(FirmwarePackage::entryAt(list, -1), nullptr);
    QCOMPARE(FirmwarePackage::entryAt(list, 2), nullptr);
    QCOMPARE(FirmwarePackage::entryAt(list, 1)->target(), std::uint8_t(1));
    FirmwarePackage::clearEntries(list);
    QVERIFY(list.empty());
    QCOMPARE(FirmwarePackage::entryAt(list, 0), nullptr);
}

void TestFirmwarePackage::sha256WithPrefixJoinsKeyAndData()
{
    const std::uint8_t key[] = {'a', 'b'};
    const std::uint8_t data[] = {'c'};
    std::uint8_t digest[32];
    // Takes the prefix, the data and a 32-byte output, and returns false on failure.
    QVERIFY(sha256WithPrefix(key, sizeof key, data, sizeof data, digest));
    // The expected value is the lowercase hex of the 32-byte digest, compared as text.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(digest), 32).toHex(),
             QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

// The callback form: each call sets *piece and returns its length, 0 ends the data, and a negative
// value fails the digest.
void TestFirmwarePackage::sha256WithPrefixInPieces()
{
    const Bytes key = pattern(20, 14);
    const Bytes data = pattern(1000, 15);
    std::uint8_t whole[32];
    QVERIFY(sha256WithPrefix(key.data(), key.size(), data.data(), data.size(), whole));

    // Uneven pieces give the digest of the whole.
    const std::size_t cuts[] = {0, 1, 64, 999, 1000};
    std::size_t at = 0;
    std::uint8_t pieces[32];
    QVERIFY(sha256WithPrefix(
        key.data(), key.size(),
        [&](const std::uint8_t** piece) -> std::int64_t {
            if (at + 1 == sizeof cuts / sizeof cuts[0])
                return 0;
            *piece = data.data() + cuts[at];
            ++at;
            return std::int64_t(cuts[at] - cuts[at - 1]);
        },
        pieces));
    QCOMPARE(std::memcmp(whole, pieces, 32), 0);

    // A piece that cannot be had fails the digest and leaves nothing behind.
    std::uint8_t failed[32];
    // The buffer is pre-filled with 0xAA so the check below can tell a zeroed output from one left
    // untouched.
    std::memset(failed, 0xAA, sizeof failed);
    QVERIFY(!sha256WithPrefix(
        key.data(), key.size(), [](const std::uint8_t**) -> std::int64_t { return -1; }, failed));
    // On failure the output holds all zero bytes.
    QVERIFY(std::all_of(std::begin(failed), std::end(failed), [](auto b) { return b == 0; }));
}

// Runs the tests with a QCoreApplication and no GUI; the moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestFirmwarePackage)
#include "tst_firmwarepackage.moc"
