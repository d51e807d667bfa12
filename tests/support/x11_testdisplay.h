#pragma once

// Makes real X11 windows for the tests, on a connection of the test's own,
// the way applications and window managers set them up.

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TestWindow
{
    int x = 0;
    int y = 0;
    int width = 120;
    int height = 90;
    int border = 0;
    std::string title;      // _NET_WM_NAME (UTF-8); none when empty
    std::string latin1Name; // WM_NAME as STRING; none when empty
    std::string wmClass;    // instance and class; none when empty
    xcb_window_t transientFor = XCB_WINDOW_NONE;
    std::string type;                // a _NET_WM_WINDOW_TYPE_* atom name; none when empty
    std::vector<std::string> states; // _NET_WM_STATE_* atom names
    bool mapped = true;
    bool overrideRedirect = false;
    std::uint32_t background = 0x000000;   // 0xRRGGBB
    xcb_window_t parent = XCB_WINDOW_NONE; // the root when none
};

// What the pointer looks like on the screen: size, hot spot and ARGB pixels.
struct CursorImage
{
    int width = 0;
    int height = 0;
    int xhot = 0;
    int yhot = 0;
    std::vector<std::uint32_t> pixels;

    bool operator==(const CursorImage& other) const
    {
        return width == other.width && height == other.height && xhot == other.xhot && yhot == other.yhot &&
               pixels == other.pixels;
    }
    bool operator!=(const CursorImage& other) const { return !(*this == other); }
};

class TestDisplay
{
public:
    TestDisplay();
    ~TestDisplay();
    TestDisplay(const TestDisplay&) = delete;
    TestDisplay& operator=(const TestDisplay&) = delete;

    bool isOpen() const;
    xcb_connection_t* connection() const { return conn; }
    xcb_window_t root() const { return screen->root; }

    xcb_window_t create(const TestWindow& desc);
    void destroy(xcb_window_t window);
    void raise(xcb_window_t window);
    void setBackground(xcb_window_t window, std::uint32_t rgb);
    void fillRoot(int x, int y, int width, int height, std::uint32_t rgb);
    void setWindowProperty(xcb_window_t window, const std::string& property,
                           const std::vector<xcb_window_t>& values);
    void setCardinals(xcb_window_t window, const std::string& property,
                      const std::vector<std::uint32_t>& values);
    void removeProperty(xcb_window_t window, const std::string& property);
    bool isViewable(xcb_window_t window);
    // The 32-bit values of a property; empty when the window has none.
    std::vector<std::uint32_t> property32(xcb_window_t window, const std::string& property);
    // Makes the root announce a window manager, as EWMH ones do; returns its check window.
    xcb_window_t announceWindowManager();

    // The pointer's image as the server shows it now; empty when XFixes cannot tell.
    std::optional<CursorImage> cursorImage();

    xcb_atom_t atom(const std::string& name);
    // Waits until the server has done everything asked so far.
    void sync();

private:
    xcb_connection_t* conn = nullptr;
    xcb_screen_t* screen = nullptr;
};

// The pixel at (x, y) of a BGRA buffer as 0xRRGGBB.
std::uint32_t rgbAt(const std::uint8_t* pixels, int stride, int x, int y);
