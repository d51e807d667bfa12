// The main window's share end: Stop, a stop the device asks for or a lost
// control channel, and the channel's close when the login ends.
#include "debuglog.h"

#include "clientstate.h"
#include "flowhold.h"
#include "mainwindow.h"
#include "sharectl.h"
#include "timings.h"
#include "ui_mainwindow.h"

#include <QDebug>
#include <QTimer>

namespace {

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

} // namespace

void MainWindow::on_BtnStop_clicked()
{
    stopFrameTimers(timerFirstImg, timerSharedImg);
    sharingStopped = true;
    ctrlSendStop(strSessionID.toUtf8().constData(), 1);
    holdFlow(clientTimings.stopPauseMs);
    restoreSourceControls();
    ui->labelShareStatus->hide();
}

// A lost control channel ends the share as a stop asked for by the device
// does; the next Share sets the channel up afresh.
void MainWindow::triggerBtnStop()
{
    if (flowPaused())
        return;
    const bool lost = channelLost.exchange(false);
    if (lost) {
        channelConnected = false;
        channelUp = false;
    }
    if (b_triggerBtnStop || lost) {
        stopFrameTimers(timerFirstImg, timerSharedImg);
        sharingStopped = true;
        holdFlow(clientTimings.peerStopSharePauseMs);
        ui->BtnShare->setEnabled(true);
        holdFlow(clientTimings.peerStopControlsPauseMs);
        restoreSourceControls();
        ui->labelShareStatus->hide();
    }
    b_triggerBtnStop = false;
}

void MainWindow::closeControlChannel()
{
    if (channelUp) {
        qCDebug(lcDeskshare) << "Send DISCONNECT!!!!!!!!";
        ctrlDisconnect(strSessionID.toUtf8().constData(), 1);
    } else {
        // A connect that the device refused or never answered holds a socket too.
        ctrlClose();
    }
    channelConnected = false;
    clearChannelAnswers();
    firstFrameRequested = false;
    nextFrameRequested = false;
    b_triggerBtnStop = false;
}
