/*
 * Reads one firmware image out of a package file found through FirmwareFileLocator and returns its
 * bytes, throwing std::runtime_error whenever reading fails, finds nothing or yields an empty
 * payload.
 */
#include "getfirmware.h"

#include "plugins/shared/firmwarefilelocator.h"
#include "usb/firmware/firmwarepackage.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace {
constexpr uint32_t kFirmwareResourceType = 1;
// The vendor value sits in the high 16 bits, and the product id is ORed into the low 16. For
// example, productId 0x0102 gives 0x2C4A0102.
constexpr uint32_t kVendorResourceId = 0x2C4Au << 16;
} // namespace

QByteArray getFirmware(const QString& fileName, uint16_t productId, std::optional<uint8_t> variant)
{
    FirmwareFileLocator locator(fileName.toStdString());
    FirmwarePackage package;
    package.setPath(locator.firmwareFilePath());
    FirmwarePackageEntryList entries;
    const int32_t result =
        package.readEntries(kFirmwareResourceType, kVendorResourceId | productId, entries);
    if (result != FirmwarePackage::Success)
        throw std::runtime_error("GetFirmware: Unable to unpack resource. Error code: " +
                                 std::to_string(result));
    if (entries.empty())
        throw std::runtime_error("GetFirmware: No resources found.");
    // The first entry is the default. With a variant, the first entry whose target equals it
    // replaces the default, and no match throws.
    FirmwarePackageEntry* entry = entries.front().get();
    if (variant) {
        const auto match = std::find_if(entries.begin(), entries.end(),
                                        [&](const auto& e) { return e->target() == *variant; });
        if (match == entries.end())
            throw std::runtime_error("GetFirmware: No firmware with resource id " +
                                     std::to_string(*variant));
        entry = match->get();
    }
    const uint8_t* data = entry->data();
    // An image that does not inflate, or has no bytes, must never reach a device as an update.
    if (!data || entry->size() == 0)
        throw std::runtime_error("GetFirmware: Empty firmware payload.");
    // This QByteArray constructor copies the bytes, so the result outlives the package and its
    // entries, which are destroyed on return.
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(entry->size()));
}
