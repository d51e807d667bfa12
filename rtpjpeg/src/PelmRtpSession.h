// The session record behind the opaque handle of PelmRtp.h; private to the library (and its tests).
#pragma once

#include <cstdint>

struct _RtpSession;

struct _PelmRtpSession
{
    _RtpSession* ortpSession = nullptr;
    // Given to every packet of every frame; nothing advances it.
    uint32_t rtpTimestamp = 0;
    // Kept for callers; the sender does not pace by it.
    uint16_t framesPerSecond = 0;
};
