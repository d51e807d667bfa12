#pragma once

// Holds the share flow for a while. The window goes on repainting and
// answering the window manager meanwhile; a request to close it is answered
// at the end. The user's mouse, keys and touches of the meantime are dropped,
// but for those meant for a modal box, and a button pressed before the hold
// is let up without a click. Once a hold has lasted a while, the pointer
// shows that the program is busy. The slots that poll the control channel's
// flags (flowPaused) wait for the end, since they would otherwise re-enter
// the flow.
void holdFlow(int milliseconds);
bool flowPaused();
