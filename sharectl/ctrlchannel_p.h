// Internals of the control channel's socket and thread layer, for its tests.
#pragma once

#include "ctrlcodec.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// A socket and the number of the connection it belongs to. The number tells a connection apart from a
// later one that got the same descriptor back from the system.
struct CtrlSocket
{
    int fd;
    uint32_t connection;
};

inline constexpr CtrlSocket CTRL_NO_SOCKET{-1, 0};

// The longest one message may take to leave. A device that takes nothing for so long has stopped
// reading: the connection is reset and reported lost. The program never changes it; tests shorten it.
inline std::atomic<int> ctrlSendTimeoutMs{3000};

using CtrlByteHandler = void (*)(const uint8_t* bytes, size_t count);

// Connects with a time-out (0 means 30 s). Result: the socket, or -1 (no socket), -2 (refused, failed,
// timed out), -3 (host did not resolve).
int ctrlTcpConnect(const char* host, int port, int timeoutSeconds);
int ctrlConnectTimeoutSeconds(int timeoutSeconds);

// The thread body: reads the watched socket and hands the bytes to handler while the run flag is set.
int ctrlReceiveThread(CtrlByteHandler handler);
// Reassembly on the receive thread: dispatches every message completed by these bytes, in order.
void ctrlOnReceive(const uint8_t* bytes, size_t count);
// One complete message. Returns false when it ended the connection.
bool ctrlDispatch(const uint8_t* message, size_t length);

void ctrlSaveSession(uint32_t sessionKey);
void ctrlSetSocket(CtrlSocket socket);
void ctrlSetRunning(bool running);
void ctrlCloseSocket(CtrlSocket socket);
void ctrlStartThread();
// One send of the whole buffer on the current connection. Result: count, or -1 (after the time-out the
// connection is closed and NETWORK_FAIL raised).
int ctrlSendBytes(const uint8_t* bytes, size_t count);

// Ends the receive thread, closes the connection and drops any bytes kept for reassembly (at process
// exit; tests start from here).
void ctrlStopThread();
