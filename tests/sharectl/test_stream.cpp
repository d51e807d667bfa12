// Cutting the received stream into messages, and what each received message raises and answers.
#include "ctrlcodec.h"
#include "ctrltestsupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// ---- Reassembly ----

CtrlBytes concat(const std::vector<CtrlBytes>& messages)
{
    // Joins the messages back to back, the way they arrive on the stream, with nothing between
    // them.
    CtrlBytes stream;
    for (const CtrlBytes& message : messages)
        stream.insert(stream.end(), message.begin(), message.end());
    return stream;
}

// Builds a reply whose payload is `size` bytes of 0xA5. The cast to uint16_t limits sizes to
// 65535, the largest the table uses.
CtrlBytes replyWithPayloadOf(size_t size)
{
    const CtrlBytes payload(size, 0xA5);
    return ctrlReplyWithPayload(1, payload.data(), static_cast<uint16_t>(size));
}

// Describes one way of cutting a stream. `completed` has one entry per listed read plus one for
// the final read of the remainder, so it is always one longer than `reads`.
struct SplitCase
{
    const char* name;
    std::vector<CtrlBytes> messages;
    std::vector<size_t> reads;     // sizes of the successive reads; the rest of the stream comes last
    std::vector<size_t> completed; // messages completed by each read, the last one included
};

// Lets gtest print a case by its name when a parameterised test fails.
std::ostream& operator<<(std::ostream& out, const SplitCase& c)
{
    return out << c.name;
}

class CtrlReassembly : public testing::TestWithParam<SplitCase>
{
};

// Feeds the joined stream to one reassembler in the case's chunks and drains every completed
// message after each chunk. It then checks the count per read, the bytes of each message in order,
// and that no byte stays buffered.
TEST_P(CtrlReassembly, Splits)
{
    const SplitCase& c = GetParam();
    const CtrlBytes stream = concat(c.messages);
    CtrlReassembler reassembler;
    std::vector<CtrlBytes> received;
    std::vector<size_t> completed;
    size_t offset = 0;
    std::vector<size_t> reads = c.reads;
    reads.push_back(stream.size()); // the last read takes the rest of the stream
    for (size_t read : reads) {
        // Clamps each read to what is left, so the added last read takes exactly the remainder and
        // any read past the end adds zero bytes.
        read = std::min(read, stream.size() - offset);
        reassembler.append(stream.data() + offset, read);
        offset += read;
        size_t count = 0;
        // next() fills `message` and returns true while a whole message is buffered. Looping until
        // it returns false counts every message this read completed, whether none, one or several.
        for (CtrlBytes message; reassembler.next(message); ++count)
            received.push_back(message);
        completed.push_back(count);
    }
    EXPECT_EQ(completed, c.completed);
    ASSERT_EQ(received.size(), c.messages.size());
    for (size_t i = 0; i < received.size(); ++i)
        EXPECT_EQ(hex(received[i]), hex(c.messages[i])) << "message " << i;
    // The stream consists only of whole messages, so nothing may remain buffered after the last
    // drain.
    EXPECT_EQ(reassembler.bufferedBytes(), 0u);
}

// The cases imply that a message with an empty payload is 12 bytes: in "header 5 then 7", share
// completes only when its 12th byte arrives.
const CtrlBytes share = rawMessage(MSG_SHARE, {});
const CtrlBytes stop = rawMessage(MSG_STOP, {});
// This message is fifteen bytes, the 12 of an empty message plus three payload bytes. Only its
// length matters to reassembly.
const CtrlBytes params3 = rawMessage(MSG_PARAMS, {0x01, 0x03, 0x01});

std::vector<size_t> ones(size_t count)
{
    return std::vector<size_t>(count, 1);
}

// Traces: in "payload arrives late" the checks come after 12 and then 14 of params3's 15 bytes, so
// only the last byte completes it. In "two and a half messages", 30 bytes complete share and stop
// (24 bytes) and leave 6 bytes of params3 for the final read. In the 300 case the length is above
// 255, so it cannot fit in one byte.
INSTANTIATE_TEST_SUITE_P(
    Reads, CtrlReassembly,
    testing::Values(SplitCase{"header 5 then 7", {share}, {5}, {0, 1}},
                    SplitCase{"payload arrives late", {params3}, {12, 2}, {0, 0, 1}},
                    SplitCase{"two and a half messages in one read", {share, stop, params3}, {30}, {2, 1}},
                    SplitCase{"payloadLength 128", {replyWithPayloadOf(128)}, {12, 127}, {0, 0, 1}},
                    SplitCase{
                        "payloadLength 300 in 200-byte reads", {replyWithPayloadOf(300)}, {200}, {0, 1}},
                    SplitCase{"largest payload in 200-byte reads",
                              {replyWithPayloadOf(65535), share},
                              std::vector<size_t>(327, 200),
                              [] {
                                  // The first message is 65535 payload bytes plus its header, more
                                  // than the 327 × 200 = 65400 bytes of the listed reads. Nothing
                                  // completes until the 328th read, which brings the rest of that
                                  // message and all of share.
                                  std::vector<size_t> counts(328, 0);
                                  counts.back() = 2;
                                  return counts;
                              }()},
                    SplitCase{"byte by byte",
                              {share, params3},
                              ones(26),
                              [] {
                                  // Twenty-six single bytes plus a final one make 27 reads over 12
                                  // + 15 bytes. The 12th read (index 11) completes share, and the
                                  // last read completes params3.
                                  std::vector<size_t> counts(27, 0);
                                  counts[11] = 1;
                                  counts.back() = 1;
                                  return counts;
                              }()}),
    [](const testing::TestParamInfo<SplitCase>& info) { return std::to_string(info.index); });

// After 30 bytes, share and stop (12 bytes each) come out. The 6 bytes of params3 received so far
// stay buffered; they are neither dropped nor returned.
TEST(CtrlReassemblyBuffer, HalfMessageWaitsForItsRest)
{
    CtrlReassembler reassembler;
    const CtrlBytes stream = concat({share, stop, params3});
    reassembler.append(stream.data(), 30);
    CtrlBytes message;
    ASSERT_TRUE(reassembler.next(message));
    ASSERT_TRUE(reassembler.next(message));
    EXPECT_FALSE(reassembler.next(message));
    EXPECT_EQ(reassembler.bufferedBytes(), 6u);
}

// ---- Dispatch ----

class RecordingTarget : public CtrlDispatchTarget
{
public:
    // Records each callback as one line in `calls`, in the order the dispatcher makes them, and
    // answers every request with the result the case chose.
    explicit RecordingTarget(int requestResult) : requestResult_(requestResult) {}

    void notify(CtrlEvent event, const void* data, int length) override
    {
        calls.push_back("notify " + describeEvent(event, data, length));
    }

    int request(CtrlEvent event, const void* data, int length) override
    {
        calls.push_back("request " + describeEvent(event, data, length));
        return requestResult_;
    }

    // Records the answered type and the result as numbers. The table shows a peer's share, stop
    // and params being answered with types 2, 3 and 5, each echoing request()'s result.
    void reply(uint8_t answeredType, int result) override
    {
        calls.push_back("reply " + std::to_string(answeredType) + " " + std::to_string(result));
    }

    // The table expects this entry before the PEER_DISCONNECT notification.
    void peerDisconnected() override { calls.push_back("close"); }

    std::vector<std::string> calls;

private:
    int requestResult_;
};

struct DispatchCase
{
    const char* name;
    CtrlBytes message;
    int requestResult;
    std::vector<std::string> calls;
};

std::ostream& operator<<(std::ostream& out, const DispatchCase& c)
{
    return out << c.name;
}

class CtrlDispatch : public testing::TestWithParam<DispatchCase>
{
};

// Dispatches one message and compares the full call log. A false return from ctrlDispatchMessage
// is logged as "ends", and in this table only the disconnect case produces it.
TEST_P(CtrlDispatch, Table)
{
    const DispatchCase& c = GetParam();
    // Exactly the message on the heap, so that reading past it shows under AddressSanitizer.
    const std::unique_ptr<uint8_t[]> message(new uint8_t[c.message.size()]);
    std::copy(c.message.begin(), c.message.end(), message.get());
    RecordingTarget target(c.requestResult);
    const bool goesOn = ctrlDispatchMessage(message.get(), c.message.size(), target);
    if (!goesOn)
        target.calls.push_back("ends");
    EXPECT_EQ(target.calls, c.calls);
}

// Describes an empty parameter block. Each case adds the ver field itself because it varies.
const std::string noParams = "n=0 types=[] tag2=0 rate=0 w=0 h=0 tag6=0 tag7=0";

// The table shows the following. A frame request is passed on but gets no reply, even when
// rejected. A reply's first byte is its result and its second the answered type. Any nonzero
// result, 0x80 included, is a reject carrying four detail bytes, zero-padded when short and cut
// when long. rawMessage's third argument appears as ver in CONNECT_ACCEPT. Nothing is raised by
// replies shorter than two bytes, by replies to types 0, 4 and 8, or by messages of type 0,
// connect, frame sent, 9 and 255.
INSTANTIATE_TEST_SUITE_P(
    Messages, CtrlDispatch,
    testing::Values(
        DispatchCase{"share accepted", share, 0, {"request REQUESTBYPEER_SHARE 0", "reply 2 0"}},
        DispatchCase{"share rejected", share, 3, {"request REQUESTBYPEER_SHARE 0", "reply 2 3"}},
        DispatchCase{"stop", stop, 0, {"request REQUESTBYPEER_STOP 0", "reply 3 0"}},
        DispatchCase{
            "disconnect", rawMessage(MSG_DISCONNECT, {}), 0, {"close", "notify PEER_DISCONNECT 0", "ends"}},
        DispatchCase{
            "params",
            rawMessage(MSG_PARAMS, {0x03, 0x04, 0x02, 0x05, 0x00, 0x05, 0x02, 0x02, 0xD0, 0x03, 0x01, 0x0A}),
            0,
            {"request REQUESTBYPEER_PARAMS {n=3 types=[] tag2=0 rate=10 w=1280 h=720 tag6=0 tag7=0 ver=0} 0",
             "reply 5 0"}},
        DispatchCase{"params empty, rejected",
                     rawMessage(MSG_PARAMS, {}),
                     9,
                     {"request REQUESTBYPEER_PARAMS {" + noParams + " ver=0} 0", "reply 5 9"}},
        DispatchCase{
            "frame request is not answered",
            rawMessage(MSG_FRAME_REQUEST, {0x01, 0x03, 0x01, 0x05}),
            3,
            {"request REQUESTBYPEER_FRAME {n=1 types=[] tag2=0 rate=5 w=0 h=0 tag6=0 tag7=0 ver=0} 0"}},
        DispatchCase{"connect accept, plain",
                     rawMessage(MSG_REPLY, {0, 1}, 3),
                     0,
                     {"notify CONNECT_ACCEPT {" + noParams + " ver=3} 0"}},
        DispatchCase{"connect accept with TLV",
                     rawMessage(MSG_REPLY, {0, 1, 0x02, 0x04, 0x02, 0x04, 0x00, 0x08, 0x01, 0x07}, 2),
                     0,
                     {"notify CONNECT_ACCEPT {n=2 types=[] tag2=0 rate=0 w=1024 h=0 tag6=0 tag7=0 ver=2} 8"}},
        DispatchCase{"connect reject",
                     rawMessage(MSG_REPLY, {5, 1, 0xDE, 0xAD, 0xBE, 0xEF}),
                     0,
                     {"notify CONNECT_REJECT [DE AD BE EF] 0"}},
        DispatchCase{"share accept", rawMessage(MSG_REPLY, {0, 2}), 0, {"notify SHARE_ACCEPT 0"}},
        DispatchCase{"share reject",
                     rawMessage(MSG_REPLY, {1, 2, 0, 0, 0, 0xFF}),
                     0,
                     {"notify SHARE_REJECT [00 00 00 FF] 0"}},
        DispatchCase{"stop accept", rawMessage(MSG_REPLY, {0, 3}), 0, {"notify STOP_ACCEPT 0"}},
        DispatchCase{"stop reject",
                     rawMessage(MSG_REPLY, {2, 3, 1, 2, 3, 4}),
                     0,
                     {"notify STOP_REJECT [01 02 03 04] 0"}},
        DispatchCase{"params accept", rawMessage(MSG_REPLY, {0, 5}), 0, {"notify PARAMS_ACCEPT 0"}},
        DispatchCase{"params reject",
                     rawMessage(MSG_REPLY, {0x80, 5, 9, 8, 7, 6}),
                     0,
                     {"notify PARAMS_REJECT [09 08 07 06] 0"}},
        DispatchCase{
            "accept with bytes to spare", rawMessage(MSG_REPLY, {0, 2, 0x77}), 0, {"notify SHARE_ACCEPT 0"}},
        DispatchCase{"reject with bytes to spare",
                     rawMessage(MSG_REPLY, {1, 2, 1, 2, 3, 4, 5, 6}),
                     0,
                     {"notify SHARE_REJECT [01 02 03 04] 0"}},
        DispatchCase{"reply to disconnect", rawMessage(MSG_REPLY, {0, 4}), 0, {}},
        DispatchCase{"reply to frame sent", rawMessage(MSG_REPLY, {0, 8}), 0, {}},
        DispatchCase{"reply to type 0", rawMessage(MSG_REPLY, {1, 0, 1, 2, 3, 4}), 0, {}},
        DispatchCase{"short reply: no payload", rawMessage(MSG_REPLY, {}), 0, {}},
        DispatchCase{"short reply: result only", rawMessage(MSG_REPLY, {0}), 0, {}},
        DispatchCase{"short reject: no detail",
                     rawMessage(MSG_REPLY, {1, 2}),
                     0,
                     {"notify SHARE_REJECT [00 00 00 00] 0"}},
        DispatchCase{"short reject: one detail byte",
                     rawMessage(MSG_REPLY, {1, 3, 0xAA}),
                     0,
                     {"notify STOP_REJECT [AA 00 00 00] 0"}},
        DispatchCase{"type 0", rawMessage(0, {0, 2}), 0, {}},
        DispatchCase{"connect from the device", rawMessage(MSG_CONNECT, {0x00}), 0, {}},
        DispatchCase{"frame sent from the device", rawMessage(MSG_FRAME_SENT, {}), 0, {}},
        DispatchCase{"type 9", rawMessage(9, {}), 0, {}},
        DispatchCase{"type 255", rawMessage(255, {0, 2}), 0, {}}),
    [](const testing::TestParamInfo<DispatchCase>& info) { return std::to_string(info.index); });

} // namespace
