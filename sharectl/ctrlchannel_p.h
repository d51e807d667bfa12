// Internals of the control channel's socket and thread layer, for its tests.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// The longest one message may take to leave. A device that takes nothing for so long has stopped
// reading: the connection is reset and reported lost. The program never changes it; tests shorten it.
inline std::atomic<int> ctrlSendTimeoutMs{3000};

// 0 means 30 s.
int ctrlConnectTimeoutSeconds(int timeoutSeconds);

// Reassembly on the receive thread: dispatches every message completed by these bytes, in order.
void ctrlOnReceive(const uint8_t* bytes, size_t count);

// One send of the whole buffer on the current connection. Result: count, or -1 (after the time-out the
// connection is closed and NETWORK_FAIL raised).
int ctrlSendBytes(const uint8_t* bytes, size_t count);

// Ends the receive thread, closes the connection and drops any bytes kept for reassembly (at process
// exit; tests start from here).
void ctrlStopThread();
