/*
 * Updates a recorder's firmware from the package file for its product. run() wraps update() so
 * that any exception becomes a logged failure, then clears the package entries and emits complete.
 * update() reads and cross-checks the package, keeps one FPGA image for the product that has two,
 * validates every entry and prepares the unit. It then programs each entry, scaling progress into
 * that entry's share of the total, reboots the unit and polls until it answers. The device is
 * reference-counted with addRef/release and swapped atomically; setDevice and setWaitClock first
 * wait for any running update to end.
 */
#include "plugins/recorder/deviceupdater.h"

#include "plugins/recorder/connectionprobe.h"
#include "plugins/recorder/ikestrel.h"
#include "plugins/shared/firmwarefilelocator.h"
#include "usb/driver/waitclock.h"
#include "usb/firmware/firmwarepackage.h"

#include <QLoggingCategory>

#include <cstring>
#include <exception>
#include <map>
#include <mutex>

using CVN::DiskRecorder::IKestrel;
using CVN::DiskRecorder::ProgramType;
using CVN::USB::WaitClock;

// Why an update failed, for support; off by default (QT_LOGGING_RULES turns it on).
Q_LOGGING_CATEGORY(lcRecorderUpdate, "pellworth.recorder.update", QtWarningMsg)

namespace {

// Ends a step of the update with the reason it failed.
bool failed(const QString& reason)
{
    // noquote prints the reason without quotes. Returning false lets each step end with return
    // failed(...).
    qCDebug(lcRecorderUpdate).noquote() << "Recorder update failed:" << reason;
    return false;
}

QString hex(std::uint32_t value)
{
    // Pads to at least four lower-case hexadecimal digits: 0xBE0F gives "0xbe0f" and 0x5 gives
    // "0x0005".
    return QStringLiteral("0x%1").arg(value, 4, 16, QLatin1Char('0'));
}

struct PackageFile
{
    std::uint16_t productId;
    const char* fileName;
};

// Several product ids share one file. The table is scanned in order, so the first matching id
// wins.
constexpr PackageFile kPackageFiles[] = {
    {0xC34C, "data-c34c.bin"}, {0xC34D, "data-c34d.bin"}, {0xC35A, "data-c35a.bin"},
    {0xC367, "data-c3a3.bin"}, {0xC3A3, "data-c3a3.bin"}, {0xC3A6, "data-c3a6.bin"},
    {0xC3E4, "data-c3e4.bin"}, {0xBE0F, "data-c3e4.bin"},
};

} // namespace

DeviceUpdater::DeviceUpdater()
    : m_clock(WaitClock::system())
{
}

DeviceUpdater::~DeviceUpdater()
{
    // The reference is released only after any running update has finished with it.
    waitForEnd();
    if (IKestrel* device = m_device.exchange(nullptr))
        device->release();
}

void DeviceUpdater::setDevice(IKestrel* device)
{
    waitForEnd();
    // The new device gets its reference before the previous one is released. Passing the current
    // device again therefore never drops its count to zero.
    if (device)
        device->addRef();
    if (IKestrel* previous = m_device.exchange(device))
        previous->release();
    // A new unit starts without a codec mode until setCodecMode is called again.
    m_codecMode = 0;
}

bool DeviceUpdater::setCodecMode(std::uint32_t fourCC)
{
    // The mode is stored even when no device is set, so a later update still uses it to choose the
    // FPGA image.
    m_codecMode = fourCC;
    IKestrel* device = m_device.load();
    return device && device->setCodecMode(fourCC);
}

void DeviceUpdater::setWaitClock(std::shared_ptr<WaitClock> clock)
{
    waitForEnd();
    // A null clock falls back to the system clock.
    m_clock = clock ? std::move(clock) : WaitClock::system();
}

const char* DeviceUpdater::packageFileName(std::uint16_t productId)
{
    // An unknown product returns null, which packagePath turns into an empty path.
    for (const PackageFile& file : kPackageFiles) {
        if (file.productId == productId)
            return file.fileName;
    }
    return nullptr;
}

std::string DeviceUpdater::packagePath(std::uint16_t productId)
{
    const char* fileName = packageFileName(productId);
    if (!fileName)
        return {};
    // One locator per file for the whole process; updates of several units may ask at once.
    static std::mutex mutex;
    // Locators are created on first use and cached by file name. Both the map and
    // firmwareFilePath() are used under the lock.
    static std::map<std::string, FirmwareFileLocator> locators;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = locators.find(fileName);
    if (it == locators.end())
        it = locators.emplace(fileName, FirmwareFileLocator(fileName)).first;
    return it->second.firmwareFilePath();
}

bool DeviceUpdater::readPackage(const std::string& path, std::uint16_t productId,
                                FirmwarePackageEntryList& entries)
{
    // An empty path fails without touching the package reader.
    if (path.empty())
        return false;
    FirmwarePackage package;
    package.setPath(path);
    // The resource id is the vendor id ORed with the product id.
    const std::int32_t status =
        package.readEntries(kResourceType, kVendorResourceId | productId, entries);
    if (status != FirmwarePackage::Success)
        qCDebug(lcRecorderUpdate).noquote()
            << QString::fromStdString(path) << "does not read: status" << status;
    // A successful read that yields no entries still counts as a failure.
    return status == FirmwarePackage::Success && !entries.empty();
}

void DeviceUpdater::run()
{
    beginRun();
    // The progress span is reset to the whole range before each run.
    m_progressLow = 0.0f;
    m_progressHigh = 1.0f;
    FirmwarePackageEntryList entries;
    bool succeeded = false;
    try {
        succeeded = update(entries);
    } catch (const std::exception& error) {
        // Out of memory for a payload, or a back-end that broke its promise not to throw.
        succeeded = failed(QString::fromLocal8Bit(error.what()));
    }
    // The entries are declared outside the try block, so they are cleared after a success, a
    // failure or an exception alike.
    FirmwarePackage::clearEntries(entries);
    finishRun();
    emit complete(succeeded);
    endRun();
}

void DeviceUpdater::reportProgram(void* context, float fraction)
{
    auto* self = static_cast<DeviceUpdater*>(context);
    // A negative fraction is forwarded as -1. Otherwise it is mapped into the current span: with
    // low 0.25 and high 0.75, a fraction of 0.5 emits 0.5.
    emit self->progressed(fraction < 0
                              ? -1.0f
                              : self->m_progressLow +
                                    (self->m_progressHigh - self->m_progressLow) * fraction);
}

namespace {

bool sameEntries(FirmwarePackageEntryList& a, FirmwarePackageEntryList& b)
{
    // Entries are compared in list order by target, region, load address, size and bytes. An entry
    // without data never matches.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        FirmwarePackageEntry& x = *a[i];
        FirmwarePackageEntry& y = *b[i];
        if (x.target() != y.target() || x.region() != y.region() ||
            x.loadAddress() != y.loadAddress() || x.size() != y.size() || !x.data() || !y.data() ||
            std::memcmp(x.data(), y.data(), x.size()) != 0)
            return false;
    }
    return true;
}

} // namespace

bool DeviceUpdater::readPackageOf(std::uint16_t productId, FirmwarePackageEntryList& entries)
{
    // An unknown product and an unreadable file are logged as different reasons.
    if (!packageFileName(productId))
        return failed(QStringLiteral("no package for product %1").arg(hex(productId)));
    const std::string path = packagePath(productId);
    if (!readPackage(path, productId, entries))
        return failed(QStringLiteral("%1 holds no readable entry for product %2")
                          .arg(QString::fromStdString(path), hex(productId)));
    return true;
}

bool DeviceUpdater::update(FirmwarePackageEntryList& entries)
{
    IKestrel* device = m_device.load();
    if (!device)
        return failed(QStringLiteral("no unit"));
    // A unit in its boot loader may stand for several products; it takes their firmware only
    // when all of them carry the same.
    const std::vector<std::uint16_t> products = device->firmwareProductIds();
    if (products.empty())
        return failed(QStringLiteral("the unit's product id does not read"));
    const std::uint16_t productId = products.front();
    if (!readPackageOf(productId, entries))
        return false;
    // Each further product's package must match the first entry by entry. The other list is
    // cleared whether it matched or not.
    for (std::size_t i = 1; i < products.size(); ++i) {
        FirmwarePackageEntryList other;
        const bool same = readPackageOf(products[i], other) && sameEntries(entries, other);
        FirmwarePackage::clearEntries(other);
        if (!same)
            return failed(QStringLiteral("the unit in its boot loader may be product %1 or %2, "
                                         "whose firmware differs")
                              .arg(hex(productId), hex(products[i])));
    }

    if (productId == kTwoFpgaImagesProduct) {
        // Without both FPGA images the choice below would drop the only image, or program
        // the wrong one.
        if (entries.size() < 2)
            return failed(QStringLiteral("the package of product %1 lacks an FPGA image")
                              .arg(hex(productId)));
        // Keeps entry 1 when the codec mode is kProResHQ and entry 0 otherwise.
        entries.erase(entries.begin() + (m_codecMode.load() == kProResHQ ? 0 : 1));
    }

    // Every entry is checked before the unit is touched: an update that cannot finish must
    // not start. Sizes come from the payloads, which inflate here.
    std::uint64_t total = 0;
    int index = 0;
    for (const auto& entry : entries) {
        // The package reader names the descriptor's byte 9 target(); to the recorder it is the
        // program type. Byte 8, region(), is the memory the image goes to.
        const std::uint8_t type = entry->target();
        if (type != std::uint8_t(ProgramType::FlashImage) &&
            type != std::uint8_t(ProgramType::XmegaImage))
            return failed(QStringLiteral("entry %1 has program type %2").arg(index).arg(type));
        if (!entry->data() || entry->size() == 0)
            return failed(QStringLiteral("entry %1 has no data").arg(index));
        // The total is 64-bit so that the sizes of many entries cannot overflow it.
        total += entry->size();
        ++index;
    }
    if (total == 0)
        return failed(QStringLiteral("the package has nothing to program"));

    // The unit is prepared only after every entry has passed its checks.
    if (!device->prepareForUpdate())
        return failed(QStringLiteral("the unit could not be prepared"));

    std::uint64_t done = 0;
    for (const auto& entry : entries) {
        const auto type = ProgramType(entry->target());
        const std::uint8_t target = entry->region();
        const std::uint32_t address = entry->loadAddress();
        // XmegaImage entries are skipped when the unit says not to program them; done is not
        // advanced for them.
        if (type == ProgramType::XmegaImage && !device->shouldProgramType3())
            continue;
        const std::uint32_t size = entry->size();
        // With a total of 1000, done at 200 and size 300, this entry's progress spans 0.2 to 0.5.
        m_progressLow = float(double(done) / double(total));
        m_progressHigh = float(double(done + size) / double(total));
        // The entry keeps its payload until the list is cleared.
        if (!device->program(type, target, address, entry->data(), size, &reportProgram, this))
            return failed(QStringLiteral("programming %1 bytes of type %2 into target %3 at %4 "
                                         "failed")
                              .arg(size)
                              .arg(int(type))
                              .arg(target)
                              .arg(hex(address)));
        done += size;
    }

    if (!device->rebootAfterUpdate())
        return failed(QStringLiteral("the unit did not restart"));
    // -1 is emitted while the unit restarts, where no fraction can be measured.
    emit progressed(-1.0f);
    if (!waitForUnit(*device))
        return failed(QStringLiteral("the unit did not answer after its restart"));
    return true;
}

bool DeviceUpdater::waitForUnit(IKestrel& device)
{
    // kReturnLooks looks with the pauses between them.
    const auto result =
        m_clock->pollUntil((kReturnLooks - 1) * kReturnIntervalMs, kReturnIntervalMs, [&device] {
            return CVN::DiskRecorder::ConnectionProbe::isConnected(device) ? WaitClock::Poll::Ready
                                                                           : WaitClock::Poll::Again;
        });
    // Only a Ready result counts; running out of time or any other result fails the update.
    return result == WaitClock::PollResult::Ready;
}
