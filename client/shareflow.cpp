/*
 * The main window's share flow: on the first share it connects the control channel, then asks the
 * device to share, waits for its answer and locks the share source controls while sharing, until
 * the user or the device stops it. The channel's callbacks run on its receive thread and only set
 * shared flags. The GUI thread polls those flags in waitForAnswer, between pauses that block it,
 * and triggerBtnStop acts on the device's stop. The frame timers start before the share request
 * goes out and are stopped on a rejection or a stop.
 */
#include "shareflow.h"
#include "debuglog.h"

#include "capture.h"
#include "clientstate.h"
#include "devicesession.h"
#include "mainwindow.h"
#include "sharectl.h"
#include "timings.h"
#include "ui_mainwindow.h"

#include <QDebug>
#include <QPixmap>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace {

constexpr int controlPort = 50000;
constexpr int connectTimeoutSeconds = 3;
// With the default 200 ms pause, a wait tests its condition 75 times over about 14.8 s before
// giving up.
constexpr int acceptWaitPauses = 74;
const std::uint8_t jpegPayloadType[] = {26};

// Blocks the GUI thread: no event is handled meanwhile.
void pause(int milliseconds)
{
    QThread::msleep(static_cast<unsigned long>(milliseconds));
}

// Tests `answered` at once and after each pause; false when it never held.
template <typename Answered> bool waitForAnswer(Answered answered)
{
    // The last test comes when pauses reaches 74, and no pause follows it.
    for (int pauses = 0;; ++pauses) {
        if (answered())
            return true;
        if (pauses == acceptWaitPauses)
            return false;
        pause(clientTimings.shareWaitPauseMs);
    }
}

void showWarning(const QString& text)
{
    showMessage(nullptr, "Warning", text);
}

void stopFrameTimers(QTimer* firstFrame, QTimer* nextFrame)
{
    if (firstFrame->isActive()) {
        firstFrame->stop();
        qCDebug(lcDeskshare) << "stop timer";
    }
    if (nextFrame->isActive()) {
        nextFrame->stop();
        qCDebug(lcDeskshare) << "stop timerC";
    }
}

// The control channel's callbacks, on its receive thread: they only set flags.

int onCtrlNotify(int code, const void* data, int)
{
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
    case NETWORK_FAIL:
        std::fputs("Notification Event : NETWORK_FAIL", stdout);
        std::fflush(stdout);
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
        firstFrameRequested = true;
        sharingStopped = false;
        enableStopPending = true;
        break;
    case REQUESTBYPEER_STOP:
        qCDebug(lcDeskshare) << "REQUESTBYPEER_STOP";
        sharingStopped = true;
        qCDebug(lcDeskshare) << "b_triggerBtnStop setting TRUE 333";
        b_triggerBtnStop = true;
        enableSharePending = false;
        break;
    case REQUESTBYPEER_FRAME:
        // Once the sharing has stopped, a late frame request from the device is dropped.
        if (!sharingStopped)
            nextFrameRequested = true;
        break;
    default:
        break;
    }
    return 0;
}

} // namespace

void restoreSourceControls(Ui::MainWindow* ui)
{
    ui->BtnStop->setEnabled(false);
    ui->QRadioBtnApp->setEnabled(true);
    ui->QRadioBtnDesktop->setEnabled(true);
    if (ui->QRadioBtnApp->isChecked())
        ui->BtnSelectApp->setEnabled(true);
}

void MainWindow::on_BtnShare_clicked()
{
    // channelConnected stays true after the first accept, so later shares skip the connect and its
    // wait.
    if (!channelConnected) {
        establishConnect();
        qCDebug(lcDeskshare) << "Share --- establishConnect";
        qCDebug(lcDeskshare).nospace() << "Start count_for_estConnect = " << 0;
        if (waitForAnswer([] { return channelUp.load(); })) {
            channelConnected = true;
        } else {
            showWarning("No response");
            on_BtnLogout_clicked();
            return;
        }
    }

    // Both frame requests are cleared before the timers start and the share request is sent.
    firstFrameRequested = false;
    nextFrameRequested = false;
    timerFirstImg->start(1);
    timerSharedImg->start(1);
    ctrlSendShare(strSessionID.toUtf8().constData(), 1);

    // On a rejection the predicate itself stops the timers, warns and clears the flag, then
    // returns true to end the wait. shareAccepted stays false, so the method returns at the test
    // further down.
    const bool answered = waitForAnswer([this] {
        if (shareRejected) {
            timerFirstImg->stop();
            timerSharedImg->stop();
            showWarning("Rejected by remote side");
            shareRejected = false;
            return true;
        }
        return shareAccepted.load();
    });
    if (!answered) {
        showWarning("No response");
        on_BtnLogout_clicked();
    }
    // Both a rejection and a time-out normally leave this false, and the controls stay as they
    // were.
    if (!shareAccepted)
        return;

    ui->BtnShare->setEnabled(false);
    ui->QRadioBtnApp->setEnabled(false);
    ui->QRadioBtnDesktop->setEnabled(false);
    pause(clientTimings.shareStartedPauseMs);
    if (ui->QRadioBtnApp->isChecked())
        ui->BtnSelectApp->setEnabled(false);
    if (ui->QRadioBtnDesktop->isChecked())
        shareAppMode = 0;
    if (ui->QRadioBtnApp->isChecked()) {
        shareAppMode = 1;
        // The pixmap exists only while probeAppWindow runs, and the pointer is null again
        // afterwards.
        probePixmap = new QPixmap;
        probeAppWindow();
        delete probePixmap;
        probePixmap = nullptr;
    }
    // Cleared so that the next share waits for a fresh accept.
    shareAccepted = false;
    ui->labelShareStatus->show();
    frameTick = 0;
    ui->labelShareStatus->setText("<font color='#F2F2F2'>Sharing</font>");
}

void MainWindow::establishConnect()
{
    // The callbacks are registered and the channel started before the connect, so that
    // CONNECT_ACCEPT reaches onCtrlNotify.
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
    // Width and height are cut to 16 bits, so a width of 70000 would go out as 4464.
    descriptor.frameWidth = std::uint16_t(frame.width());
    descriptor.frameHeight = std::uint16_t(frame.height());
    descriptor.tag6 = 0;
    descriptor.tag7 = 0;
    descriptor.peerVersion = 1;
    ctrlConnect(deviceIp.toUtf8().constData(), controlPort, &descriptor, strSessionID.toUtf8().constData(), 1,
                connectTimeoutSeconds);
}

void MainWindow::on_BtnStop_clicked()
{
    stopFrameTimers(timerFirstImg, timerSharedImg);
    // Set before the stop is sent, so that frame requests arriving meanwhile are ignored.
    sharingStopped = true;
    ctrlSendStop(strSessionID.toUtf8().constData(), 1);
    pause(clientTimings.stopPauseMs);
    restoreSourceControls(ui);
    ui->labelShareStatus->hide();
}

void MainWindow::triggerBtnStop()
{
    if (b_triggerBtnStop) {
        stopFrameTimers(timerFirstImg, timerSharedImg);
        sharingStopped = true;
        // With the default timings the GUI thread is blocked for 850 ms plus 1500 ms, 2350 ms in
        // all.
        pause(clientTimings.peerStopSharePauseMs);
        ui->BtnShare->setEnabled(true);
        pause(clientTimings.peerStopControlsPauseMs);
        restoreSourceControls(ui);
        ui->labelShareStatus->hide();
    }
    // The flag is cleared on every call, so one stop from the device is acted on only once.
    b_triggerBtnStop = false;
}
