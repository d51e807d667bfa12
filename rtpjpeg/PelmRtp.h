// PelmRtp: sends JPEG frames as RFC 2435 RTP/JPEG packets (payload type 26) over a send-only oRTP session.
//
// Every export runs on the calling thread and takes no lock: use the library from one thread at a time.
// Calling order: initRtp; initSession per session; frames; exitSession per session; exitRtp.
#pragma once

#include <cstdint>

#if defined(PELMRTP_BUILDING)
#define PELMRTP_EXPORT __attribute__((visibility("default")))
#else
#define PELMRTP_EXPORT
#endif

// oRTP's types, declared here so that callers need no oRTP headers.
struct _RtpSession;
typedef struct _RtpSession RtpSession;
struct OrtpEvQueue;

// The session handle made by initSession; opaque to callers.
struct _PelmRtpSession;

// The SSRC of the most recently created oRTP session; stamped on every frame, whichever session sends it.
extern PELMRTP_EXPORT uint32_t ssrcGlobal;

// Starts oRTP and its scheduler; of oRTP's own log lines only errors are printed.
PELMRTP_EXPORT void initRtp();
// Stops oRTP.
PELMRTP_EXPORT void exitRtp();

// Opens a send-only session from localAddress:localPort to remoteAddress:remotePort. An ssrc of 0 takes the
// number at the start of the environment variable SSRC (0 when unset or not a number). Prints "ssrc: %d".
// Returns null when out of memory; a failed bind or address does not make it fail.
PELMRTP_EXPORT _PelmRtpSession* initSession(const char* localAddress, int localPort,
                                            const char* remoteAddress, int remotePort, int framesPerSecond,
                                            uint32_t ssrc);

// Creates and configures the oRTP session (not scheduled, not blocking, payload type 0) and sets ssrcGlobal.
// A non-null eventQueue is registered: oRTP posts into it every RTCP packet that the session reads while it
// sends, so its owner must read it. initSession registers none.
PELMRTP_EXPORT RtpSession* rtp_Session_Init(uint32_t ssrc, const char* localAddress,
                                            const char* remoteAddress, int localPort, int remotePort,
                                            OrtpEvQueue* eventQueue);

// Closes the session and releases the handle. A null or already closed handle is ignored.
PELMRTP_EXPORT void exitSession(_PelmRtpSession* session);

// Stores the frame rate: 1 to 5 as given, every other value as 5.
// Returns false for a null or closed session, else true.
PELMRTP_EXPORT bool setFrameRate(_PelmRtpSession* session, int framesPerSecond);

// Results of the frame senders below:
//    0  nothing sent: null or closed session, null JPEG, or a length of 0 or less
//   -2  out of memory; nothing sent
//   -3  oRTP built no packet for the frame's last packet (the earlier packets have gone out)
//   -4  Q of 128 or more with a missing quantisation table; nothing sent
//   any other value: oRTP's send result for the frame's last packet

// Sends a whole JPEG file, declaring it as 1024 x 768 whatever its own size.
PELMRTP_EXPORT int sendJpegFrame(_PelmRtpSession* session, const uint8_t* jpeg, int length);

// Sends a whole JPEG file declared as width x height: type 1, type-specific 0, Q 90, no restart interval.
PELMRTP_EXPORT int sendJpegFrameWithSize(_PelmRtpSession* session, const uint8_t* jpeg, int length, int width,
                                         int height);

// Cuts the JPEG file into 1400-byte RTP/JPEG payloads (the last one zero-filled), numbered from 0, all with
// the one timestamp, the marker bit on the last. qTable0/qTable1 (64 bytes each) go into the first packet
// when q >= 128.
PELMRTP_EXPORT int SendJpegFrameWithORTP(RtpSession* session, uint32_t timestamp, const uint8_t* jpeg,
                                         int length, uint8_t type, uint8_t typeSpecific, int width,
                                         int height, int restartInterval, uint8_t q, const uint8_t* qTable0,
                                         const uint8_t* qTable1);

// Sends one RTP packet with a 12-byte header, with the marker bit when marker is not 0.
// Returns -3 when no packet can be built (also for a null session or a negative length), else oRTP's send
// result.
PELMRTP_EXPORT int rtpSendWithEndMark(RtpSession* session, const uint8_t* payload, int length,
                                      uint32_t timestamp, int marker);

// Sends one RTP packet without the marker bit. Returns oRTP's send result; -1 for a null session or a
// negative length.
PELMRTP_EXPORT int rtpSend(RtpSession* session, const uint8_t* payload, int length, uint32_t timestamp);

// Encodes a raw 1024 x 768 frame (layout: see PelmJpegEncoder.h) and sends it with sendJpegFrame.
// A raw length shorter than such a frame sends nothing and gives 0; so does an encoder result of 0.
PELMRTP_EXPORT int sendYUVFrameInJpegFormat(_PelmRtpSession* session, const uint8_t* rawFrame, int rawLength);

// Encodes a raw width x height frame and sends it with sendJpegFrameWithSize.
// A size of 0 or less or a raw length shorter than the frame sends nothing and gives 0.
PELMRTP_EXPORT int sendYUVFrameInJPEGFormatWithSize(_PelmRtpSession* session, const uint8_t* rawFrame,
                                                    int rawLength, int width, int height);
