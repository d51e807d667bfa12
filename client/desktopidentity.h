#pragma once

// How the desktop knows the program: by its menu entry (the installed
// deskshare.desktop) and the mark of that entry's icons, so that task bars
// and docks show its window with the menu's name and picture.

#include <QIcon>

// The theme icons that the menu shows, built into the program, at each of
// their sizes from 16 x 16 to 256 x 256.
QIcon applicationIcon();

// Names the menu entry for the desktop; before the first window is shown.
void nameDesktopEntry();
