/*
 * Builds a loader-format record file of an exact byte size and checks loaded RAM for the
 * descriptor such a file carries. make fills the code bytes from a multiply-add sequence seeded by
 * both ids, writes deviceDescriptor over them at kDescriptorAddress, and then cuts the code into
 * data records plus a closing end record. describes compares the same deviceDescriptor bytes
 * against RAM, so it matches a program made for the same vendor and product pair.
 */
#include "sim/fx2/fx2ramprogram.h"

namespace Sim {

namespace {

// Returns 18 bytes, matching kDescriptorSize, with each id stored low byte first.
std::vector<uint8_t> deviceDescriptor(uint16_t vendorId, uint16_t productId)
{
    return {0x12,
            0x01,
            0x00,
            0x02, // USB 2.0
            0xFF,
            0xFF,
            0xFF, // vendor-specific class
            64,
            uint8_t(vendorId),
            uint8_t(vendorId >> 8),
            uint8_t(productId),
            uint8_t(productId >> 8),
            0x00,
            0x01, // the running release
            1,
            2,
            0,
            1};
}

} // namespace

std::vector<uint8_t> Fx2RamProgram::make(uint16_t vendorId, uint16_t productId, size_t size)
{
    // Anything smaller cannot hold even the end record.
    if (size < kRecordOverhead)
        return {};
    // The fewest records that fill the size with at most 16 data bytes each, the data spread
    // evenly over them.
    const size_t room = size - kRecordOverhead; // the end record
    // Ceiling of room over 21, the size of a full record. For size 1000: room 995, records = 1015
    // / 21 = 48, leaving 755 data bytes, at most 16 per record.
    const size_t records =
        (room + kRecordData + kRecordOverhead - 1) / (kRecordData + kRecordOverhead);
    // Catches room 0, and any room too small for the record headers.
    if (records == 0 || room < records * kRecordOverhead)
        return {};
    const size_t dataBytes = room - records * kRecordOverhead;
    // The data must reach past the descriptor, and 0x4000 caps the program's address range.
    if (dataBytes < kDescriptorAddress + kDescriptorSize || dataBytes > 0x4000)
        return {};

    std::vector<uint8_t> code(dataBytes);
    // Seeded from both ids, so equal arguments always give equal bytes.
    uint32_t x = 0x9E3779B9u ^ (uint32_t(vendorId) << 16 | productId);
    for (uint8_t& b : code) {
        x = x * 1664525u + 1013904223u;
        b = uint8_t(x >> 24);
    }
    const std::vector<uint8_t> descriptor = deviceDescriptor(vendorId, productId);
    std::copy(descriptor.begin(), descriptor.end(), code.begin() + kDescriptorAddress);

    std::vector<uint8_t> out;
    out.reserve(size);
    size_t at = 0;
    for (size_t r = 0; r < records; ++r) {
        // The remainder goes to the first records. For 755 bytes over 48 records, records 0 to 34
        // take 16 bytes and the other 13 take 15.
        const size_t length = dataBytes / records + (r < dataBytes % records ? 1 : 0);
        const uint8_t header[] = {uint8_t(length), uint8_t(at >> 8), uint8_t(at), 0};
        uint8_t sum = 0;
        for (uint8_t b : header) {
            out.push_back(b);
            sum = uint8_t(sum + b);
        }
        for (size_t i = 0; i < length; ++i) {
            out.push_back(code[at + i]);
            sum = uint8_t(sum + code[at + i]);
        }
        // The two's complement makes all bytes of the record, checksum included, add up to zero
        // modulo 256.
        out.push_back(uint8_t(-sum));
        at += length;
    }
    const uint8_t end[] = {0, 0, 0, 1, 0xFF};
    out.insert(out.end(), std::begin(end), std::end(end));
    return out;
}

bool Fx2RamProgram::describes(const std::vector<uint8_t>& ram, uint16_t vendorId,
                              uint16_t productId)
{
    if (ram.size() < kDescriptorAddress + kDescriptorSize)
        return false;
    const std::vector<uint8_t> expected = deviceDescriptor(vendorId, productId);
    return std::equal(expected.begin(), expected.end(), ram.begin() + kDescriptorAddress);
}

} // namespace Sim
