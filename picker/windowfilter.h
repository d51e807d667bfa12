#pragma once

// Which top-level windows the application picker offers: a rule over the
// facts that the window system gives about each window.

#include <platform/windowsystem.h>

// Titles longer than this are listed cut to it (UTF-16 units).
constexpr int longestListedTitle = 999;

// True for a visible, unowned window with a title that is neither a bare
// tool window, a bare app window, nor of the classes "MS-SDIa"/"MS-SDIb".
bool isListedWindow(const platform::WindowFacts& window);
