#pragma once

// The share's frames as the main window sends them: the share source, and
// what the last frames were, for the tests and the benchmark.

#include <QByteArray>
#include <QSize>
#include <QString>

class QPixmap;

// The title of the application window chosen as share source.
extern QString appWindowTitle;

// How many desktop frames were sent again as they were, the desktop being
// unchanged since their grab.
int reusedDesktopFrames();
// The JPEG of the last frame.
QByteArray lastFrameJpeg();

// The next desktop frame is grabbed afresh, even when the desktop has not changed.
void forgetDesktopFrame();

enum class FrameCapture
{
    Made,        // the JPEG of the last frame is the share source's
    NoSource,    // no window to share: the share is to stop
    SourceClosed // the window went; the stop flag, with a notice, ends the share
};
// Makes the frame of the share source: the desktop, or the window titled
// appWindowTitle (shareAppMode).
FrameCapture captureFrame();

// Looks up the window titled appWindowTitle for the share, and puts a
// picture of it into `probe`.
void probeAppWindow(QPixmap& probe);

// Grabs the desktop and gives the size its frames are scaled to, with the
// debug lines of the channel set-up.
QSize connectFrameSize();
