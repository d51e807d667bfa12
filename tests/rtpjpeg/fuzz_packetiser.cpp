// libFuzzer target: the RFC 2435 packetiser with arbitrary JPEG sizes, types, Q values, sizes and restart
// intervals, each frame checked payload by payload against the layout it must have.
#include "jpegpacketiser.h"

#include <byteorder/byteorder.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using rtpjpeg::JpegHeaderFields;
using rtpjpeg::JpegPayloads;
using rtpjpeg::kJpegPayloadSize;
using rtpjpeg::kQuantTableSize;

constexpr size_t kLargestJpeg = 256 * 1024;
constexpr uint8_t kFirstDynamicQ = 128;

void expect(bool holds)
{
    if (!holds)
        std::abort();
}

// The width and height bytes: units of 8 pixels, rounded up, cut to one byte.
uint8_t blocksOf8(int pixels)
{
    return static_cast<uint8_t>((static_cast<int64_t>(pixels) + 7) / 8);
}

// Checks one payload's headers and returns where its JPEG bytes start.
size_t checkHeaders(const uint8_t* payload, const JpegHeaderFields& fields, size_t offset)
{
    expect(payload[0] == fields.typeSpecific);
    expect(getU24be(payload + 1) == (offset & 0xFFFFFF));
    expect(payload[4] == (fields.restartInterval != 0 ? (fields.type | 0x40) : fields.type));
    expect(payload[5] == fields.q);
    expect(payload[6] == blocksOf8(fields.width));
    expect(payload[7] == blocksOf8(fields.height));
    size_t position = 8;
    if (fields.restartInterval != 0) {
        expect(getU16be(payload + position) == static_cast<uint16_t>(fields.restartInterval));
        expect(getU16be(payload + position + 2) == 0xFFFF);
        position += 4;
    }
    if (offset == 0 && fields.q >= kFirstDynamicQ) {
        expect(payload[position] == 0 && payload[position + 1] == 0);
        expect(getU16be(payload + position + 2) == 2 * kQuantTableSize);
        position += 4;
        expect(std::equal(fields.qTable0, fields.qTable0 + kQuantTableSize, payload + position));
        position += kQuantTableSize;
        expect(std::equal(fields.qTable1, fields.qTable1 + kQuantTableSize, payload + position));
        position += kQuantTableSize;
    }
    return position;
}

// Every payload is full but the last, which carries at least one JPEG byte and then zeros; laid end to
// end, the JPEG bytes are the frame.
void checkPayloads(const JpegPayloads& payloads, const std::vector<uint8_t>& jpeg,
                   const JpegHeaderFields& fields)
{
    expect(payloads.bytes.size() == payloads.count() * kJpegPayloadSize);
    size_t offset = 0;
    for (size_t index = 0; index < payloads.count(); ++index) {
        expect(offset < jpeg.size());
        const uint8_t* payload = payloads.payload(index);
        const size_t start = checkHeaders(payload, fields, offset);
        const size_t taken = std::min(kJpegPayloadSize - start, jpeg.size() - offset);
        expect(std::equal(jpeg.begin() + offset, jpeg.begin() + offset + taken, payload + start));
        offset += taken;
        const bool last = index + 1 == payloads.count();
        expect(last == (offset == jpeg.size()));
        if (last)
            expect(std::all_of(payload + start + taken, payload + kJpegPayloadSize,
                               [](uint8_t byte) { return byte == 0; }));
    }
    expect(offset == jpeg.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    JpegHeaderFields fields;
    fields.typeSpecific = input.ConsumeIntegral<uint8_t>();
    fields.type = input.ConsumeIntegral<uint8_t>();
    fields.q = input.ConsumeIntegral<uint8_t>();
    fields.width = input.ConsumeIntegral<int>();
    fields.height = input.ConsumeIntegral<int>();
    fields.restartInterval = input.ConsumeIntegral<int>();
    const std::vector<uint8_t> table0 = input.ConsumeBytes<uint8_t>(kQuantTableSize);
    const std::vector<uint8_t> table1 = input.ConsumeBytes<uint8_t>(kQuantTableSize);
    // A table that the input has not filled is missing.
    fields.qTable0 = table0.size() == kQuantTableSize ? table0.data() : nullptr;
    fields.qTable1 = table1.size() == kQuantTableSize ? table1.data() : nullptr;
    // The frame: its length from the input, its bytes the rest of the input over and over, so that large
    // frames come from small inputs.
    std::vector<uint8_t> jpeg(input.ConsumeIntegralInRange<size_t>(0, kLargestJpeg));
    const std::vector<uint8_t> pattern = input.ConsumeRemainingBytes<uint8_t>();
    for (size_t i = 0; i < jpeg.size(); ++i)
        jpeg[i] = pattern.empty() ? static_cast<uint8_t>(i * 31 + 7) : pattern[i % pattern.size()];

    const auto payloads = rtpjpeg::packetiseJpeg(jpeg.data(), jpeg.size(), fields);
    const bool tablesMissing = fields.q >= kFirstDynamicQ && (!fields.qTable0 || !fields.qTable1);
    if (jpeg.empty()) {
        expect(payloads.has_value() && payloads->count() == 0);
        return 0;
    }
    expect(payloads.has_value() == !tablesMissing);
    if (payloads)
        checkPayloads(*payloads, jpeg, fields);
    return 0;
}
