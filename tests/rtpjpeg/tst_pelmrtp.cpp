// PelmRtp against a real oRTP session and a UDP receiver on 127.0.0.1: every packet is checked byte by byte.
#include "PelmJpegEncoder.h"
#include "PelmRtp.h"
#include "PelmRtpSession.h"
#include "outputcapture.h"
#include "processstatus.h"
#include "rtpreceiver.h"
#include "udpflood.h"

#include <gtest/gtest.h>
#include <ortp/ortp.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace {

constexpr uint32_t kSsrc = 0x11223344;
// 12 bytes of RTP header plus the 1400-byte payload.
constexpr size_t kPacketSize = 1412;
constexpr size_t kPayloadSize = 1400;
// 26 is the static RTP payload type for JPEG.
constexpr uint8_t kJpegPayloadType = 26;

// Stands for a JPEG file: the library carries it without looking inside. No zero byte, so the fill shows.
std::vector<uint8_t> jpegLike(size_t length)
{
    // Byte values run from 1 to 251, so no byte of the frame is zero.
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(1 + i % 251);
    return bytes;
}

// Planar 4:2:0: a diagonal gradient in Y, neutral colour.
std::vector<uint8_t> i420Frame(int width, int height)
{
    // Every byte starts at 128, which leaves both chroma planes neutral. Only the first width *
    // height bytes, the Y plane, are then overwritten with the gradient.
    std::vector<uint8_t> frame(encRawFrameSize(width, height), 128);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>((x + y) / 4);
    return frame;
}

struct ExpectedHeader
{
    // The defaults describe what sendJpegFrame stamps on every frame: type 1, Q 90, and 1024 x 768
    // pixels, which is 128 x 96 blocks of 8.
    uint8_t typeSpecific = 0;
    uint8_t type = 1;
    uint8_t q = 90;
    uint8_t widthBlocks = 128;
    uint8_t heightBlocks = 96;
    int restartInterval = 0;
    // Null means no quantisation-table header. When set, the 128 bytes go into the payload at
    // offset 0 only.
    const std::array<uint8_t, 128>* tables = nullptr;
};

// What one payload must hold: headers, then the JPEG bytes from offset, then zero bytes.
std::vector<uint8_t> expectedPayload(const ExpectedHeader& header, const std::vector<uint8_t>& jpeg,
                                     size_t offset, size_t* taken)
{
    // The fragment offset is written as three big-endian bytes, so only its low 24 bits count.
    std::vector<uint8_t> payload = {header.typeSpecific,
                                    static_cast<uint8_t>(offset >> 16),
                                    static_cast<uint8_t>(offset >> 8),
                                    static_cast<uint8_t>(offset),
                                    header.type,
                                    header.q,
                                    header.widthBlocks,
                                    header.heightBlocks};
    // The restart header is the big-endian interval, then 0xFFFF. It is added to every payload,
    // not only the first.
    if (header.restartInterval != 0)
        payload.insert(payload.end(), {static_cast<uint8_t>(header.restartInterval >> 8),
                                       static_cast<uint8_t>(header.restartInterval), 0xFF, 0xFF});
    if (offset == 0 && header.tables != nullptr) {
        // The table header is a zero MBZ byte, a zero precision byte, and a big-endian length of
        // 128 for the two 64-byte tables.
        payload.insert(payload.end(), {0, 0, 0, 128});
        payload.insert(payload.end(), header.tables->begin(), header.tables->end());
    }
    *taken = std::min(kPayloadSize - payload.size(), jpeg.size() - offset);
    payload.insert(payload.end(), jpeg.begin() + offset, jpeg.begin() + offset + *taken);
    // The payload is filled with zeros up to 1400 bytes, since every packet goes out at full size.
    payload.resize(kPayloadSize, 0);
    return payload;
}

void expectFrame(const std::vector<RtpPacket>& packets, const std::vector<uint8_t>& jpeg,
                 const ExpectedHeader& header, uint32_t ssrc)
{
    ASSERT_FALSE(packets.empty());
    size_t offset = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE("packet " + std::to_string(i));
        const RtpPacket& packet = packets[i];
        EXPECT_EQ(packet.size, kPacketSize);
        EXPECT_EQ(packet.version, 2);
        EXPECT_EQ(packet.payloadType, kJpegPayloadType);
        // Sequence numbers must start at 0 for each frame and rise by one per packet. The marker
        // may appear only on the frame's last packet.
        EXPECT_EQ(packet.sequence, i);
        EXPECT_EQ(packet.timestamp, packets[0].timestamp);
        EXPECT_EQ(packet.ssrc, ssrc);
        EXPECT_EQ(packet.marker, i + 1 == packets.size());
        size_t taken = 0;
        EXPECT_EQ(packet.payload, expectedPayload(header, jpeg, offset, &taken));
        offset += taken;
    }
    // Summing taken over all packets must give exactly the JPEG's length, so no byte is lost or
    // repeated.
    EXPECT_EQ(offset, jpeg.size());
}

// Everything written to the standard output during action, oRTP's log lines included.
std::string captured(const std::function<void()>& action)
{
    // Capture lasts only while action runs. The text is read back before the capture ends.
    const OutputCapture output(stdout);
    EXPECT_TRUE(output.capturing());
    action();
    return output.text();
}

// oRTP started and one session from initSession aimed at the receiver.
class PelmRtpTest : public testing::Test
{
protected:
    void SetUp() override
    {
        initRtp();
        // The fifth argument, 5, is the frame rate the session keeps; the frame-rate tests show 9
        // becoming 5.
        session = initSession("127.0.0.1", 0, "127.0.0.1", receiver.port(), 5, kSsrc);
        ASSERT_NE(session, nullptr);
    }
    void TearDown() override
    {
        exitSession(session);
        exitRtp();
    }

    RtpReceiver receiver;
    _PelmRtpSession* session = nullptr;
};

struct SplitCase
{
    size_t length;
    size_t packets;
};

std::ostream& operator<<(std::ostream& out, const SplitCase& c)
{
    return out << c.length << " bytes";
}

class JpegSplit : public PelmRtpTest, public testing::WithParamInterface<SplitCase>
{
};

TEST_P(JpegSplit, CarriesTheWholeJpegIn1400BytePayloads)
{
    const auto jpeg = jpegLike(GetParam().length);
    EXPECT_GT(sendJpegFrame(session, jpeg.data(), static_cast<int>(jpeg.size())), 0);
    const auto packets = receiver.take();
    EXPECT_EQ(packets.size(), GetParam().packets);
    expectFrame(packets, jpeg, ExpectedHeader{}, kSsrc);
}

// Each payload holds 1392 JPEG bytes. So 1393 bytes need 2 packets, 2785 bytes need 3, and 60000
// bytes need 44 (43 full payloads carry 59856 bytes, and 144 remain).
INSTANTIATE_TEST_SUITE_P(Lengths, JpegSplit,
                         testing::Values(SplitCase{1, 1}, SplitCase{1392, 1}, SplitCase{1393, 2},
                                         SplitCase{2784, 2}, SplitCase{2785, 3}, SplitCase{60000, 44}));

TEST_F(PelmRtpTest, JpegOneByteOverAPacketGoesOutAsTwo)
{
    const auto jpeg = jpegLike(1393);
    sendJpegFrame(session, jpeg.data(), 1393);
    const auto packets = receiver.take();
    ASSERT_EQ(packets.size(), 2u);

    EXPECT_EQ(packets[0].sequence, 0);
    EXPECT_FALSE(packets[0].marker);
    EXPECT_EQ(std::vector<uint8_t>(packets[0].payload.begin(), packets[0].payload.begin() + 8),
              (std::vector<uint8_t>{/* type-specific */ 0, /* offset */ 0, 0, 0, /* type */ 1, /* Q */ 90,
                                    /* width / 8 */ 128, /* height / 8 */ 96}));
    EXPECT_TRUE(std::equal(jpeg.begin(), jpeg.begin() + 1392, packets[0].payload.begin() + 8));

    EXPECT_EQ(packets[1].sequence, 1);
    EXPECT_TRUE(packets[1].marker);
    EXPECT_EQ(std::vector<uint8_t>(packets[1].payload.begin(), packets[1].payload.begin() + 8),
              (std::vector<uint8_t>{0, /* offset 1392 */ 0x00, 0x05, 0x70, 1, 90, 128, 96}));
    EXPECT_EQ(packets[1].payload[8], jpeg[1392]);
    // After the single JPEG byte at position 8, the rest of the second payload is zero fill.
    EXPECT_TRUE(std::all_of(packets[1].payload.begin() + 9, packets[1].payload.end(),
                            [](uint8_t byte) { return byte == 0; }));
}

TEST_F(PelmRtpTest, EveryFrameNumbersItsPacketsFromZero)
{
    const auto first = jpegLike(3000);
    const auto second = jpegLike(4000);
    sendJpegFrame(session, first.data(), 3000);
    const auto firstPackets = receiver.take();
    sendJpegFrame(session, second.data(), 4000);
    const auto secondPackets = receiver.take();

    expectFrame(firstPackets, first, ExpectedHeader{}, kSsrc);
    expectFrame(secondPackets, second, ExpectedHeader{}, kSsrc);
    ASSERT_FALSE(secondPackets.empty());
    // Both frames are expected to carry the same timestamp.
    EXPECT_EQ(secondPackets[0].timestamp, firstPackets[0].timestamp);
}

TEST_F(PelmRtpTest, NothingToSendGivesZero)
{
    const auto jpeg = jpegLike(100);
    // A null frame, a zero length and a negative length all give 0 and put nothing on the wire.
    EXPECT_EQ(sendJpegFrame(session, nullptr, 100), 0);
    EXPECT_EQ(sendJpegFrame(session, jpeg.data(), 0), 0);
    EXPECT_EQ(sendJpegFrame(session, jpeg.data(), -1), 0);
    EXPECT_TRUE(receiver.take().empty());
}

struct DeclaredSizeCase
{
    const char* name;
    // A function is stored here so that sendJpegFrame and sendJpegFrameWithSize run under one test
    // body.
    std::function<int(_PelmRtpSession*, const std::vector<uint8_t>&)> send;
    uint8_t widthBlocks;
    uint8_t heightBlocks;
};

std::ostream& operator<<(std::ostream& out, const DeclaredSizeCase& c)
{
    return out << c.name;
}

class DeclaredSize : public PelmRtpTest, public testing::WithParamInterface<DeclaredSizeCase>
{
};

TEST_P(DeclaredSize, ComesFromTheArgumentsInUnitsOf8)
{
    const auto jpeg = jpegLike(2000);
    GetParam().send(session, jpeg);
    ExpectedHeader header;
    header.widthBlocks = GetParam().widthBlocks;
    header.heightBlocks = GetParam().heightBlocks;
    expectFrame(receiver.take(), jpeg, header, kSsrc);
}

int sendWithSize(_PelmRtpSession* session, const std::vector<uint8_t>& jpeg, int width, int height)
{
    return sendJpegFrameWithSize(session, jpeg.data(), static_cast<int>(jpeg.size()), width, height);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, DeclaredSize,
    testing::Values(
        // sendJpegFrame declares 1024 x 768 whatever the frame is, 1280 x 720 included.
        DeclaredSizeCase{"sendJpegFrame",
                         [](_PelmRtpSession* s, const std::vector<uint8_t>& jpeg) {
                             // Sizes are rounded up to blocks of 8 and cut to one byte. For
                             // example, 1023 / 8 = 127.9 rounds up to 128. 2040 gives exactly 255.
                             // 2048 gives 256, which wraps to 0. A height of 1 gives 1.
                             return sendJpegFrame(s, jpeg.data(), static_cast<int>(jpeg.size()));
                         },
                         128, 96},
        DeclaredSizeCase{"1280x720", [](auto s, auto& jpeg) { return sendWithSize(s, jpeg, 1280, 720); }, 160,
                         90},
        DeclaredSizeCase{"1023x767", [](auto s, auto& jpeg) { return sendWithSize(s, jpeg, 1023, 767); }, 128,
                         96},
        DeclaredSizeCase{"2040x1080", [](auto s, auto& jpeg) { return sendWithSize(s, jpeg, 2040, 1080); },
                         255, 135},
        DeclaredSizeCase{"2048x1", [](auto s, auto& jpeg) { return sendWithSize(s, jpeg, 2048, 1); }, 0, 1}));

// The lower layer on its own oRTP session, for the header variants that sendJpegFrame never uses.
class OrtpSessionTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // This fixture builds the session directly, with its own event queue. TearDown destroys
        // the session before that queue.
        initRtp();
        queue = ortp_ev_queue_new();
        rtpSession = rtp_Session_Init(kSsrc, "127.0.0.1", "127.0.0.1", 0, receiver.port(), queue);
        ASSERT_NE(rtpSession, nullptr);
    }
    void TearDown() override
    {
        rtp_session_destroy(rtpSession);
        ortp_ev_queue_destroy(queue);
        exitRtp();
    }

    RtpReceiver receiver;
    OrtpEvQueue* queue = nullptr;
    RtpSession* rtpSession = nullptr;
};

std::array<uint8_t, 128> quantTables()
{
    // The two 64-byte tables hold byte values 1 to 64 and 65 to 128, so a table that is swapped or
    // shifted shows up.
    std::array<uint8_t, 128> tables{};
    for (size_t i = 0; i < tables.size(); ++i)
        tables[i] = static_cast<uint8_t>(i + 1);
    return tables;
}

struct HeaderCase
{
    int restartInterval;
    uint8_t q;
    uint8_t typeByte;
    uint32_t firstRoom;
    uint32_t laterRoom;
};

std::ostream& operator<<(std::ostream& out, const HeaderCase& c)
{
    return out << "restart " << c.restartInterval << " Q " << int{c.q};
}

class JpegHeaders : public OrtpSessionTest, public testing::WithParamInterface<HeaderCase>
{
};

TEST_P(JpegHeaders, LeaveTheExpectedRoomForJpegBytes)
{
    const HeaderCase& c = GetParam();
    const auto tables = quantTables();
    const auto jpeg = jpegLike(5000);
    // The arguments here are timestamp 0xCAFEBABE, type 1 and type-specific byte 7. The frame size
    // 640 x 480 becomes 80 x 60 blocks.
    const int result = SendJpegFrameWithORTP(rtpSession, 0xCAFEBABE, jpeg.data(), 5000, 1, 7, 640, 480,
                                             c.restartInterval, c.q, tables.data(), tables.data() + 64);
    EXPECT_GT(result, 0);
    const auto packets = receiver.take();
    ASSERT_GE(packets.size(), 3u);

    ExpectedHeader header;
    header.typeSpecific = 7;
    header.type = c.typeByte;
    header.q = c.q;
    header.widthBlocks = 80;
    header.heightBlocks = 60;
    header.restartInterval = c.restartInterval;
    // Q of 128 or more is dynamic, so the tables must appear in the first payload only.
    header.tables = c.q >= 128 ? &tables : nullptr;
    expectFrame(packets, jpeg, header, kSsrc);
    EXPECT_EQ(packets[0].timestamp, 0xCAFEBABE);
    // The second packet's offset equals the bytes the first packet carried. The gap between the
    // offsets of the third and second packets equals what each later packet carries.
    EXPECT_EQ(getU24be(&packets[1].payload[1]), c.firstRoom);
    EXPECT_EQ(getU24be(&packets[2].payload[1]) - getU24be(&packets[1].payload[1]), c.laterRoom);
}

// Rooms: 1400 − 8 = 1392. A restart header takes 4 more, leaving 1388. With Q 200 the first
// payload also loses 4 + 128 bytes to the tables, giving 1260, or 1256 with a restart header as
// well.
INSTANTIATE_TEST_SUITE_P(Variants, JpegHeaders,
                         testing::Values(HeaderCase{0, 90, 0x01, 1392, 1392},
                                         HeaderCase{0x1234, 90, 0x41, 1388, 1388},
                                         HeaderCase{0, 200, 0x01, 1260, 1392},
                                         HeaderCase{0x1234, 200, 0x41, 1256, 1388}));

TEST_F(OrtpSessionTest, RestartHeaderFollowsTheMainHeaderInEveryPacket)
{
    const auto jpeg = jpegLike(3000);
    // A restart interval sets bit 0x40 in the type byte of every packet.
    SendJpegFrameWithORTP(rtpSession, 0, jpeg.data(), 3000, 1, 0, 1024, 768, 0x1234, 90, nullptr, nullptr);
    const auto packets = receiver.take();
    ASSERT_EQ(packets.size(), 3u);
    for (const RtpPacket& packet : packets) {
        EXPECT_EQ(packet.payload[4], 0x41);
        EXPECT_EQ(std::vector<uint8_t>(packet.payload.begin() + 8, packet.payload.begin() + 12),
                  (std::vector<uint8_t>{0x12, 0x34, 0xFF, 0xFF}));
    }
}

TEST_F(OrtpSessionTest, DynamicQWithoutBothTablesSendsNothing)
{
    const auto tables = quantTables();
    const auto jpeg = jpegLike(3000);
    // Missing either table gives −4, and no packet is sent for the frame.
    EXPECT_EQ(SendJpegFrameWithORTP(rtpSession, 0, jpeg.data(), 3000, 1, 0, 64, 64, 0, 200, nullptr,
                                    tables.data() + 64),
              -4);
    EXPECT_EQ(
        SendJpegFrameWithORTP(rtpSession, 0, jpeg.data(), 3000, 1, 0, 64, 64, 0, 200, tables.data(), nullptr),
        -4);
    EXPECT_TRUE(receiver.take().empty());
}

TEST_F(OrtpSessionTest, SinglePacketsCarryTheMarkerOnlyWhenAsked)
{
    const std::vector<uint8_t> payload = {1, 2, 3};
    // The fourth argument is the timestamp. rtpSend never sets the marker, while
    // rtpSendWithEndMark sets it from its last argument.
    rtpSend(rtpSession, payload.data(), 3, 5);
    rtpSendWithEndMark(rtpSession, payload.data(), 3, 6, 0);
    rtpSendWithEndMark(rtpSession, payload.data(), 3, 7, 1);
    const auto packets = receiver.take();
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_FALSE(packets[0].marker);
    EXPECT_FALSE(packets[1].marker);
    EXPECT_TRUE(packets[2].marker);
    for (const RtpPacket& packet : packets)
        EXPECT_EQ(packet.payload, payload);
    EXPECT_EQ(packets[2].timestamp, 7u);
}

struct FrameRateCase
{
    int given;
    int stored;
};

std::ostream& operator<<(std::ostream& out, const FrameRateCase& c)
{
    return out << c.given;
}

class FrameRate : public PelmRtpTest, public testing::WithParamInterface<FrameRateCase>
{
};

TEST_P(FrameRate, KeepsOneToFiveAndMakesTheRestFive)
{
    // Rates from 1 to 5 are kept as given. 0, 6 and −1 are all stored as 5.
    EXPECT_TRUE(setFrameRate(session, GetParam().given));
    EXPECT_EQ(session->framesPerSecond, GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(Rates, FrameRate,
                         testing::Values(FrameRateCase{3, 3}, FrameRateCase{1, 1}, FrameRateCase{5, 5},
                                         FrameRateCase{0, 5}, FrameRateCase{6, 5}, FrameRateCase{-1, 5}));

TEST_F(PelmRtpTest, InitSessionClampsTheFrameRateToo)
{
    _PelmRtpSession* other = initSession("127.0.0.1", 0, "127.0.0.1", receiver.port(), 9, kSsrc);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->framesPerSecond, 5);
    exitSession(other);
}

TEST(PelmRtpNoSession, SetFrameRateRefusesNull)
{
    EXPECT_FALSE(setFrameRate(nullptr, 3));
}

TEST_F(PelmRtpTest, ClosedOrNullSessionsAreRefused)
{
    const auto jpeg = jpegLike(100);
    // Ending a null session and ending the same session twice are expected to return normally.
    exitSession(nullptr);
    exitSession(session);
    exitSession(session);
    // Once a session has ended, every call is refused. The null-session codes differ between
    // functions: 0 for the frame senders, −3 for rtpSendWithEndMark and −1 for rtpSend.
    EXPECT_EQ(sendJpegFrame(session, jpeg.data(), 100), 0);
    EXPECT_EQ(sendJpegFrame(nullptr, jpeg.data(), 100), 0);
    EXPECT_EQ(sendJpegFrameWithSize(nullptr, jpeg.data(), 100, 64, 64), 0);
    EXPECT_FALSE(setFrameRate(session, 3));
    EXPECT_EQ(SendJpegFrameWithORTP(nullptr, 0, jpeg.data(), 100, 1, 0, 64, 64, 0, 90, nullptr, nullptr), 0);
    EXPECT_EQ(rtpSendWithEndMark(nullptr, jpeg.data(), 100, 0, 1), -3);
    EXPECT_EQ(rtpSend(nullptr, jpeg.data(), 100, 0), -1);
    const auto raw = i420Frame(1024, 768);
    EXPECT_EQ(sendYUVFrameInJpegFormat(session, raw.data(), static_cast<int>(raw.size())), 0);
    EXPECT_TRUE(receiver.take().empty());
}

TEST(PelmRtpCycles, SeveralStartsAndStopsInOneProcess)
{
    RtpReceiver receiver;
    const auto jpeg = jpegLike(2000);
    for (int cycle = 0; cycle < 3; ++cycle) {
        initRtp();
        _PelmRtpSession* session =
            initSession("127.0.0.1", 0, "127.0.0.1", receiver.port(), 5, kSsrc + cycle);
        ASSERT_NE(session, nullptr);
        sendJpegFrame(session, jpeg.data(), 2000);
        exitSession(session);
        exitRtp();
        expectFrame(receiver.take(), jpeg, ExpectedHeader{}, kSsrc + cycle);
    }
}

TEST(PelmRtpSsrc, LatestSessionsSsrcIsStampedOnEveryFrame)
{
    RtpReceiver firstReceiver;
    RtpReceiver secondReceiver;
    initRtp();
    _PelmRtpSession* first = initSession("127.0.0.1", 0, "127.0.0.1", firstReceiver.port(), 5, 1111);
    _PelmRtpSession* second = initSession("127.0.0.1", 0, "127.0.0.1", secondReceiver.port(), 5, 2222);
    // ssrcGlobal holds the SSRC of the most recent initSession. It is stamped even on frames sent
    // through the first session, and the second receiver gets nothing.
    EXPECT_EQ(ssrcGlobal, 2222u);
    const auto jpeg = jpegLike(2000);
    sendJpegFrame(first, jpeg.data(), 2000);
    expectFrame(firstReceiver.take(), jpeg, ExpectedHeader{}, 2222);
    EXPECT_TRUE(secondReceiver.take().empty());
    exitSession(first);
    exitSession(second);
    exitRtp();
}

struct SsrcCase
{
    const char* environment; // null: unset
    uint32_t argument;
    uint32_t used;
};

std::ostream& operator<<(std::ostream& out, const SsrcCase& c)
{
    return out << "SSRC=" << (c.environment != nullptr ? c.environment : "(unset)") << " argument "
               << c.argument;
}

class SsrcFromEnvironment : public testing::TestWithParam<SsrcCase>
{
protected:
    void SetUp() override
    {
        // The caller's SSRC variable is saved here and restored by TearDown, so the cases do not
        // leak into each other or into later tests.
        if (const char* value = std::getenv("SSRC"))
            saved = value;
    }
    void TearDown() override
    {
        if (saved)
            setenv("SSRC", saved->c_str(), 1);
        else
            unsetenv("SSRC");
    }

    std::optional<std::string> saved;
};

// The "ssrc" line is all that a session's whole life prints: oRTP stays quiet too.
TEST_P(SsrcFromEnvironment, IsReadOnlyForAZeroArgument)
{
    const SsrcCase& c = GetParam();
    if (c.environment != nullptr)
        setenv("SSRC", c.environment, 1);
    else
        unsetenv("SSRC");
    RtpReceiver receiver;
    const auto jpeg = jpegLike(3000);
    const std::string printed = captured([&] {
        initRtp();
        _PelmRtpSession* session = initSession("127.0.0.1", 0, "127.0.0.1", receiver.port(), 5, c.argument);
        sendJpegFrame(session, jpeg.data(), 3000);
        exitSession(session);
        exitRtp();
    });
    // The SSRC is printed in its signed 32-bit form, so 0xFFFFFFFF appears as "ssrc: -1".
    EXPECT_EQ(printed, "ssrc: " + std::to_string(static_cast<int32_t>(c.used)) + "\n");
    EXPECT_EQ(ssrcGlobal, c.used);
    expectFrame(receiver.take(), jpeg, ExpectedHeader{}, c.used);
}

// A nonzero argument takes precedence over the variable (77 with argument 5 gives 5). An unset
// variable or "abc" gives 0. " +12 trailing" gives 12. "-1" wraps to 0xFFFFFFFF.
INSTANTIATE_TEST_SUITE_P(Values, SsrcFromEnvironment,
                         testing::Values(SsrcCase{"77", 0, 77}, SsrcCase{nullptr, 0, 0},
                                         SsrcCase{"abc", 0, 0}, SsrcCase{" +12 trailing", 0, 12},
                                         SsrcCase{"-1", 0, 0xFFFFFFFF}, SsrcCase{"77", 5, 5}));

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();

// Under a sanitizer freed blocks wait in its quarantine and stay resident: its count of live bytes stands in.
long heldKb()
{
    return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
}
#else
// The resident memory of this process, from the kernel's own count.
long heldKb()
{
    return residentKiB();
}
#endif

struct FloodCase
{
    const char* name;
    std::vector<uint8_t> (*toRtpPort)();
    std::vector<uint8_t> (*toRtcpPort)();
};

std::ostream& operator<<(std::ostream& out, const FloodCase& c)
{
    return out << c.name;
}

class PortFlood : public testing::TestWithParam<FloodCase>
{
};

std::vector<uint8_t> runt()
{
    // Three bytes, shorter than any RTP or RTCP header.
    return {0x80, 201, 0};
}

// Any host that reaches the PC can aim at the ports of a share, the RTCP port that oRTP opens included.
// What arrives there holds no memory and prints nothing, and the frames go out as before.
TEST_P(PortFlood, HoldsNoMemoryPrintsNothingAndFramesStillGoOut)
{
    constexpr uint64_t kFloodPackets = 200000;
    // Kept as events, the flood's RTCP packets would hold 40 MB and more.
    constexpr long kMaxGrowthKb = 16 * 1024;
    RtpReceiver receiver;
    const auto jpeg = jpegLike(3000);
    long grownKb = 0;
    size_t framesDuringFlood = 0;
    // The standard error is captured for the whole run and must stay empty, flood included.
    const OutputCapture errors(stderr);
    ASSERT_TRUE(errors.capturing());
    const std::string printed = captured([&] {
        initRtp();
        _PelmRtpSession* session = initSession("127.0.0.1", 0, "127.0.0.1", receiver.port(), 5, kSsrc);
        // Memory is measured after the session exists, so the session's own allocations are not
        // counted as growth.
        const long before = heldKb();
        {
            // The flood is aimed at the session's local RTP and RTCP ports. The enclosing block
            // ends the flood before growth is measured.
            UdpFlood flood({{rtp_session_get_local_port(session->ortpSession), GetParam().toRtpPort()},
                            {rtp_session_get_local_rtcp_port(session->ortpSession), GetParam().toRtcpPort()}},
                           kFloodPackets);
            // Frames keep going out during the flood. The loop stops at the first failure so that
            // one fault does not repeat thousands of times.
            while (flood.running() && !HasFailure()) {
                sendJpegFrame(session, jpeg.data(), static_cast<int>(jpeg.size()));
                expectFrame(receiver.take(), jpeg, ExpectedHeader{}, kSsrc);
                ++framesDuringFlood;
            }
        }
        grownKb = heldKb() - before;
        // One more frame after the flood shows the session still sends normally.
        sendJpegFrame(session, jpeg.data(), static_cast<int>(jpeg.size()));
        expectFrame(receiver.take(), jpeg, ExpectedHeader{}, kSsrc);
        exitSession(session);
        exitRtp();
    });
    EXPECT_EQ(errors.text(), "");
    // Cut, so that a line per packet shows as a few of them.
    EXPECT_EQ(printed.substr(0, 500), "ssrc: " + std::to_string(static_cast<int32_t>(kSsrc)) + "\n")
        << std::count(printed.begin(), printed.end(), '\n') << " lines printed";
    EXPECT_LT(grownKb, kMaxGrowthKb);
    EXPECT_GT(framesDuringFlood, 0u);
}

INSTANTIATE_TEST_SUITE_P(Datagrams, PortFlood,
                         testing::Values(FloodCase{"RtpAndRtcpReports", rtpLikeDatagram, rtcpReceiverReport},
                                         FloodCase{"Junk", junkDatagram, junkDatagram},
                                         FloodCase{"Runts", runt, runt}),
                         [](const testing::TestParamInfo<FloodCase>& info) { return info.param.name; });

std::vector<uint8_t> reassembledJpeg(const std::vector<RtpPacket>& packets)
{
    std::vector<uint8_t> jpeg;
    // Only the 8-byte main header is skipped, and the last payload's zero fill is appended too. So
    // this works only for frames that carry no restart or table headers.
    for (const RtpPacket& packet : packets)
        jpeg.insert(jpeg.end(), packet.payload.begin() + 8, packet.payload.end());
    return jpeg;
}

struct RawCase
{
    int width;
    int height;
    bool sized;
    uint8_t widthBlocks;
    uint8_t heightBlocks;
};

std::ostream& operator<<(std::ostream& out, const RawCase& c)
{
    return out << c.width << "x" << c.height << (c.sized ? " sized" : "");
}

class RawFrame : public PelmRtpTest, public testing::WithParamInterface<RawCase>
{
};

TEST_P(RawFrame, IsEncodedAndDecodesBackToItsSize)
{
    const RawCase& c = GetParam();
    const auto raw = i420Frame(c.width, c.height);
    const int rawLength = static_cast<int>(raw.size());
    // The unsized call assumes 1024 x 768, which is why that case expects 128 x 96 blocks.
    const int result =
        c.sized ? sendYUVFrameInJPEGFormatWithSize(session, raw.data(), rawLength, c.width, c.height)
                : sendYUVFrameInJpegFormat(session, raw.data(), rawLength);
    EXPECT_GT(result, 0);
    const auto packets = receiver.take();
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(packets[0].payload[6], c.widthBlocks);
    EXPECT_EQ(packets[0].payload[7], c.heightBlocks);

    const auto jpeg = reassembledJpeg(packets);
    tjhandle decoder = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    // Reading the header checks the declared size. The full decompress then checks that the data
    // itself decodes.
    EXPECT_EQ(
        tjDecompressHeader3(decoder, jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colourspace),
        0);
    std::vector<uint8_t> pixels(static_cast<size_t>(c.width) * c.height * 3);
    // A pitch of 0 lets TurboJPEG use width times three bytes per row for RGB.
    EXPECT_EQ(
        tjDecompress2(decoder, jpeg.data(), jpeg.size(), pixels.data(), c.width, 0, c.height, TJPF_RGB, 0),
        0);
    tjDestroy(decoder);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RawFrame,
                         testing::Values(RawCase{1024, 768, false, 128, 96}, RawCase{320, 240, true, 40, 30},
                                         RawCase{1280, 720, true, 160, 90}));

TEST_F(PelmRtpTest, RawFrameThatTheEncoderCannotTakeSendsNothing)
{
    const auto raw = i420Frame(1024, 768);
    const int rawLength = static_cast<int>(raw.size());
    // The encoder gives 0 for a null frame.
    EXPECT_EQ(sendYUVFrameInJpegFormat(session, nullptr, rawLength), 0);
    EXPECT_EQ(sendYUVFrameInJPEGFormatWithSize(session, nullptr, rawLength, 64, 64), 0);
    // Too short for the frame it claims to be: the encoder would read past its end.
    EXPECT_EQ(sendYUVFrameInJpegFormat(session, raw.data(), rawLength - 1), 0);
    // 100 bytes fall far short of a 64 x 64 frame in 4:2:0, which needs 64·64 + 2·32·32 = 6144
    // bytes.
    EXPECT_EQ(sendYUVFrameInJPEGFormatWithSize(session, raw.data(), 100, 64, 64), 0);
    // A width of 0 is refused even with a full-length buffer.
    EXPECT_EQ(sendYUVFrameInJPEGFormatWithSize(session, raw.data(), rawLength, 0, 64), 0);
    EXPECT_TRUE(receiver.take().empty());
}

TEST_F(PelmRtpTest, JpegLargerThanTheEncoderBufferIsSentCut)
{
    // A 16 x 16 frame leaves 384 bytes for its JPEG, less than the JPEG's own tables.
    const auto raw = i420Frame(16, 16);
    std::vector<uint8_t> whole(100000);
    // The frame size is set before encoding, and the whole JPEG is encoded into an ample buffer to
    // get the reference bytes.
    encSetFrameSize(16, 16);
    const int wholeLength = encJpegFrame(raw.data(), whole.data(), static_cast<int>(whole.size()));
    ASSERT_GT(wholeLength, 384);
    // 16·16 luma bytes plus 2·8·8 chroma bytes make 384. Only that many JPEG bytes are expected on
    // the wire.
    whole.resize(384);

    const std::string printed = captured(
        [&] { sendYUVFrameInJPEGFormatWithSize(session, raw.data(), static_cast<int>(raw.size()), 16, 16); });
    EXPECT_EQ(printed, "Buffer too small! But this should not happen!\n");
    ExpectedHeader header;
    // 16 pixels is 2 blocks of 8 in each direction.
    header.widthBlocks = 2;
    header.heightBlocks = 2;
    expectFrame(receiver.take(), whole, header, kSsrc);
}

} // namespace
