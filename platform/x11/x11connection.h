#pragma once

// One connection to the X display with the EWMH atoms interned. Private to the
// platform layer.

#include "platform/windowsystem.h"

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <cstdlib>
#include <memory>

namespace platform {

// Frees an xcb reply when it goes out of scope.
struct FreeDeleter
{
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

class X11Connection
{
public:
    X11Connection();
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    bool isOpen() const;
    xcb_connection_t* xcb() const { return conn; }
    xcb_screen_t* screen() const { return scr; }
    xcb_window_t root() const { return scr ? scr->root : xcb_window_t(XCB_WINDOW_NONE); }
    int screenIndex() const { return screenNumber; }
    xcb_ewmh_connection_t* ewmh() { return &atoms; }

private:
    xcb_connection_t* conn = nullptr;
    xcb_screen_t* scr = nullptr;
    int screenNumber = 0;
    xcb_ewmh_connection_t atoms{};
    bool atomsReady = false;
};

// The connection of the free functions; opened again when the old one broke.
// Null without a display.
X11Connection* sharedConnection();

// The root window's current size (it follows screen changes, unlike the
// connection set-up data).
Size rootSize(X11Connection& c);

std::optional<Rect> frameRect(X11Connection& c, xcb_window_t window);

// True when the window exists and it and its ancestors are mapped.
bool isViewable(X11Connection& c, xcb_window_t window);

} // namespace platform
