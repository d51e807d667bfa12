#include "PelmRtp.h"

#include "PelmJpegEncoder.h"
#include "PelmRtpSession.h"
#include "jpegpacketiser.h"

#include <ortp/ortp.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

uint32_t ssrcGlobal = 0;

namespace {

using rtpjpeg::JpegHeaderFields;
using rtpjpeg::JpegPayloads;
using rtpjpeg::kJpegPayloadSize;

constexpr int kJpegPayloadType = 26;
constexpr size_t kRtpHeaderSize = 12;
constexpr int kDeclaredWidth = 1024;
constexpr int kDeclaredHeight = 768;
constexpr int kMaxFrameRate = 5;

constexpr int kNothingSent = 0;
constexpr int kOutOfMemory = -2;
constexpr int kNoPacket = -3;
constexpr int kMissingQuantTables = -4;
constexpr int kNotSent = -1;

// The domain oRTP logs under; ORTP_LOG_DOMAIN names another one outside oRTP's own build.
constexpr const char* kOrtpLogDomain = "ortp";

// Handles from initSession not yet closed: a stale or null handle is refused instead of followed.
std::vector<_PelmRtpSession*>& openSessions()
{
    static std::vector<_PelmRtpSession*> sessions;
    return sessions;
}

std::vector<_PelmRtpSession*>::iterator findOpenSession(const _PelmRtpSession* record)
{
    auto& sessions = openSessions();
    return std::find(sessions.begin(), sessions.end(), record);
}

bool isOpen(const _PelmRtpSession* record)
{
    return record != nullptr && findOpenSession(record) != openSessions().end();
}

// Like atoi: leading blanks and a sign allowed, no number gives 0.
uint32_t ssrcFromEnvironment()
{
    const char* text = std::getenv("SSRC");
    return text != nullptr ? static_cast<uint32_t>(std::strtol(text, nullptr, 10)) : 0;
}

int sendPayloads(RtpSession* session, const JpegPayloads& payloads, uint32_t timestamp)
{
    const size_t last = payloads.count() - 1;
    // The results of the middle packets are not looked at: the frame reports its last packet only.
    for (size_t index = 0; index < last; ++index)
        rtpSend(session, payloads.payload(index), kJpegPayloadSize, timestamp);
    return rtpSendWithEndMark(session, payloads.payload(last), kJpegPayloadSize, timestamp, 1);
}

int64_t encoderCapacity(int width, int height)
{
    return int64_t{3} * width * height / 2;
}

int sendRawFrame(_PelmRtpSession* session, const uint8_t* rawFrame, int rawLength, int width, int height,
                 int (*sendJpeg)(_PelmRtpSession*, const uint8_t*, int, int, int))
{
    if (width <= 0 || height <= 0)
        return kNothingSent;
    const int64_t capacity = encoderCapacity(width, height);
    if (capacity > INT_MAX)
        return kOutOfMemory;
    if (rawLength < 0 || static_cast<uint64_t>(rawLength) < encRawFrameSize(width, height))
        return kNothingSent;
    std::unique_ptr<uint8_t[]> jpeg(new (std::nothrow) uint8_t[capacity]);
    if (!jpeg)
        return kOutOfMemory;
    encSetFrameSize(width, height);
    int length = encJpegFrame(rawFrame, jpeg.get(), static_cast<int>(capacity));
    if (length >= capacity) {
        std::printf("Buffer too small! But this should not happen!\n");
        std::fflush(stdout);
        length = static_cast<int>(capacity);
    }
    if (length <= 0)
        return kNothingSent;
    return sendJpeg(session, jpeg.get(), length, width, height);
}

int sendDeclared1024x768(_PelmRtpSession* session, const uint8_t* jpeg, int length, int, int)
{
    return sendJpegFrame(session, jpeg, length);
}

} // namespace

void initRtp()
{
    ortp_init();
    ortp_scheduler_init();
    // oRTP warns about every malformed packet that reaches the session's ports, one line on the standard
    // output each: anyone on the LAN could fill the terminal.
    ortp_set_log_level_mask(kOrtpLogDomain, ORTP_ERROR | ORTP_FATAL);
    // ortp_init resets oRTP's default profile, which lacks JPEG: without it oRTP's RTCP code prints a
    // warning about an unset payload type to the standard output for every frame. The packets stay the same.
    rtp_profile_set_payload(&av_profile, kJpegPayloadType, &payload_type_jpeg);
}

void exitRtp()
{
    ortp_exit();
}

_PelmRtpSession* initSession(const char* localAddress, int localPort, const char* remoteAddress,
                             int remotePort, int framesPerSecond, uint32_t ssrc)
{
    if (ssrc == 0)
        ssrc = ssrcFromEnvironment();
    std::printf("ssrc: %d\n", static_cast<int>(ssrc));
    std::fflush(stdout);

    std::unique_ptr<_PelmRtpSession> record(new (std::nothrow) _PelmRtpSession);
    if (!record)
        return nullptr;
    try {
        openSessions().reserve(openSessions().size() + 1);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // No event queue: oRTP would post every RTCP packet that reaches the session into it, and nothing reads
    // it, so a flood at the RTCP port would hold memory until logout. Without one oRTP drops them.
    record->ortpSession = rtp_Session_Init(ssrc, localAddress, remoteAddress, localPort, remotePort, nullptr);
    openSessions().push_back(record.get());
    setFrameRate(record.get(), framesPerSecond);
    return record.release();
}

RtpSession* rtp_Session_Init(uint32_t ssrc, const char* localAddress, const char* remoteAddress,
                             int localPort, int remotePort, OrtpEvQueue* eventQueue)
{
    RtpSession* session = rtp_session_new(RTP_SESSION_SENDONLY);
    rtp_session_set_scheduling_mode(session, 0);
    rtp_session_set_blocking_mode(session, 0);
    // RTCP goes out from any free port; nobody listens for it.
    rtp_session_set_local_addr(session, localAddress, localPort, -1);
    rtp_session_set_remote_addr(session, remoteAddress, remotePort);
    rtp_session_set_payload_type(session, 0);
    rtp_session_set_ssrc(session, ssrc);
    // oRTP would post events into a null queue and crash.
    if (eventQueue != nullptr)
        rtp_session_register_event_queue(session, eventQueue);
    ssrcGlobal = ssrc;
    return session;
}

void exitSession(_PelmRtpSession* session)
{
    const auto open = findOpenSession(session);
    if (session == nullptr || open == openSessions().end())
        return;
    rtp_session_destroy(session->ortpSession);
    openSessions().erase(open);
    delete session;
}

bool setFrameRate(_PelmRtpSession* session, int framesPerSecond)
{
    if (!isOpen(session))
        return false;
    const bool inRange = framesPerSecond >= 1 && framesPerSecond <= kMaxFrameRate;
    session->framesPerSecond = static_cast<uint16_t>(inRange ? framesPerSecond : kMaxFrameRate);
    return true;
}

int sendJpegFrame(_PelmRtpSession* session, const uint8_t* jpeg, int length)
{
    return sendJpegFrameWithSize(session, jpeg, length, kDeclaredWidth, kDeclaredHeight);
}

int sendJpegFrameWithSize(_PelmRtpSession* session, const uint8_t* jpeg, int length, int width, int height)
{
    if (jpeg == nullptr || !isOpen(session))
        return kNothingSent;
    return SendJpegFrameWithORTP(session->ortpSession, session->rtpTimestamp, jpeg, length, 1, 0, width,
                                 height, 0, 90, nullptr, nullptr);
}

int SendJpegFrameWithORTP(RtpSession* session, uint32_t timestamp, const uint8_t* jpeg, int length,
                          uint8_t type, uint8_t typeSpecific, int width, int height, int restartInterval,
                          uint8_t q, const uint8_t* qTable0, const uint8_t* qTable1)
{
    if (session == nullptr)
        return kNothingSent;
    // Every frame starts afresh: the device expects sequence numbers from 0 and the latest SSRC.
    rtp_session_set_payload_type(session, kJpegPayloadType);
    rtp_session_set_seq_number(session, 0);
    rtp_session_set_ssrc(session, ssrcGlobal);
    if (jpeg == nullptr || length <= 0)
        return kNothingSent;

    const JpegHeaderFields fields{typeSpecific, type, q, width, height, restartInterval, qTable0, qTable1};
    std::optional<JpegPayloads> payloads;
    try {
        payloads = rtpjpeg::packetiseJpeg(jpeg, static_cast<size_t>(length), fields);
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
    if (!payloads)
        return kMissingQuantTables;
    return sendPayloads(session, *payloads, timestamp);
}

int rtpSendWithEndMark(RtpSession* session, const uint8_t* payload, int length, uint32_t timestamp,
                       int marker)
{
    if (session == nullptr || length < 0)
        return kNoPacket;
    mblk_t* packet = rtp_session_create_packet(session, kRtpHeaderSize, payload, static_cast<size_t>(length));
    if (packet == nullptr)
        return kNoPacket;
    if (marker != 0)
        rtp_set_markbit(packet, 1);
    return rtp_session_sendm_with_ts(session, packet, timestamp);
}

int rtpSend(RtpSession* session, const uint8_t* payload, int length, uint32_t timestamp)
{
    if (session == nullptr || length < 0)
        return kNotSent;
    return rtp_session_send_with_ts(session, payload, length, timestamp);
}

int sendYUVFrameInJpegFormat(_PelmRtpSession* session, const uint8_t* rawFrame, int rawLength)
{
    return sendRawFrame(session, rawFrame, rawLength, kDeclaredWidth, kDeclaredHeight, sendDeclared1024x768);
}

int sendYUVFrameInJPEGFormatWithSize(_PelmRtpSession* session, const uint8_t* rawFrame, int rawLength,
                                     int width, int height)
{
    return sendRawFrame(session, rawFrame, rawLength, width, height, sendJpegFrameWithSize);
}
