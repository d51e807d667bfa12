// The share control channel: a TCP connection to the device carrying 12-byte-header messages with a
// TLV parameter payload. Plain functions over one connection per process; events come back on the
// module's receive thread through the two registered callbacks.
#pragma once

#include "ctrlprotocol.h"

#include <cstdint>

// Both callbacks run on the receive thread and must return quickly. data lives only for the call
// (null when an event carries none). A request's result is the answer to the device: 0 accepts.
using CtrlNotifyFn = int (*)(int code, const void* data, int length);
using CtrlRequestFn = int (*)(int code, const void* data, int length);

// sessionBytes: the session text (at least four bytes, or shorter and zero-terminated); its first four
// bytes read little-endian make the session key. seq: every caller passes 1.

// The session key: the first four bytes of the session text as a little-endian number. Bytes after a
// terminating zero (or all of them for a null pointer) count as zero and are not read.
uint32_t ctrlSessionKey(const char* sessionBytes);

void ctrlSetCallbacks(CtrlNotifyFn notifyCallback, CtrlRequestFn requestCallback);

// Makes sure exactly one receive thread runs (an idle one is reused) and stops watching any socket.
// The argument is not read. Returns 0.
int ctrlStart(int unused);

// Opens the connection (replacing and closing one still open) and sends MSG_CONNECT with params.
// timeoutSeconds: 0 means 30. Results:
//   >0  bytes of MSG_CONNECT sent
//   -1  no socket could be created, or sending MSG_CONNECT failed
//   -2  refused, failed or not established within the time-out
//   -3  host did not resolve
int ctrlConnect(const char* host, int port, const CtrlParams* params, const char* sessionBytes, uint16_t seq,
                int timeoutSeconds);

// Every send finishes or fails within a few seconds: a device that stops reading makes it fail, and the
// connection is then closed and NETWORK_FAIL raised once. No call waits longer for another's send.

// Header-only messages. Result: 12 when sent, -1 when no connection is open or the send failed.
int ctrlSendShare(const char* sessionBytes, uint16_t seq);
int ctrlSendStop(const char* sessionBytes, uint16_t seq);
int ctrlSendFrameSent(const char* sessionBytes, uint16_t seq);
// Sends MSG_DISCONNECT, then closes the connection; raises no event unless the send timed out.
int ctrlDisconnect(const char* sessionBytes, uint16_t seq);
// Closes the connection, if one is open, without a message (a connect the device refused or never
// answered); raises no event.
void ctrlClose();
