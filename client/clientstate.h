#pragma once

// Process-wide client state shared by the main window's modules and the
// control-channel callbacks. The atomic flags are the only state the control
// channel's receive thread writes; everything else belongs to the GUI thread.

#include <QString>

#include <atomic>

class QTimer;
struct _PelmRtpSession;

extern QString deviceIp;
extern QString hostName;
extern QString strSessionID;
extern bool isKrdFamily;
extern QTimer* keepAliveTimer;
extern int keepAliveMisses;
extern bool loggedInUi;
extern bool loginBusy;
extern int progressValue;
extern std::atomic<bool> channelUp;
extern std::atomic<bool> enableStopPending;
extern std::atomic<bool> enableSharePending;
extern std::atomic<bool> firstFrameRequested;
extern std::atomic<bool> nextFrameRequested;
extern std::atomic<bool> sharingStopped;
extern std::atomic<bool> b_triggerBtnStop;
extern std::atomic<bool> shareAccepted;
extern std::atomic<bool> shareRejected;
extern std::atomic<bool> channelLost;
extern int shareAppMode;
extern int frameTick;
extern _PelmRtpSession* rtpSession;

// The login attempt: the result code of the deciding reply, whether a
// request is still out, and whether the login is done.
extern QString loginResultCode;
extern bool b_finish_ret;
extern bool loginDone;
void clearLoginResultCode();

// Forgets what the device answered on the control channel (connect, share)
// and that the channel was lost: such an answer belongs to the login that
// asked for it.
void clearChannelAnswers();
