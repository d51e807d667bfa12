// Cuts a JPEG file into RFC 2435 RTP/JPEG payloads. Pure: no sockets, no oRTP, no globals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace rtpjpeg {

// Every payload has this size; the device expects it even for the last one, which is zero-filled.
constexpr size_t kJpegPayloadSize = 1400;
constexpr size_t kQuantTableSize = 64;

struct JpegHeaderFields
{
    uint8_t typeSpecific = 0;
    uint8_t type = 1;
    uint8_t q = 90;
    int width = 0;
    int height = 0;
    int restartInterval = 0;
    const uint8_t* qTable0 = nullptr; // read only when q >= 128
    const uint8_t* qTable1 = nullptr;
};

// The payloads of one frame, laid end to end, kJpegPayloadSize bytes each.
struct JpegPayloads
{
    std::vector<uint8_t> bytes;

    size_t count() const { return bytes.size() / kJpegPayloadSize; }
    const uint8_t* payload(size_t index) const { return bytes.data() + index * kJpegPayloadSize; }
};

// The JPEG bytes are carried as they are, never parsed. An empty JPEG gives no payload.
// Returns nullopt when q >= 128 and a quantisation table is missing. May throw std::bad_alloc.
std::optional<JpegPayloads> packetiseJpeg(const uint8_t* jpeg, size_t length, const JpegHeaderFields& fields);

} // namespace rtpjpeg
