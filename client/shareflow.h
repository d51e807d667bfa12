#pragma once

// Helpers of the share flow that the frame senders use as well.

namespace Ui {
class MainWindow;
}

// After a share has stopped: Stop off, the share source selectable again.
void restoreSourceControls(Ui::MainWindow* ui);

// Holds the share flow for a while. The window goes on repainting and
// answering the window manager meanwhile; user input waits for the end, and
// so do the slots that poll the control channel's flags (flowPaused), which
// would otherwise re-enter the flow.
void holdFlow(int milliseconds);
bool flowPaused();

// Forgets what the device answered on the control channel (connect, share)
// and that the channel was lost: such an answer belongs to the login that
// asked for it.
void clearChannelAnswers();
