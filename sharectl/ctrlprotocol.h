// The control protocol's message types, events and parameter record, shared by the codec and the
// socket channel.
#pragma once

#include <cstdint>

// Header byte 3.
enum CtrlMsgType : uint8_t
{
    MSG_CONNECT = 1,
    MSG_SHARE = 2,
    MSG_STOP = 3,
    MSG_DISCONNECT = 4,
    MSG_PARAMS = 5,
    MSG_FRAME_REQUEST = 6,
    MSG_REPLY = 7,
    MSG_FRAME_SENT = 8,
};

// The code argument of both callbacks. 11 and 12 are never raised.
enum CtrlEvent : int
{
    CONNECT_ACCEPT = 0,      // data: CtrlParams of the accept (peerVersion = header byte 2), length: TLV size
    CONNECT_REJECT = 1,      // data: the four detail bytes
    SHARE_ACCEPT = 2,        //
    SHARE_REJECT = 3,        // data: the four detail bytes
    REQUESTBYPEER_SHARE = 4, // request; the result is sent back as the reply's result
    STOP_ACCEPT = 5,         //
    STOP_REJECT = 6,         // data: the four detail bytes
    REQUESTBYPEER_STOP = 7,  // request; the result is sent back
    PARAMS_ACCEPT = 8,       //
    PARAMS_REJECT = 9,       // data: the four detail bytes
    REQUESTBYPEER_PARAMS = 10, // request with CtrlParams; the result is sent back
    PEER_DISCONNECT = 13,      // the device ended the channel; the module is idle afterwards
    REQUESTBYPEER_FRAME = 14,  // request with CtrlParams; the result is ignored, nothing is sent
    NETWORK_FAIL = 15,         // lost, or closed here after a send timed out; never for another local close
};

// The two characters every header starts with; no terminating zero goes on the wire.
inline constexpr char CTRL_MAGIC[] = "JX";

struct CtrlHeader
{
    const char* magic; // CTRL_MAGIC
    uint8_t protocolVersion;
    uint8_t msgType;
    uint32_t sessionKey;
    uint16_t seq;
    uint16_t payloadLength;
};

// The TLV parameter record. Fields are sent in tag order (given in brackets) and only when non-zero.
// itemCount is written as given, never counted.
struct CtrlParams
{
    uint8_t itemCount;
    uint8_t payloadTypeLen; // [1] length of payloadTypes
    // [1] Owned by whoever filled the record; a parsed record points into the block it was read from.
    const uint8_t* payloadTypes;
    uint16_t tag2;        // [2]
    uint8_t frameRate;    // [3]
    uint16_t frameWidth;  // [4]
    uint16_t frameHeight; // [5]
    uint16_t tag6;        // [6]
    uint8_t tag7;         // [7]
    uint8_t peerVersion;  // [8]
};
