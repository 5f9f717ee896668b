/*
 * Holds the fixed catalogue of supported recorder models and two helpers around it. buildTable
 * fills a map once, keyed by the USB product id the header describes, and supportedProducts hands
 * out that single read-only copy. initProductPictures registers the picture resources at most once
 * per process. isLegacyReleaseVersion sorts a release string by its leading numeric segments.
 */
#include "productrecord.h"

#include <QVersionNumber>

#include <mutex>

namespace {

// Builds of the packages shipped with this release, one per hardware generation.
const char kAlderBuild[] = "8a4c1f02";
const char kBirchCedarBuild[] = "8a4c1f17";
const char kDogwoodBuild[] = "8a4c20b3";
const char kElmBuild[] = "8a4c2121";
const char kReleaseVersion[] = "8.4";

// Models of one hardware generation share a build string, so the Birch, Cedar and Cedar Deluxe
// records all carry the same build; only the Dogwood record is given a longer install time (360 s
// against 120 s).
ProductTable buildTable()
{
    const QString release = QString::fromLatin1(kReleaseVersion);
    ProductTable table;
    table[0xBE1D] = ProductRecord("Kestrel Alder One", ":/Alder", 0x100, release, kAlderBuild,
                                  "data-be1d.bin", 120);
    table[0xBEAC] = ProductRecord("Kestrel Alder Two", ":/Alder", 0x100, release, kAlderBuild,
                                  "data-beac.bin", 120);
    table[0xBE76] = ProductRecord("Kestrel Birch", ":/Birch", 0x300, release, kBirchCedarBuild,
                                  "data-be76.bin", 120);
    table[0xBE7A] = ProductRecord("Kestrel Cedar", ":/Cedar", 0x200, release, kBirchCedarBuild,
                                  "data-be7a.bin", 120);
    table[0xBE7B] = ProductRecord("Kestrel Cedar Deluxe", ":/CedarSSD", 0x200, release,
                                  kBirchCedarBuild, "data-be7b.bin", 120);
    table[0xBE8C] = ProductRecord("Kestrel Dogwood", ":/Dogwood", 0x200, release, kDogwoodBuild,
                                  "data-be8c.bin", 360);
    table[0xBE8D] =
        ProductRecord("Kestrel Elm", ":/Elm", 0x100, release, kElmBuild, "data-be8d.bin", 120);
    return table;
}

} // namespace

// Derived fields: family is always "Kestrel", thumbnail is the image path plus "Thumb" (":/Alder"
// gives ":/AlderThumb"), and the build is lower-cased so it compares equal to what a device
// reports.
ProductRecord::ProductRecord(QString name, QString image, uint16_t hardwareRevision,
                             QString releaseVersion, QString firmwareBuild, QString firmwareFile,
                             int64_t installSeconds)
    : name(std::move(name))
    , family(QStringLiteral("Kestrel"))
    , image(std::move(image))
    , thumbnail(this->image + QStringLiteral("Thumb"))
    , hardwareRevision(hardwareRevision)
    , releaseVersion(std::move(releaseVersion))
    , firmwareBuild(firmwareBuild.toLower())
    , firmwareFile(std::move(firmwareFile))
    , installSeconds(installSeconds)
{
}

const ProductTable& supportedProducts()
{
    // A function-local static is initialised once, thread-safely.
    static const ProductTable table = buildTable();
    return table;
}

void initProductPictures()
{
    static std::once_flag once;
    // std::call_once makes concurrent first callers wait until one registration has finished, and
    // later calls return without registering again.
    std::call_once(once, [] { Q_INIT_RESOURCE(quenbypictures); });
}

bool isLegacyReleaseVersion(const QString& releaseVersion)
{
    // Leading numeric segments only; text that starts with no number is the empty version.
    const QVersionNumber version = QVersionNumber::fromString(releaseVersion);
    // Worked cases: "8.2.5" lies in the range and is legacy, "8.4" is above it and is not, and
    // text with no leading number gives the empty version, which is below 7.0 and is not legacy.
    if (version >= QVersionNumber(7, 0) && version <= QVersionNumber(8, 3))
        return true;
    // Only this exact three-segment version is accepted outside the range.
    return version == QVersionNumber(8, 3, 2);
}
