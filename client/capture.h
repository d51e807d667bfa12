#pragma once

// The share's frames as the main window sends them: the share source, and
// what the last frames were, for the tests and the benchmark.

#include <QByteArray>
#include <QSize>
#include <QString>

// The title of the application window chosen as share source.
extern QString appWindowTitle;

// How many desktop frames were sent again as they were, the desktop being
// unchanged since their grab.
int reusedDesktopFrames();
// The JPEG of the last frame.
QByteArray lastFrameJpeg();

// Grabs the desktop and gives the size its frames are scaled to, with the
// debug lines of the channel set-up.
QSize connectFrameSize();
