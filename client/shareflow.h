#pragma once

// Helpers of the share flow that the frame senders use as well.

namespace Ui {
class MainWindow;
}

// After a share has stopped: Stop off, the share source selectable again.
void restoreSourceControls(Ui::MainWindow* ui);
