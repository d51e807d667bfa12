#pragma once

// Holds the share flow for a while. The window goes on repainting and
// answering the window manager meanwhile; user input waits for the end, and
// so do the slots that poll the control channel's flags (flowPaused), which
// would otherwise re-enter the flow.
void holdFlow(int milliseconds);
bool flowPaused();
