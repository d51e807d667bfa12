// Pure codec of the control protocol: packing messages, parsing TLV blocks, cutting a byte stream into
// messages and deciding what a received message raises. No sockets, no threads, no module state.
#pragma once

#include "ctrlprotocol.h"

#include <byteorder/byteorder.h>

#include <cstddef>
#include <cstdint>
#include <vector>

using CtrlBytes = std::vector<uint8_t>;

inline constexpr size_t CTRL_HEADER_SIZE = 12;
inline constexpr uint8_t CTRL_PROTOCOL_VERSION = 1;

// ---- Header and TLV ----

// magic "JX", protocolVersion 1, msgType 0, payloadLength 0.
void ctrlHeaderInit(CtrlHeader& header, uint32_t sessionKey, uint16_t seq);

// Size of the TLV payload of params: 1 to 283 bytes.
int ctrlParamsSize(const CtrlParams& params);

// Writes the TLV payload of params (ctrlParamsSize bytes). Returns the number of bytes written.
int ctrlParamsWrite(uint8_t* out, const CtrlParams& params);

// Stores msgType and payloadLength (0 for the header-only types 2, 3, 4 and 8) in header, writes the 12
// header bytes and, when params is given, its TLV payload after them. buffer must hold 12 bytes plus the
// payload. Returns 0.
int ctrlPack(uint8_t* buffer, CtrlHeader& header, uint8_t msgType, uint16_t payloadLength,
             const CtrlParams* params);

// Reads the items of a TLV block of `length` bytes into params. The caller sets params.itemCount (byte 0 of
// the block) first; the items start at byte 1 and are read itemCount times. A tag of 0 or above 8 ends the
// reading. Every other field is cleared first; payloadTypes points into block. Results:
//    0  every item read, or the reading ended at an unknown tag
//   -1  the block ended inside an item; that item and the later ones stay 0
int ctrlParamsParse(const uint8_t* block, size_t length, CtrlParams& params);

// ctrlParamsParse with itemCount taken from byte 0 of the block (0 for an empty block).
int ctrlParamsDecode(const uint8_t* block, size_t length, CtrlParams& params);

// ---- Whole messages ----

// A message of any type with the TLV payload of params (when given) or no payload.
CtrlBytes ctrlMessage(uint8_t msgType, uint32_t sessionKey, uint16_t seq, const CtrlParams* params);

// The client's answer to a request of answeredType: result 0 gives 14 bytes with payload [0][type];
// any other result 18 bytes with payload [low byte of result][type][0][0][0][0]. seq is 1.
CtrlBytes ctrlReplyMessage(uint32_t sessionKey, uint8_t answeredType, int result);

// A MSG_REPLY with the payload given whole (for a peer: rejections with detail bytes, a connect accept
// [0][1] followed by a TLV block, or malformed forms).
CtrlBytes ctrlReplyWithPayload(uint32_t sessionKey, const uint8_t* payload, uint16_t payloadLength);

// ---- Receiving ----

// Cuts a byte stream into messages: append what arrives, then take messages while next() gives one.
class CtrlReassembler
{
public:
    void append(const uint8_t* bytes, size_t count);
    // Moves the first complete message (exactly 12 + payloadLength bytes) into message.
    bool next(CtrlBytes& message);
    void clear() { buffered_.clear(); }
    size_t bufferedBytes() const { return buffered_.size(); }

private:
    CtrlBytes buffered_;
};

// What a received message may cause on the client side.
class CtrlDispatchTarget
{
public:
    virtual ~CtrlDispatchTarget() = default;
    virtual void notify(CtrlEvent event, const void* data, int length) = 0;
    virtual int request(CtrlEvent event, const void* data, int length) = 0;
    virtual void reply(uint8_t answeredType, int result) = 0;
    virtual void peerDisconnected() = 0;
};

// Handles one complete message (as next() gives it) on the client side: raises its event and sends its
// reply through target. Returns false when the message ended the connection (MSG_DISCONNECT), so that
// bytes after it are not handled. A MSG_REPLY shorter than 2 payload bytes raises nothing; a rejection
// shorter than 6 raises its event with the missing detail bytes as zero.
bool ctrlDispatchMessage(const uint8_t* message, size_t length, CtrlDispatchTarget& target);
