/*
 * Defines the client's shared globals, each starting false, zero, empty or null, so a process
 * begins with no login, channel or share under way.
 */
#include "clientstate.h"

QString deviceIp;
QString hostName;
QString strSessionID;
bool isKrdFamily = false;
QTimer* keepAliveTimer = nullptr;
int keepAliveMisses = 0;
bool loggedInUi = false;
bool loginBusy = false;
int progressValue = 0;
std::atomic<bool> channelUp{false};
std::atomic<bool> enableStopPending{false};
std::atomic<bool> enableSharePending{false};
std::atomic<bool> firstFrameRequested{false};
std::atomic<bool> nextFrameRequested{false};
std::atomic<bool> sharingStopped{false};
std::atomic<bool> b_triggerBtnStop{false};
std::atomic<bool> shareAccepted{false};
std::atomic<bool> shareRejected{false};
std::atomic<bool> channelLost{false};
int shareAppMode = 0;
int frameTick = 0;
_PelmRtpSession* rtpSession = nullptr;
QString loginResultCode;
bool b_finish_ret = false;
bool loginDone = false;

void clearLoginResultCode()
{
    loginResultCode.clear();
}

// These are four separate atomic stores, so the receive thread may briefly see some flags cleared
// and others not yet.
void clearChannelAnswers()
{
    channelUp = false;
    shareAccepted = false;
    shareRejected = false;
    channelLost = false;
}
