// The RFC 2435 packetiser on its own: the payloads it cuts, before any RTP session sees them.
#include "jpegpacketiser.h"

#include <byteorder/byteorder.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using rtpjpeg::JpegHeaderFields;
using rtpjpeg::JpegPayloads;
using rtpjpeg::kJpegPayloadSize;
using rtpjpeg::kQuantTableSize;
using rtpjpeg::packetiseJpeg;

// Stands for a JPEG file: the packetiser carries it without looking inside. No zero byte, so the fill shows.
std::vector<uint8_t> jpegLike(size_t length)
{
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(1 + i % 251);
    return bytes;
}

// Two tables told apart by their bytes: 0x01 to 0x40, then 0x41 to 0x80.
std::array<uint8_t, 2 * kQuantTableSize> quantTables()
{
    std::array<uint8_t, 2 * kQuantTableSize> tables{};
    for (size_t i = 0; i < tables.size(); ++i)
        tables[i] = static_cast<uint8_t>(i + 1);
    return tables;
}

bool allZero(const uint8_t* begin, const uint8_t* end)
{
    return std::all_of(begin, end, [](uint8_t byte) { return byte == 0; });
}

enum class Tables
{
    None,
    FirstOnly,
    Both
};

struct PacketiseCase
{
    const char* name;
    size_t length;
    int restartInterval;
    uint8_t q;
    Tables tables;
    // Expected: nullopt for a refused frame, else the payloads and the JPEG bytes each one carries.
    std::optional<size_t> payloads;
    uint8_t typeByte;
    size_t firstRoom;
    size_t laterRoom;
};

std::ostream& operator<<(std::ostream& out, const PacketiseCase& c)
{
    return out << c.name;
}

class PacketiseJpeg : public testing::TestWithParam<PacketiseCase>
{
};

TEST_P(PacketiseJpeg, CutsTheJpegIntoFullPayloads)
{
    const PacketiseCase& c = GetParam();
    const auto jpeg = jpegLike(c.length);
    const auto tables = quantTables();
    JpegHeaderFields fields;
    fields.width = 640;
    fields.height = 480;
    fields.restartInterval = c.restartInterval;
    fields.q = c.q;
    fields.qTable0 = c.tables != Tables::None ? tables.data() : nullptr;
    fields.qTable1 = c.tables == Tables::Both ? tables.data() + kQuantTableSize : nullptr;

    const std::optional<JpegPayloads> payloads = packetiseJpeg(jpeg.data(), jpeg.size(), fields);

    ASSERT_EQ(payloads.has_value(), c.payloads.has_value());
    if (!payloads)
        return;
    ASSERT_EQ(payloads->count(), *c.payloads);
    ASSERT_EQ(payloads->bytes.size(), *c.payloads * kJpegPayloadSize);
    size_t offset = 0;
    for (size_t i = 0; i < payloads->count(); ++i) {
        SCOPED_TRACE("payload " + std::to_string(i));
        const uint8_t* payload = payloads->payload(i);
        EXPECT_EQ(getU24be(payload + 1), offset) << "fragment offset";
        EXPECT_EQ(payload[4], c.typeByte);
        const size_t room = i == 0 ? c.firstRoom : c.laterRoom;
        const uint8_t* data = payload + kJpegPayloadSize - room;
        const size_t taken = std::min(room, jpeg.size() - offset);
        EXPECT_TRUE(std::equal(data, data + taken, jpeg.begin() + offset));
        EXPECT_TRUE(allZero(data + taken, payload + kJpegPayloadSize)) << "fill";
        offset += taken;
    }
    EXPECT_EQ(offset, jpeg.size());
}

// Rooms: 1400 bytes less an 8-byte main header, a 4-byte restart header when the restart interval is not
// 0, and in the first payload 4 + 128 bytes of quantisation tables when Q is 128 or more.
// clang-format off
INSTANTIATE_TEST_SUITE_P(Frames, PacketiseJpeg, testing::Values(
    //             name                          length  restart  Q    tables            payloads      type  first  later
    PacketiseCase{"empty",                       0,      0,       90,  Tables::None,      0,            0x01, 1392,  1392},
    PacketiseCase{"one byte",                    1,      0,       90,  Tables::None,      1,            0x01, 1392,  1392},
    PacketiseCase{"one full payload",            1392,   0,       90,  Tables::None,      1,            0x01, 1392,  1392},
    PacketiseCase{"one byte over",               1393,   0,       90,  Tables::None,      2,            0x01, 1392,  1392},
    PacketiseCase{"restart interval",            3000,   0x1234,  90,  Tables::None,      3,            0x41, 1388,  1388},
    PacketiseCase{"Q 127 needs no tables",       1393,   0,       127, Tables::None,      2,            0x01, 1392,  1392},
    PacketiseCase{"Q 128 with tables",           3000,   0,       128, Tables::Both,      3,            0x01, 1260,  1392},
    PacketiseCase{"Q 128, restart, tables",      2644,   0x1234,  128, Tables::Both,      2,            0x41, 1256,  1388},
    PacketiseCase{"Q 128 without tables",        3000,   0,       128, Tables::None,      std::nullopt, 0,    0,     0},
    PacketiseCase{"Q 128 without second table",  3000,   0,       128, Tables::FirstOnly, std::nullopt, 0,    0,     0}));
// clang-format on

TEST(PacketiseJpegGolden, FirstPayloadWithRestartHeaderAndTables)
{
    // clang-format off
    const std::vector<uint8_t> jpeg = {
        /* SOI */ 0xFF, 0xD8,
        /* COM, length 4, "hi" */ 0xFF, 0xFE, 0x00, 0x04, 0x68, 0x69,
        /* EOI */ 0xFF, 0xD9,
    };
    const std::vector<uint8_t> golden = {
        /* type-specific */ 0x00, /* fragment offset */ 0x00, 0x00, 0x00,
        /* type 1 | restart flag */ 0x41, /* Q */ 0x80, /* width / 8 */ 0xA0, /* height / 8 */ 0x5A,
        /* restart interval */ 0x00, 0x10, /* F, L, restart count */ 0xFF, 0xFF,
        /* MBZ */ 0x00, /* precision */ 0x00, /* length */ 0x00, 0x80,
        /* first table */
        0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10,
        0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20,
        0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F, 0x30,
        0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40,
        /* second table */
        0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50,
        0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F, 0x60,
        0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70,
        0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F, 0x80,
        /* the JPEG, byte for byte */
        0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x04, 0x68, 0x69, 0xFF, 0xD9,
    };
    // clang-format on
    const auto tables = quantTables();
    JpegHeaderFields fields;
    fields.width = 1280;
    fields.height = 720;
    fields.restartInterval = 16;
    fields.q = 128;
    fields.qTable0 = tables.data();
    fields.qTable1 = tables.data() + kQuantTableSize;

    const std::optional<JpegPayloads> payloads = packetiseJpeg(jpeg.data(), jpeg.size(), fields);

    ASSERT_TRUE(payloads.has_value());
    ASSERT_EQ(payloads->count(), 1u);
    const uint8_t* payload = payloads->payload(0);
    EXPECT_EQ(std::vector<uint8_t>(payload, payload + golden.size()), golden);
    EXPECT_TRUE(allZero(payload + golden.size(), payload + kJpegPayloadSize)) << "fill";
}

} // namespace
