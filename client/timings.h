#pragma once

// The client's protocol intervals in one place. The program never changes
// them; only test code shortens them, so that the long waits of the device
// protocol run in a fraction of a second.
struct ClientTimings
{
    int loginTimeoutMs = 30000;
    int keepAliveIntervalMs = 120000;
    int replyTimeoutMs = 60000;         // a device request not finished by then is given up
    int shareWaitPauseMs = 200;         // each of the 74 pauses of a share start's accept waits
    int shareStartedPauseMs = 200;      // share accepted, before the share source is read
    int stopPauseMs = 850;              // stop sent, before the controls change
    int peerStopSharePauseMs = 850;     // stop asked for by the device, until Share comes back
    int peerStopControlsPauseMs = 1500; // and from then until the other controls change
};

inline ClientTimings clientTimings;
