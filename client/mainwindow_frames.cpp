// The main window's frame senders: each frame the device asks for is made
// from the share source and sent over RTP.
#include "capture.h"
#include "clientstate.h"
#include "flowhold.h"
#include "framepath.h"
#include "mainwindow.h"
#include "sharectl.h"
#include "ui_mainwindow.h"

#include <PelmRtp.h>

namespace {

constexpr int rtpFrameRate = 5;

QByteArray sessionLocalAddress; // of the RTP session of this login

} // namespace

void MainWindow::SendFirtSharedImg()
{
    if (!firstFrameRequested || flowPaused())
        return;
    // A new share starts from a fresh grab.
    forgetDesktopFrame();
    if (captureAndSendFrame() == 0)
        on_BtnStop_clicked();
    ctrlSendFrameSent(strSessionID.toUtf8().constData(), 1);
    firstFrameRequested = false;
}

void MainWindow::SendSharedImg()
{
    if (!nextFrameRequested || flowPaused())
        return;
    const int result = captureAndSendFrame();
    ++frameTick;
    if (result == 0) {
        ctrlSendStop(strSessionID.toUtf8().constData(), 1);
        ui->BtnShare->setEnabled(true);
        restoreSourceControls();
    }
    nextFrameRequested = false;
    ctrlSendFrameSent(strSessionID.toUtf8().constData(), 1);

    const int dots = frameTick % 6;
    ui->labelShareStatus->setText("<font color='#F2F2F2'>Sharing " + QString(dots, '.') + "</font>");
    if (dots == 5)
        frameTick = 5;
}

int MainWindow::captureAndSendFrame()
{
    switch (captureFrame()) {
    case FrameCapture::NoSource:
        return 0;
    case FrameCapture::SourceClosed:
        return 1;
    case FrameCapture::Made:
        break;
    }
    // The address only matters when the session opens; it is looked up then.
    if (!rtpSession)
        sessionLocalAddress = localAddressToward(deviceIp);
    if (!sessionLocalAddress.isEmpty() && !deviceIp.isEmpty())
        sendFrameRtp(sessionLocalAddress, deviceIp.toUtf8(), rtpPort, rtpPort);
    return 1;
}

void MainWindow::sendFrameRtp(const QByteArray& localAddress, const QByteArray& remoteAddress, int localPort,
                              int remotePort)
{
    if (!rtpSession) {
        initRtp();
        rtpSession = initSession(localAddress.constData(), localPort, remoteAddress.constData(), remotePort,
                                 rtpFrameRate, ctrlSessionKey(strSessionID.toUtf8().constData()));
    }
    const QByteArray jpeg = lastFrameJpeg();
    sendJpegFrame(rtpSession, reinterpret_cast<const std::uint8_t*>(jpeg.constData()), int(jpeg.size()));
}
