// Wire bytes of the control protocol: packing, TLV parsing, session key.
#include "ctrlcodec.h"
#include "ctrltestsupport.h"
#include "sharectl.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

namespace {

// Checks the control protocol's wire bytes: a 12-byte header ('J', 'X', version, message type,
// session key, big-endian sequence number and payload length), followed for some types by a
// parameter record made of an item count byte and tag-length-value items. The packing tests
// compare ctrlMessage, ctrlPack and ctrlReplyMessage output byte for byte through hex. The key
// tests tie ctrlSessionKey to the first four bytes of its text. A table test feeds
// ctrlParamsDecode blocks copied into exact-size heap buffers and compares the describe text, and
// a round trip joins size, write and decode.
const uint8_t jpegType[] = {26};

// Sets six items (types, tag2, rate, width, height, version) but an item count of 5, so a decoder
// that reads only the counted items drops the version.
CtrlParams connectDescriptor(uint16_t width, uint16_t height)
{
    CtrlParams p{};
    p.itemCount = 5;
    p.payloadTypeLen = 1;
    p.payloadTypes = jpegType;
    p.tag2 = 8000;
    p.frameRate = 5;
    p.frameWidth = width;
    p.frameHeight = height;
    p.peerVersion = 1;
    return p;
}

TEST(CtrlPack, ConnectDescriptorFor1024x768)
{
    const CtrlParams descriptor = connectDescriptor(1024, 768);
    // The key from "ABCDEFG" is 0x44434241, and the header writes it most significant byte first,
    // so it appears as 'D','C','B','A'.
    const CtrlBytes expected = {
        'J',
        'X',
        /* version */ 0x01,
        /* MSG_CONNECT */ 0x01,
        /* session "ABCD" */ 'D',
        'C',
        'B',
        'A',
        /* seq */ 0x00,
        0x01,
        /* payloadLength 22 */ 0x00,
        0x16,
        /* itemCount */ 0x05,
        /* payload types */ 0x01,
        0x01,
        0x1A,
        /* tag2 8000 */ 0x02,
        0x02,
        0x1F,
        0x40,
        /* frame rate */ 0x03,
        0x01,
        0x05,
        /* width */ 0x04,
        0x02,
        0x04,
        0x00,
        /* height */ 0x05,
        0x02,
        0x03,
        0x00,
        /* peer version */ 0x08,
        0x01,
        0x01,
    };
    // 1 count byte + 3 for one payload type + 4 for tag2 + 3 for the rate + 4 + 4 for width and
    // height + 3 for the version gives 22.
    EXPECT_EQ(ctrlParamsSize(descriptor), 22);
    EXPECT_EQ(hex(ctrlMessage(MSG_CONNECT, ctrlSessionKey("ABCDEFG"), 1, &descriptor)), hex(expected));
}

TEST(CtrlPack, ConnectDescriptorFor1280x720)
{
    const CtrlParams descriptor = connectDescriptor(1280, 720);
    const CtrlBytes message = ctrlMessage(MSG_CONNECT, 0, 1, &descriptor);
    ASSERT_EQ(message.size(), 34u);
    // Offset 23 skips the 12-byte header plus 11 record bytes (count 1, types 3, tag2 4, rate 3),
    // landing on width 0x0500 = 1280 and height 0x02D0 = 720.
    EXPECT_EQ(hex(&message[12 + 11], 8), "04 02 05 00 05 02 02 D0");
}

TEST(CtrlPack, HeaderStoresTypeAndPayloadLength)
{
    struct Case
    {
        uint8_t msgType;
        uint16_t storedLength;
    };
    // Only CONNECT, PARAMS and REPLY keep the given length of 9; the other types store 0 in both
    // the header struct and the buffer.
    for (const Case c : {Case{MSG_CONNECT, 9}, Case{MSG_SHARE, 0}, Case{MSG_STOP, 0}, Case{MSG_DISCONNECT, 0},
                         Case{MSG_PARAMS, 9}, Case{MSG_REPLY, 9}, Case{MSG_FRAME_SENT, 0}}) {
        CtrlHeader header;
        ctrlHeaderInit(header, 0x01020304, 1);
        uint8_t buffer[CTRL_HEADER_SIZE];
        // A null parameter pointer with a non-zero length is accepted here because only the 12
        // header bytes are packed into the buffer.
        ctrlPack(buffer, header, c.msgType, 9, nullptr);
        EXPECT_EQ(header.msgType, c.msgType);
        EXPECT_EQ(header.payloadLength, c.storedLength) << int(c.msgType);
        EXPECT_EQ(getU16be(buffer + 10), c.storedLength) << int(c.msgType);
    }
}

TEST(CtrlPack, HeaderOnlyMessagesAreTwelveBytes)
{
    const CtrlParams descriptor = connectDescriptor(1024, 768);
    // A descriptor is passed anyway, to show that these types ignore it and still emit length 0.
    for (uint8_t type : {MSG_SHARE, MSG_STOP, MSG_DISCONNECT, MSG_FRAME_SENT}) {
        const CtrlBytes message = ctrlMessage(type, ctrlSessionKey("WXYZ"), 1, &descriptor);
        const CtrlBytes expected = {'J', 'X', 0x01, type, 'Z', 'Y', 'X', 'W', 0x00, 0x01, 0x00, 0x00};
        EXPECT_EQ(hex(message), hex(expected));
    }
}

// Zero-valued fields produce no item, so a record with nothing set is only its count byte, even
// when the count claims 7 items.
TEST(CtrlPack, RecordOfZerosIsItsItemCount)
{
    CtrlParams empty{};
    empty.itemCount = 7;
    uint8_t out[1];
    EXPECT_EQ(ctrlParamsSize(empty), 1);
    EXPECT_EQ(ctrlParamsWrite(out, empty), 1);
    EXPECT_EQ(out[0], 7);
}

TEST(CtrlPack, LargestRecordFitsItsSizeRule)
{
    uint8_t types[255];
    for (int i = 0; i < 255; ++i)
        types[i] = static_cast<uint8_t>(i);
    // Fields are, in order: itemCount, payloadTypeLen, payloadTypes, tag2, rate, width, height,
    // tag6, tag7, version. 1 + 257 + 4 + 3 + 4 + 4 + 4 + 3 + 3 = 283.
    const CtrlParams all{8, 255, types, 1, 2, 3, 4, 5, 6, 7};
    uint8_t out[283];
    EXPECT_EQ(ctrlParamsSize(all), 283);
    EXPECT_EQ(ctrlParamsWrite(out, all), 283);
    EXPECT_EQ(hex(out, 4), "08 01 FF 00");
    EXPECT_EQ(hex(out + 258, 25),
              "02 02 00 01 03 01 02 04 02 00 03 05 02 00 04 06 02 00 05 07 01 06 08 01 07");
}

TEST(CtrlPack, ReplyForms)
{
    const uint32_t key = ctrlSessionKey("s1d9");
    // A zero result gives a two-byte payload: the result byte, then the type being answered (0x02
    // here).
    EXPECT_EQ(hex(ctrlReplyMessage(key, MSG_SHARE, 0)), "4A 58 01 07 39 64 31 73 00 01 00 02 00 02");
    // A non-zero result adds four zero bytes, raising the stored length to 6.
    EXPECT_EQ(hex(ctrlReplyMessage(key, MSG_SHARE, 3)),
              "4A 58 01 07 39 64 31 73 00 01 00 06 03 02 00 00 00 00");
    // The result goes out as its low byte.
    EXPECT_EQ(hex(ctrlReplyMessage(key, MSG_PARAMS, 0x105)).substr(36), "05 05 00 00 00 00");
}

TEST(CtrlSessionKey, FirstFourBytesLittleEndian)
{
    // Bytes are taken in text order, with the first byte as the least significant.
    EXPECT_EQ(ctrlSessionKey("ABCDEFGH"), 0x44434241u);
    EXPECT_EQ(ctrlSessionKey("\xFF\xFE\x01\x02"), 0x0201FEFFu);
    EXPECT_EQ(ctrlSessionKey("AB"), 0x00004241u);
    EXPECT_EQ(ctrlSessionKey(""), 0u);
    // Reading stops at the terminating NUL, so short text fills only the low bytes, and empty or
    // null text gives 0.
    EXPECT_EQ(ctrlSessionKey(nullptr), 0u);
}

TEST(CtrlSessionKey, ShortTextIsNotReadPastItsEnd)
{
    // Exactly three bytes on the heap, so that a read of a fourth shows under AddressSanitizer.
    const std::unique_ptr<char[]> text(new char[3]{'x', 'y', '\0'});
    EXPECT_EQ(ctrlSessionKey(text.get()), 0x7978u);
}

struct ParseCase
{
    const char* name;
    CtrlBytes block;
    int result;
    std::string params;
};

// Lets gtest print a failing case by its name instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const ParseCase& c)
{
    return out << c.name;
}

class CtrlParamsDecode : public testing::TestWithParam<ParseCase>
{
};

TEST_P(CtrlParamsDecode, Table)
{
    const ParseCase& c = GetParam();
    // Exactly the block on the heap, so that reading past it shows under AddressSanitizer.
    const std::unique_ptr<uint8_t[]> block(new uint8_t[c.block.size()]);
    std::copy(c.block.begin(), c.block.end(), block.get());
    CtrlParams params;
    EXPECT_EQ(ctrlParamsDecode(block.get(), c.block.size(), params), c.result);
    EXPECT_EQ(describe(params), c.params);
}

const std::string zeros = "types=[] tag2=0 rate=0 w=0 h=0 tag6=0 tag7=0 ver=0";

// The cases show decoding reads exactly itemCount items, returns 0 on success and -1 when an item
// is cut short or missing, and keeps the fields read before a failure. A tag of 0 or 9 stops
// reading with 0, a repeated tag keeps its last value, and 16-bit values are big-endian and
// unsigned.
INSTANTIATE_TEST_SUITE_P(
    Blocks, CtrlParamsDecode,
    testing::Values(
        ParseCase{"empty block", {}, 0, "n=0 " + zeros}, ParseCase{"count only", {0x00}, 0, "n=0 " + zeros},
        ParseCase{"connect descriptor: six items, count 5",
                  {0x05, 0x01, 0x01, 0x1A, 0x02, 0x02, 0x1F, 0x40, 0x03, 0x01, 0x05,
                   0x04, 0x02, 0x04, 0x00, 0x05, 0x02, 0x03, 0x00, 0x08, 0x01, 0x01},
                  0,
                  "n=5 types=[1A] tag2=8000 rate=5 w=1024 h=768 tag6=0 tag7=0 ver=0"},
        ParseCase{"connect descriptor with count 6",
                  {0x06, 0x01, 0x01, 0x1A, 0x02, 0x02, 0x1F, 0x40, 0x03, 0x01, 0x05,
                   0x04, 0x02, 0x04, 0x00, 0x05, 0x02, 0x03, 0x00, 0x08, 0x01, 0x01},
                  0,
                  "n=6 types=[1A] tag2=8000 rate=5 w=1024 h=768 tag6=0 tag7=0 ver=1"},
        ParseCase{"high bits: 720, 65535, 128",
                  {0x05, /* w */ 0x04,    0x02, 0x02, 0xD0, /* h */ 0x05,    0x02, 0xFF,
                   0xFF, /* tag2 */ 0x02, 0x02, 0x00, 0x80, /* tag6 */ 0x06, 0x02, 0x80,
                   0x01, /* tag7 */ 0x07, 0x01, 0xFE},
                  0,
                  "n=5 types=[] tag2=128 rate=0 w=720 h=65535 tag6=32769 tag7=254 ver=0"},
        ParseCase{"tag 9 second ends the reading",
                  {0x03, 0x03, 0x01, 0x05, /* unknown */ 0x09, 0x01, 0x07, 0x04, 0x02, 0x04, 0x00},
                  0,
                  "n=3 types=[] tag2=0 rate=5 w=0 h=0 tag6=0 tag7=0 ver=0"},
        ParseCase{"tag 0 first", {0x02, 0x00, 0x03, 0x01, 0x05}, 0, "n=2 " + zeros},
        ParseCase{"later duplicate stands",
                  {0x02, 0x03, 0x01, 0x05, 0x03, 0x01, 0x07},
                  0,
                  "n=2 types=[] tag2=0 rate=7 w=0 h=0 tag6=0 tag7=0 ver=0"},
        ParseCase{"zero-length payload types", {0x01, 0x01, 0x00}, 0, "n=1 " + zeros},
        ParseCase{"count larger than the items",
                  {0x03, 0x03, 0x01, 0x05},
                  -1,
                  "n=3 types=[] tag2=0 rate=5 w=0 h=0 tag6=0 tag7=0 ver=0"},
        ParseCase{"16-bit item cut short",
                  {0x02, 0x03, 0x01, 0x05, 0x04, 0x02, 0x04},
                  -1,
                  "n=2 types=[] tag2=0 rate=5 w=0 h=0 tag6=0 tag7=0 ver=0"},
        ParseCase{"8-bit item cut short", {0x01, 0x08, 0x01}, -1, "n=1 " + zeros},
        ParseCase{"payload types longer than the block", {0x01, 0x01, 0x05, 0x1A, 0x1A}, -1, "n=1 " + zeros},
        ParseCase{"payload types without length", {0x01, 0x01}, -1, "n=1 " + zeros}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::to_string(info.index); });

// Values with the high bit set (0xFFFF, 0x8080, 0x80, 0x81) check that neither writing nor
// decoding sign-extends them.
TEST(CtrlParamsRoundTrip, LongPayloadTypesAndHighValues)
{
    uint8_t types[200];
    for (int i = 0; i < 200; ++i)
        types[i] = static_cast<uint8_t>(0x80 + i);
    const CtrlParams sent{8, 200, types, 0xFFFF, 0xFF, 720, 0x8080, 0x00FF, 0x80, 0x81};
    CtrlBytes block(ctrlParamsSize(sent));
    ASSERT_EQ(ctrlParamsWrite(block.data(), sent), static_cast<int>(block.size()));
    CtrlParams received;
    EXPECT_EQ(ctrlParamsDecode(block.data(), block.size(), received), 0);
    EXPECT_EQ(describe(received), describe(sent));
    // The decoded payload types point into the block itself, after the count, tag and length
    // bytes, so they are only valid while the block lives.
    EXPECT_EQ(received.payloadTypes, block.data() + 3);
}

} // namespace
