#pragma once

// How the desktop knows the program. On X11 task bars and docks match its
// window to the menu entry (the installed deskshare.desktop) by the window's
// WM_CLASS, which Qt takes from the program's file name and the entry names
// as StartupWMClass; Qt 6.4 writes the desktop file name nowhere on X11. The
// window carries the entry's icons itself, so that it shows the same picture.

#include <QIcon>

// The theme icons that the menu shows, built into the program, at each of
// their sizes from 16 x 16 to 256 x 256.
QIcon applicationIcon();
