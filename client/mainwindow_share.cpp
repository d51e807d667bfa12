// The main window's share start: the choice of the share source, the control
// channel's set-up and the device's answer to the share.
#include "debuglog.h"

#include "capture.h"
#include "clientstate.h"
#include "dlgtasklist.h"
#include "flowhold.h"
#include "mainwindow.h"
#include "messages.h"
#include "sharectl.h"
#include "skin.h"
#include "timings.h"
#include "ui_mainwindow.h"

#include <QDebug>
#include <QPixmap>
#include <QTimer>

#include <cstdio>

namespace {

constexpr int controlPort = 50000;
constexpr int connectTimeoutSeconds = 3;
// Because the answer is checked once before any pause, a wait makes up to 75 checks with up to 74
// pauses between them.
constexpr int acceptWaitPauses = 74;
// The one-byte payload type list of the connect descriptor; establishConnect takes its length with
// sizeof.
const std::uint8_t jpegPayloadType[] = {26};

enum class WaitEnd
{
    Answered,
    NoAnswer,
    LoginEnded // a logout ran during a pause (the keep-alive's, the firmware check's)
};

// Tests `answered` at once and after each pause.
template <typename Answered, typename LoginRunning>
WaitEnd waitForAnswer(Answered answered, LoginRunning loginRunning)
{
    // The login is tested before the answer, so a logout during the last pause ends the wait as
    // LoginEnded even if an answer came meanwhile. The answer is tested before the limit, so an
    // answer found on the final check still counts.
    for (int pauses = 0;; ++pauses) {
        if (!loginRunning())
            return WaitEnd::LoginEnded;
        if (answered())
            return WaitEnd::Answered;
        if (pauses == acceptWaitPauses)
            return WaitEnd::NoAnswer;
        // Other work runs during this pause, which is how a logout or a callback's flag can change
        // between two checks.
        holdFlow(clientTimings.shareWaitPauseMs);
    }
}

// The control channel's callbacks, on its receive thread: they only set flags.

int onCtrlNotify(int code, const void* data, int)
{
    // Each case only sets atomic flags, which the waits of on_BtnShare_clicked and triggerBtnStop
    // read on the GUI thread.
    qCDebug(lcDeskshare, "!!!!!!!!!!!!!! Event ID: %d \n", code);
    switch (code) {
    case CONNECT_ACCEPT:
        channelUp = true;
        break;
    case SHARE_ACCEPT:
        qCDebug(lcDeskshare) << "SHARE_ACCEPT";
        shareAccepted = true;
        break;
    case SHARE_REJECT:
        qCDebug(lcDeskshare) << "SHARE_REJECT";
        if (data) {
            const auto* detail = static_cast<const std::int8_t*>(data);
            qCDebug(lcDeskshare, "%d %d %d %d\n", detail[0], detail[1], detail[2], detail[3]);
        }
        shareRejected = true;
        break;
    case STOP_ACCEPT:
        enableSharePending = true;
        qCDebug(lcDeskshare) << "STOP_ACCEPT";
        break;
    // NETWORK_FAIL and PEER_DISCONNECT both mark the channel lost; triggerBtnStop consumes the
    // flag and ends the share.
    case NETWORK_FAIL:
        std::fputs("Notification Event : NETWORK_FAIL", stdout);
        std::fflush(stdout);
        channelLost = true;
        break;
    case PEER_DISCONNECT:
        channelLost = true;
        break;
    default:
        break;
    }
    return 0;
}

int onCtrlRequest(int code, const void*, int)
{
    qCDebug(lcDeskshare).nospace() << "request eventID = " << code;
    switch (code) {
    case REQUESTBYPEER_SHARE:
        qCDebug(lcDeskshare) << "Request Share";
        // A share request arms the first frame, lifts an earlier stop and asks for Stop to be
        // offered.
        firstFrameRequested = true;
        sharingStopped = false;
        enableStopPending = true;
        break;
    case REQUESTBYPEER_STOP:
        qCDebug(lcDeskshare) << "REQUESTBYPEER_STOP";
        // Set before the trigger, so frame requests that follow are dropped until the next share
        // request.
        sharingStopped = true;
        qCDebug(lcDeskshare) << "b_triggerBtnStop setting TRUE 333";
        b_triggerBtnStop = true;
        enableSharePending = false;
        break;
    case REQUESTBYPEER_FRAME:
        if (!sharingStopped)
            nextFrameRequested = true;
        break;
    default:
        break;
    }
    return 0;
}

} // namespace

// Connects the control channel when none is up, then sends the share request and waits for the
// device's accept or reject. Only an accept, with the login still running after the settle pause,
// disables the source controls and marks the share as running.
void MainWindow::on_BtnShare_clicked()
{
    // Reads the member on each call, so the waits notice a logout that runs during one of their
    // pauses.
    const auto loginRunning = [this] { return this->loginRunning; };
    // channelConnected is cleared by closeControlChannel and by triggerBtnStop on a lost channel,
    // which makes the next Share connect again.
    if (!channelConnected) {
        establishConnect();
        qCDebug(lcDeskshare) << "Share --- establishConnect";
        qCDebug(lcDeskshare).nospace() << "Start count_for_estConnect = " << 0;
        switch (waitForAnswer([] { return channelUp.load(); }, loginRunning)) {
        case WaitEnd::Answered:
            channelConnected = true;
            break;
        case WaitEnd::NoAnswer:
            showWarning("No response");
            on_BtnLogout_clicked();
            return;
        case WaitEnd::LoginEnded:
            return;
        }
    }

    // Frame requests left from an earlier share must not feed frames before this one is accepted.
    firstFrameRequested = false;
    nextFrameRequested = false;
    // Answers that came too late for an earlier share decide nothing here;
    // nor does a late stop accept, which would offer Share during this one.
    shareAccepted = false;
    shareRejected = false;
    enableSharePending = false;
    // The frame timers run from before the request is sent; a rejection stops them again.
    timerFirstImg->start(1);
    timerSharedImg->start(1);
    ctrlSendShare(strSessionID.toUtf8().constData(), 1);

    const WaitEnd answer = waitForAnswer(
        [this] {
            // The rejection is consumed here and ends the wait as Answered; since shareAccepted
            // stays false, the check after the wait returns.
            if (shareRejected) {
                timerFirstImg->stop();
                timerSharedImg->stop();
                showWarning("Rejected by remote side");
                shareRejected = false;
                return true;
            }
            return shareAccepted.load();
        },
        loginRunning);
    // What comes now belongs to the ended login.
    if (answer == WaitEnd::LoginEnded)
        return;
    // After this logout shareAccepted is still false, so the check below returns.
    if (answer == WaitEnd::NoAnswer) {
        showWarning("No response");
        on_BtnLogout_clicked();
    }
    if (!shareAccepted)
        return;

    ui->BtnShare->setEnabled(false);
    ui->QRadioBtnApp->setEnabled(false);
    ui->QRadioBtnDesktop->setEnabled(false);
    // Events run during this pause, so a logout may end the login; nothing more is set up then.
    holdFlow(clientTimings.shareStartedPauseMs);
    if (!loginRunning())
        return;
    if (ui->QRadioBtnApp->isChecked())
        ui->BtnSelectApp->setEnabled(false);
    // shareAppMode is 0 for the desktop and 1 for an application window.
    if (ui->QRadioBtnDesktop->isChecked())
        shareAppMode = 0;
    if (ui->QRadioBtnApp->isChecked()) {
        shareAppMode = 1;
        // probePixmap is set only for the duration of the probe and is null again afterwards.
        probePixmap = new QPixmap;
        probeAppWindow(*probePixmap);
        delete probePixmap;
        probePixmap = nullptr;
    }
    shareAccepted = false;
    ui->labelShareStatus->show();
    frameTick = 0;
    ui->labelShareStatus->setText("<font color='#F2F2F2'>Sharing</font>");
}

void MainWindow::establishConnect()
{
    // An accept or a loss of an earlier connection says nothing about this one.
    channelUp = false;
    channelLost = false;
    // The callbacks are set before the connect starts, so a CONNECT_ACCEPT cannot arrive
    // unhandled.
    ctrlSetCallbacks(onCtrlNotify, onCtrlRequest);
    ctrlStart(0);

    const QSize frame = connectFrameSize();
    CtrlParams descriptor{};
    // Five, although six items follow: the count devices are known to expect.
    descriptor.itemCount = 5;
    descriptor.payloadTypeLen = sizeof jpegPayloadType;
    descriptor.payloadTypes = jpegPayloadType;
    descriptor.tag2 = 8000;
    descriptor.frameRate = 5;
    descriptor.frameWidth = std::uint16_t(frame.width());
    descriptor.frameHeight = std::uint16_t(frame.height());
    descriptor.tag6 = 0;
    descriptor.tag7 = 0;
    descriptor.peerVersion = 1;
    // The accept comes back through onCtrlNotify as channelUp; on_BtnShare_clicked waits for it.
    ctrlConnect(deviceIp.toUtf8().constData(), controlPort, &descriptor, strSessionID.toUtf8().constData(), 1,
                connectTimeoutSeconds);
}

void MainWindow::on_BtnSelectApp_clicked()
{
    // taskDialog points at the dialog only while it is open and is null again after it is deleted.
    taskDialog = new dlgTasklist(nullptr);
    taskDialog->setWindowTitle("  ");
    applySkin(taskDialog, dialogSheet, {"edit_profile_bg.png"});
    taskDialog->show();
    if (taskDialog->exec() == QDialog::Accepted) {
        appWindowTitle = taskDialog->getSelectedApp();
        ui->lineEditApp->setText(appWindowTitle);
    }
    delete taskDialog;
    taskDialog = nullptr;
    // Share is offered only when an application is named, which after a cancel is the name chosen
    // earlier.
    ui->BtnShare->setEnabled(!ui->lineEditApp->text().isEmpty());
}
