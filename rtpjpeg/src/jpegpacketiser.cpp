/*
 * Builds fixed-size RTP/JPEG payloads from a JPEG byte string. Each payload starts with the main
 * header. A restart header follows when a restart interval is set, and the first payload alone
 * also carries the quantisation tables when Q selects in-band tables. JPEG bytes fill the rest.
 * countPayloads predicts the count from the same header sizes the loop writes, so the buffer is
 * allocated once, already zeroed. Each main header's fragment offset is the JPEG position of that
 * payload's first data byte.
 */
#include "jpegpacketiser.h"

#include <byteorder/byteorder.h>

#include <algorithm>
#include <cstring>

namespace rtpjpeg {
namespace {

constexpr size_t kMainHeaderSize = 8;
constexpr size_t kRestartHeaderSize = 4;
constexpr size_t kQuantHeaderSize = 4;
// Setting this bit in the type tells the receiver that a restart header follows the main header.
constexpr uint8_t kRestartTypeFlag = 0x40;
// Q values from 128 to 255 mean the tables travel in the first packet.
constexpr uint8_t kFirstDynamicQ = 128;

uint8_t* putU8(uint8_t* out, uint8_t value)
{
    *out = value;
    return out + 1;
}

// Width and height travel in units of 8 pixels, cut to one byte.
uint8_t blocksOf8(int pixels)
{
    // Rounds up: 1025 pixels give 129 blocks; 1024 x 768 gives 128 and 96.
    return static_cast<uint8_t>((static_cast<int64_t>(pixels) + 7) / 8);
}

// Main JPEG header (RFC 2435, 3.1):
//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// | Type-specific |              Fragment Offset                  |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |      Type     |       Q       |     Width     |     Height    |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
uint8_t* writeMainHeader(uint8_t* out, const JpegHeaderFields& fields, size_t offset)
{
    const uint8_t type = fields.restartInterval != 0 ? (fields.type | kRestartTypeFlag) : fields.type;
    out = putU8(out, fields.typeSpecific);
    // Only the low 24 bits of the offset fit the field.
    out = putU24be(out, static_cast<uint32_t>(offset & 0xFFFFFF));
    out = putU8(out, type);
    out = putU8(out, fields.q);
    out = putU8(out, blocksOf8(fields.width));
    return putU8(out, blocksOf8(fields.height));
}

// Restart Marker header (RFC 2435, 3.1.7), in every packet when the restart interval is not 0.
// F = L = 1 and count 0x3FFF: the packet is not aligned to restart intervals.
//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |       Restart Interval        |F|L|       Restart Count       |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
uint8_t* writeRestartHeader(uint8_t* out, int restartInterval)
{
    out = putU16be(out, static_cast<uint16_t>(restartInterval));
    // 0xFFFF sets F and L and all 14 bits of the count.
    return putU16be(out, 0xFFFF);
}

// Quantization Table header (RFC 2435, 3.1.8), first packet only, when Q >= 128.
//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |      MBZ      |   Precision   |             Length            |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                    Quantization Table Data                    |
// |                              ...                              |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
uint8_t* writeQuantTables(uint8_t* out, const JpegHeaderFields& fields)
{
    out = putU8(out, 0);
    out = putU8(out, 0); // 8-bit tables
    // The length covers both tables: 128 bytes.
    out = putU16be(out, 2 * kQuantTableSize);
    out = std::copy_n(fields.qTable0, kQuantTableSize, out);
    return std::copy_n(fields.qTable1, kQuantTableSize, out);
}

bool carriesQuantTables(const JpegHeaderFields& fields)
{
    return fields.q >= kFirstDynamicQ;
}

size_t headerSize(const JpegHeaderFields& fields, bool firstPacket)
{
    size_t size = kMainHeaderSize;
    if (fields.restartInterval != 0)
        size += kRestartHeaderSize;
    if (firstPacket && carriesQuantTables(fields))
        size += kQuantHeaderSize + 2 * kQuantTableSize;
    return size;
}

size_t countPayloads(size_t length, const JpegHeaderFields& fields)
{
    const size_t firstRoom = kJpegPayloadSize - headerSize(fields, true);
    if (length <= firstRoom)
        return 1;
    const size_t laterRoom = kJpegPayloadSize - headerSize(fields, false);
    // Ceiling division of what remains: a 3000-byte JPEG with no restart or tables puts 1392 bytes
    // in the first payload, then (1608 + 1391) / 1392 = 2 more, giving 3.
    return 1 + (length - firstRoom + laterRoom - 1) / laterRoom;
}

} // namespace

std::optional<JpegPayloads> packetiseJpeg(const uint8_t* jpeg, size_t length, const JpegHeaderFields& fields)
{
    JpegPayloads payloads;
    // An empty JPEG returns an empty set, not nullopt, before the tables are checked.
    if (length == 0)
        return payloads;
    if (carriesQuantTables(fields) && (fields.qTable0 == nullptr || fields.qTable1 == nullptr))
        return std::nullopt;

    // Zero-initialised, so the room after the JPEG's end in the last payload is already the fill.
    payloads.bytes.assign(countPayloads(length, fields) * kJpegPayloadSize, 0);
    size_t offset = 0;
    // The loop ends on offset rather than index; since countPayloads uses the same room per
    // payload, index stays within the allocated count.
    for (size_t index = 0; offset < length; ++index) {
        uint8_t* const begin = payloads.bytes.data() + index * kJpegPayloadSize;
        uint8_t* out = writeMainHeader(begin, fields, offset);
        if (fields.restartInterval != 0)
            out = writeRestartHeader(out, fields.restartInterval);
        if (offset == 0 && carriesQuantTables(fields))
            out = writeQuantTables(out, fields);
        // Room is what the headers left; only the last payload takes fewer bytes than that, e.g.
        // 216 of 1392 in the 3000-byte case.
        const size_t room = kJpegPayloadSize - static_cast<size_t>(out - begin);
        const size_t taken = std::min(room, length - offset);
        std::memcpy(out, jpeg + offset, taken);
        offset += taken;
    }
    return payloads;
}

} // namespace rtpjpeg
