/*
 * Turns headers and parameter blocks into bytes and back, cuts a byte stream into whole messages,
 * and routes each message to a CtrlDispatchTarget. To build a message, ctrlMessage sizes the
 * payload with ctrlParamsSize, then ctrlPack writes the header and ctrlParamsWrite the items after
 * it. To receive, CtrlReassembler keeps bytes until the header's payload length is complete, and
 * ctrlDispatchMessage picks notify, request and reply, or peerDisconnected from the type byte. The
 * code does no I/O; the target does all sending and closing.
 */
#include "ctrlcodec.h"

#include <algorithm>
#include <cstring>

namespace {

// For these types ctrlPack writes a payload length of 0 and ctrlMessage drops any params, so they
// never carry a payload.
bool isHeaderOnly(uint8_t msgType)
{
    return msgType == MSG_SHARE || msgType == MSG_STOP || msgType == MSG_DISCONNECT ||
           msgType == MSG_FRAME_SENT;
}

// Writes tag, length 2 and the big-endian value, four bytes in all; for example frameWidth 1280
// gives 04 02 05 00. A zero value writes nothing, so on the wire zero and absent are the same.
uint8_t* putItem16(uint8_t* out, uint8_t tag, uint16_t value)
{
    if (value == 0)
        return out;
    out[0] = tag;
    out[1] = 2;
    putU16be(out + 2, value);
    return out + 4;
}

// Same as putItem16 but three bytes: tag, length 1, value; zero writes nothing.
uint8_t* putItem8(uint8_t* out, uint8_t tag, uint8_t value)
{
    if (value == 0)
        return out;
    out[0] = tag;
    out[1] = 1;
    out[2] = value;
    return out + 3;
}

// The length byte is the list's byte count; out must have room for it, as counted by
// ctrlParamsSize.
uint8_t* putPayloadTypes(uint8_t* out, const CtrlParams& params)
{
    if (params.payloadTypeLen == 0)
        return out;
    out[0] = 1;
    out[1] = params.payloadTypeLen;
    std::memcpy(out + 2, params.payloadTypes, params.payloadTypeLen);
    return out + 2 + params.payloadTypeLen;
}

// Any tag other than 2, 4 and 5 lands in tag6, so it must only be called with 2, 4, 5 or 6.
uint16_t* field16(CtrlParams& params, uint8_t tag)
{
    switch (tag) {
    case 2:
        return &params.tag2;
    case 4:
        return &params.frameWidth;
    case 5:
        return &params.frameHeight;
    default:
        return &params.tag6;
    }
}

// Any tag other than 3 and 7 lands in peerVersion (tag 8).
uint8_t* field8(CtrlParams& params, uint8_t tag)
{
    switch (tag) {
    case 3:
        return &params.frameRate;
    case 7:
        return &params.tag7;
    default:
        return &params.peerVersion;
    }
}

struct ReplyEvents
{
    CtrlEvent accept;
    CtrlEvent reject;
};

// nullptr for types that no reply answers, which handleReply then ignores.
const ReplyEvents* replyEventsFor(uint8_t answeredType)
{
    static const ReplyEvents connect{CONNECT_ACCEPT, CONNECT_REJECT};
    static const ReplyEvents share{SHARE_ACCEPT, SHARE_REJECT};
    static const ReplyEvents stop{STOP_ACCEPT, STOP_REJECT};
    static const ReplyEvents params{PARAMS_ACCEPT, PARAMS_REJECT};
    switch (answeredType) {
    case MSG_CONNECT:
        return &connect;
    case MSG_SHARE:
        return &share;
    case MSG_STOP:
        return &stop;
    case MSG_PARAMS:
        return &params;
    default:
        return nullptr;
    }
}

void handleReply(const uint8_t* message, size_t payloadLength, CtrlDispatchTarget& target)
{
    // Without its result and answered type a reply says nothing.
    if (payloadLength < 2)
        return;
    const uint8_t* payload = message + CTRL_HEADER_SIZE;
    const uint8_t result = payload[0];
    const ReplyEvents* events = replyEventsFor(payload[1]);
    if (!events)
        return;
    const size_t restLength = payloadLength - 2;
    // A reject passes up to four detail bytes, zero-filled when the reply is shorter, with a
    // length of 0.
    if (result != 0) {
        uint8_t detail[4] = {};
        std::memcpy(detail, payload + 2, std::min(restLength, sizeof detail));
        target.notify(events->reject, detail, 0);
    } else if (events->accept == CONNECT_ACCEPT) {
        CtrlParams params;
        ctrlParamsDecode(payload + 2, restLength, params);
        params.peerVersion = message[2];
        target.notify(CONNECT_ACCEPT, &params, static_cast<int>(restLength));
    } else {
        target.notify(events->accept, nullptr, 0);
    }
}

// The client's answer to the request is what the reply carries, under the type being answered.
void answerRequest(CtrlEvent event, uint8_t requestType, const void* data, CtrlDispatchTarget& target)
{
    const int result = target.request(event, data, 0);
    target.reply(requestType, result);
}

} // namespace

// msgType and payloadLength stay zero here; ctrlPack sets them.
void ctrlHeaderInit(CtrlHeader& header, uint32_t sessionKey, uint16_t seq)
{
    header.magic = CTRL_MAGIC;
    header.protocolVersion = CTRL_PROTOCOL_VERSION;
    header.msgType = 0;
    header.sessionKey = sessionKey;
    header.seq = seq;
    header.payloadLength = 0;
}

// Counted by the same rules as ctrlParamsWrite: 1 for the count byte, 2 plus the list for tag 1, 4
// per nonzero 16-bit item, 3 per nonzero 8-bit one. Example: a 2-byte list, width 1280 and rate 30
// give 1 + 4 + 4 + 3 = 12.
int ctrlParamsSize(const CtrlParams& params)
{
    int size = 1;
    if (params.payloadTypeLen != 0)
        size += params.payloadTypeLen + 2;
    for (uint16_t value : {params.tag2, params.frameWidth, params.frameHeight, params.tag6})
        size += value != 0 ? 4 : 0;
    for (uint8_t value : {params.frameRate, params.tag7, params.peerVersion})
        size += value != 0 ? 3 : 0;
    return size;
}

int ctrlParamsWrite(uint8_t* out, const CtrlParams& params)
{
    // itemCount is written as stored, not counted from the items that follow.
    uint8_t* end = out;
    *end++ = params.itemCount;
    end = putPayloadTypes(end, params);
    end = putItem16(end, 2, params.tag2);
    end = putItem8(end, 3, params.frameRate);
    end = putItem16(end, 4, params.frameWidth);
    end = putItem16(end, 5, params.frameHeight);
    end = putItem16(end, 6, params.tag6);
    end = putItem8(end, 7, params.tag7);
    end = putItem8(end, 8, params.peerVersion);
    return static_cast<int>(end - out);
}

//  0      1      2        3        4   ...    7   8     9   10       11
// +------+------+--------+--------+---------------+---------+-----------------+
// | 'J'  | 'X'  | version| msgType|  sessionKey   |   seq   |  payloadLength  |
// +------+------+--------+--------+---------------+---------+-----------------+
int ctrlPack(uint8_t* buffer, CtrlHeader& header, uint8_t msgType, uint16_t payloadLength,
             const CtrlParams* params)
{
    // A header-only type gets length 0 whatever length is passed in.
    header.msgType = msgType;
    header.payloadLength = isHeaderOnly(msgType) ? 0 : payloadLength;
    buffer[0] = static_cast<uint8_t>(header.magic[0]);
    buffer[1] = static_cast<uint8_t>(header.magic[1]);
    buffer[2] = header.protocolVersion;
    buffer[3] = header.msgType;
    putU32be(buffer + 4, header.sessionKey);
    putU16be(buffer + 8, header.seq);
    putU16be(buffer + 10, header.payloadLength);
    // The items go straight after the header, so buffer needs ctrlParamsSize more bytes. The
    // result is always 0.
    if (params)
        ctrlParamsWrite(buffer + CTRL_HEADER_SIZE, *params);
    return 0;
}

// itemCount must already be set, as ctrlParamsDecode does; every other field is reset, so absent
// items read 0. payloadTypes points into block, which must outlive params. On -1 the fields read
// so far are kept.
int ctrlParamsParse(const uint8_t* block, size_t length, CtrlParams& params)
{
    const uint8_t itemCount = params.itemCount;
    params = CtrlParams{};
    params.itemCount = itemCount;
    size_t pos = 1;
    for (int item = 0; item < itemCount; ++item) {
        if (pos >= length)
            return -1;
        const uint8_t tag = block[pos];
        switch (tag) {
        case 1: {
            // Checks first that the length byte is there, then that the whole list fits.
            if (pos + 2 > length || pos + 2 + block[pos + 1] > length)
                return -1;
            params.payloadTypeLen = block[pos + 1];
            params.payloadTypes = params.payloadTypeLen != 0 ? block + pos + 2 : nullptr;
            pos += 2 + params.payloadTypeLen;
            break;
        }
        // The width of tags 2 to 8 is fixed by their field; their length byte is not read.
        case 2:
        case 4:
        case 5:
        case 6:
            if (pos + 4 > length)
                return -1;
            *field16(params, tag) = getU16be(block + pos + 2);
            pos += 4;
            break;
        case 3:
        case 7:
        case 8:
            if (pos + 3 > length)
                return -1;
            *field8(params, tag) = block[pos + 2];
            pos += 3;
            break;
        default:
            // An unknown tag has no known width, so nothing after it can be read.
            return 0;
        }
    }
    return 0;
}

int ctrlParamsDecode(const uint8_t* block, size_t length, CtrlParams& params)
{
    // An empty block gives an item count of 0, so nothing is parsed.
    params.itemCount = length > 0 ? block[0] : 0;
    return ctrlParamsParse(block, length, params);
}

CtrlBytes ctrlMessage(uint8_t msgType, uint32_t sessionKey, uint16_t seq, const CtrlParams* params)
{
    const CtrlParams* payload = isHeaderOnly(msgType) ? nullptr : params;
    const int payloadSize = payload ? ctrlParamsSize(*payload) : 0;
    CtrlBytes bytes(CTRL_HEADER_SIZE + payloadSize);
    CtrlHeader header;
    ctrlHeaderInit(header, sessionKey, seq);
    ctrlPack(bytes.data(), header, msgType, static_cast<uint16_t>(payloadSize), payload);
    return bytes;
}

CtrlBytes ctrlReplyMessage(uint32_t sessionKey, uint8_t answeredType, int result)
{
    // An accept is result 0 and the answered type; a reject adds four zero bytes and keeps only
    // the low byte of result, so -1 goes out as 0xFF.
    if (result == 0) {
        const uint8_t accept[] = {0, answeredType};
        return ctrlReplyWithPayload(sessionKey, accept, sizeof accept);
    }
    const uint8_t reject[] = {static_cast<uint8_t>(result), answeredType, 0, 0, 0, 0};
    return ctrlReplyWithPayload(sessionKey, reject, sizeof reject);
}

CtrlBytes ctrlReplyWithPayload(uint32_t sessionKey, const uint8_t* payload, uint16_t payloadLength)
{
    CtrlBytes bytes(CTRL_HEADER_SIZE + payloadLength);
    CtrlHeader header;
    // Replies always carry sequence number 1.
    ctrlHeaderInit(header, sessionKey, 1);
    ctrlPack(bytes.data(), header, MSG_REPLY, payloadLength, nullptr);
    std::copy(payload, payload + payloadLength, bytes.begin() + CTRL_HEADER_SIZE);
    return bytes;
}

void CtrlReassembler::append(const uint8_t* bytes, size_t count)
{
    buffered_.insert(buffered_.end(), bytes, bytes + count);
}

bool CtrlReassembler::next(CtrlBytes& message)
{
    if (buffered_.size() < CTRL_HEADER_SIZE)
        return false;
    // The payload length sits in header bytes 10 and 11; a value of 3 means the header plus three
    // bytes. A message still short of that stays buffered for a later append.
    const size_t size = CTRL_HEADER_SIZE + getU16be(buffered_.data() + 10);
    if (buffered_.size() < size)
        return false;
    // Bytes after this message stay buffered, so calling next in a loop yields every complete
    // message in order.
    message.assign(buffered_.begin(), buffered_.begin() + size);
    buffered_.erase(buffered_.begin(), buffered_.begin() + size);
    return true;
}

bool ctrlDispatchMessage(const uint8_t* message, size_t length, CtrlDispatchTarget& target)
{
    // A message shorter than the header is ignored and the connection kept.
    if (length < CTRL_HEADER_SIZE)
        return true;
    const uint8_t* payload = message + CTRL_HEADER_SIZE;
    const size_t payloadLength = length - CTRL_HEADER_SIZE;
    CtrlParams params;
    // Byte 3 is the message type; unknown types are ignored.
    switch (message[3]) {
    case MSG_SHARE:
        answerRequest(REQUESTBYPEER_SHARE, MSG_SHARE, nullptr, target);
        return true;
    case MSG_STOP:
        answerRequest(REQUESTBYPEER_STOP, MSG_STOP, nullptr, target);
        return true;
    case MSG_DISCONNECT:
        // Closed before the event, so that the callback already finds the connection gone.
        target.peerDisconnected();
        target.notify(PEER_DISCONNECT, nullptr, 0);
        // false tells the caller that the connection has ended and no further messages are
        // dispatched.
        return false;
    case MSG_PARAMS:
        ctrlParamsDecode(payload, payloadLength, params);
        answerRequest(REQUESTBYPEER_PARAMS, MSG_PARAMS, &params, target);
        return true;
    case MSG_FRAME_REQUEST:
        ctrlParamsDecode(payload, payloadLength, params);
        // A frame request is passed to the client, but its result is not replied.
        target.request(REQUESTBYPEER_FRAME, &params, 0);
        return true;
    case MSG_REPLY:
        handleReply(message, payloadLength, target);
        return true;
    default:
        return true;
    }
}
