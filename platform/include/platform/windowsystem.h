#pragma once

// The desktop and its top-level windows, and pixel grabs of them, over the
// platform's window system (X11). Callers never see the window system's own
// headers: windows are plain integer handles.
//
// The free functions share one connection to the display named by DISPLAY and
// are meant for one thread (the GUI thread). A ScreenGrabber has a connection
// of its own and may live on any one thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// A top-level window; 0 is no window.
using WindowHandle = std::uint32_t;

// Extended style bits, with the values Win32 gives them, that describe what
// kind of window a top-level window is (see WindowFacts::exStyle).
namespace exstyle {
constexpr std::uint32_t dlgModalFrame = 0x1;
constexpr std::uint32_t topmost = 0x8;
constexpr std::uint32_t toolWindow = 0x80;
constexpr std::uint32_t windowEdge = 0x100;
constexpr std::uint32_t appWindow = 0x40000;
} // namespace exstyle

struct Size
{
    int width = 0;
    int height = 0;
};

// A rectangle on the desktop; right and bottom lie just outside it.
struct Rect
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

// What the window system tells about one top-level window.
struct WindowFacts
{
    WindowHandle window = 0;
    bool visible = false;   // mapped and all its ancestors mapped
    WindowHandle owner = 0; // the window it is transient for, or 0
    std::string title;      // UTF-8; empty when it has none
    std::string className;  // the class part of WM_CLASS
    // Derived from the window's type and state: exactly exstyle::toolWindow
    // for utility, dock, toolbar, menu, splash, notification and other
    // auxiliary windows (and for windows kept out of the task bar or out of
    // the window manager's hands); windowEdge, with topmost or dlgModalFrame
    // added as they apply, for application windows.
    std::uint32_t exStyle = 0;
};

// Whether the display that DISPLAY names can be reached now: a connection to
// it opens and finds its screen. It is closed again before this returns.
bool displayReachable();

// The whole virtual desktop (all monitors); 0 x 0 without a display.
Size desktopSize();

// The desktop (root) window; 0 without a display.
WindowHandle desktopWindow();
bool isDesktopWindow(WindowHandle window);

// Every top-level window, topmost first: the window manager's client list
// when one runs and keeps it (newest first when it keeps only the list in
// mapping order), else the desktop window's children. Windows that vanish
// while they are read are left out.
std::vector<WindowFacts> topLevelWindows();

// The first top-level window (in the order above) whose title equals the
// UTF-8 text exactly; 0 when none has it.
WindowHandle findWindowByTitle(const std::string& title);

// The class part of the window's WM_CLASS; empty when it cannot be read.
std::string windowClassName(WindowHandle window);

// The window's rectangle on the desktop with its window-manager frame;
// nothing when the window no longer exists.
std::optional<Rect> windowRect(WindowHandle window);

// A grab's pixels: 4 bytes per pixel in the order blue, green, red, alpha
// (see AlphaByte), rows `stride` bytes apart. With opaque alpha it equals
// QImage::Format_RGB32 on a little-endian machine. Null (no pixels) when the
// grab failed.
struct PixelView
{
    const std::uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;

    bool isNull() const { return pixels == nullptr; }
};

// What a grabber leaves in the fourth byte of each pixel.
enum class AlphaByte
{
    Opaque,  // 0xFF, as QImage::Format_RGB32 requires
    AsServed // whatever the display server sent (often 0): for readers that
             // ignore the byte, this saves a pass over every pixel
};

// Grabs the desktop's pixels into one buffer that lives as long as the
// grabber: shared memory with the display server when it offers MIT-SHM
// (created once, resized only when the desktop grows), else a buffer filled
// from an ordinary image request. A view stays valid until the next grab or
// the grabber's end. Through shared memory, a grab of the whole desktop right
// after another one fetches again only the rows drawn on since (as the
// display server's damage reports tell).
class ScreenGrabber
{
public:
    explicit ScreenGrabber(AlphaByte alpha = AlphaByte::Opaque);
    ~ScreenGrabber();
    ScreenGrabber(const ScreenGrabber&) = delete;
    ScreenGrabber& operator=(const ScreenGrabber&) = delete;

    // False without a display or when its pixel format is not 32-bit true
    // colour; every grab is then null.
    bool isValid() const;
    bool usesSharedMemory() const;

    // The whole desktop.
    PixelView grabDesktop();
    // True only when the desktop certainly still shows what the last grab
    // took: that grab was a whole-desktop one through shared memory, the
    // display server reported no drawing on the desktop since it began, and
    // the desktop's size is the same. False whenever that is not known.
    bool desktopUnchangedSinceGrab();
    // The rows (full width) in which the last grab's view may differ from
    // the grab of the whole desktop before it: fewer than all only when both
    // were whole-desktop grabs, one right after the other, and the desktop
    // kept its size.
    Rect rowsRenewedByLastGrab() const;
    // The part of the rectangle that lies on the desktop; null when none does.
    PixelView grabRect(const Rect& rect);
    // The window's rectangle with frame, as the desktop shows it (windows in
    // front of it included); null when the window is gone, not visible, or
    // has no area on the desktop.
    PixelView grabWindow(WindowHandle window);

private:
    class Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace platform
