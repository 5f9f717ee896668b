#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Sim {

// The RAM program an FX2 unit without firmware is loaded with, as a plug-in carries it:
// records of the loader's format (u8 data length, u16 address high byte first, u8 type 0,
// the data and a checksum byte), up to 16 data bytes each from address 0 upward, closed by an
// end record. The program holds the USB device descriptor the unit enumerates with once it
// runs, at kDescriptorAddress, so a unit can tell its own program from another's.
class Fx2RamProgram
{
public:
    static constexpr uint16_t kDescriptorAddress = 0x0100;
    static constexpr size_t kDescriptorSize = 18;
    static constexpr size_t kRecordData = 16;
    static constexpr size_t kRecordOverhead = 5;

    // A program of exactly `size` bytes for the product; its code bytes follow from the
    // product id, so the same arguments always give the same file. Empty when `size` cannot
    // hold the descriptor and the end record.
    static std::vector<uint8_t> make(uint16_t vendorId, uint16_t productId, size_t size);
    // Whether loaded RAM holds a program that enumerates as this product.
    static bool describes(const std::vector<uint8_t>& ram, uint16_t vendorId, uint16_t productId);
};

} // namespace Sim
