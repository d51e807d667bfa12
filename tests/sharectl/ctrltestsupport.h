// Readable forms of control messages and events, shared by the control channel's tests.
#pragma once

#include "ctrlcodec.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string>

// Turns control-channel data into text that tests can compare as strings: byte runs become spaced
// hex, parameter sets become labelled fields, and events become their name plus whatever their
// data points at. describeEvent uses the event code to choose how to read the data pointer, then
// uses hex or describe to format it. rawMessage works the other way, building a message field by
// field so that tests can hand exact bytes to the receive path.
inline std::string hex(const uint8_t* bytes, size_t count)
{
    std::string text;
    // Room for a space, two hex digits and the terminator; the first byte gets no space, so {0x01,
    // 0xAB} gives "01 AB".
    char byte[4];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += byte;
    }
    return text;
}

inline std::string hex(const CtrlBytes& bytes)
{
    return hex(bytes.data(), bytes.size());
}

inline std::string describe(const CtrlParams& p)
{
    return "n=" + std::to_string(p.itemCount) + " types=[" + hex(p.payloadTypes, p.payloadTypeLen) +
           "] tag2=" + std::to_string(p.tag2) + " rate=" + std::to_string(p.frameRate) +
           " w=" + std::to_string(p.frameWidth) + " h=" + std::to_string(p.frameHeight) +
           " tag6=" + std::to_string(p.tag6) + " tag7=" + std::to_string(p.tag7) +
           " ver=" + std::to_string(p.peerVersion);
}

inline const char* eventName(int code)
{
    static const char* const names[] = {"CONNECT_ACCEPT",
                                        "CONNECT_REJECT",
                                        "SHARE_ACCEPT",
                                        "SHARE_REJECT",
                                        "REQUESTBYPEER_SHARE",
                                        "STOP_ACCEPT",
                                        "STOP_REJECT",
                                        "REQUESTBYPEER_STOP",
                                        "PARAMS_ACCEPT",
                                        "PARAMS_REJECT",
                                        "REQUESTBYPEER_PARAMS",
                                        "11?",
                                        "12?",
                                        "PEER_DISCONNECT",
                                        "REQUESTBYPEER_FRAME",
                                        "NETWORK_FAIL"};
    // Codes outside 0 to 15 give "?" instead of reading past the table.
    return code >= 0 && code < 16 ? names[code] : "?";
}

// "SHARE_REJECT [01 02 03 04] 0": the event, what its data holds, and the length argument.
inline std::string describeEvent(int code, const void* data, int length)
{
    std::string text = eventName(code);
    switch (code) {
    case CONNECT_ACCEPT:
    case REQUESTBYPEER_PARAMS:
    case REQUESTBYPEER_FRAME:
        // A missing pointer is shown as text instead of being dereferenced, so the comparison
        // fails rather than the test crashing.
        text += data ? " {" + describe(*static_cast<const CtrlParams*>(data)) + "}" : " {null!}";
        break;
    case CONNECT_REJECT:
    case SHARE_REJECT:
    case STOP_REJECT:
    case PARAMS_REJECT:
        // These events carry exactly four bytes, and all four are read.
        text += data ? " [" + hex(static_cast<const uint8_t*>(data), 4) + "]" : " [null!]";
        break;
    default:
        // Other events should carry no data, so any pointer shows as "data!".
        text += data ? " data!" : "";
    }
    return text + " " + std::to_string(length);
}

// A message with the given header fields and payload, built byte by byte.
inline CtrlBytes rawMessage(uint8_t msgType, std::initializer_list<uint8_t> payload, uint8_t version = 1,
                            uint32_t sessionKey = 0x44434241)
{
    CtrlBytes bytes(CTRL_HEADER_SIZE + payload.size());
    bytes[0] = 'J';
    bytes[1] = 'X';
    bytes[2] = version;
    bytes[3] = msgType;
    // The session key is written big-endian.
    putU32be(&bytes[4], sessionKey);
    putU16be(&bytes[8], 1); // seq
    // The length field is 16 bits, so a two-byte payload gives "00 02".
    putU16be(&bytes[10], static_cast<uint16_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), bytes.begin() + CTRL_HEADER_SIZE);
    return bytes;
}
