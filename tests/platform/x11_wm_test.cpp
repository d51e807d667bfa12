// Window facts, lookup and grabs under a real window manager (openbox) that
// frames the windows and keeps the EWMH client lists.

#include "progress.h"
#include "x11_testdisplay.h"

#include <platform/windowsystem.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

using namespace platform;

namespace {

// Readiness of another process, polled; not a timing check.
bool waitUntil(const std::function<bool()>& ready,
               std::chrono::milliseconds limit = std::chrono::milliseconds(progressTimeoutMs))
{
    // The deadline is fixed once, before the first check. A condition that already holds returns
    // true without any sleep. After the deadline passes, the function returns false without
    // checking again.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        // The 10 ms pause keeps the loop from spinning while the other process catches up.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool contains(const std::vector<std::uint32_t>& values, std::uint32_t value)
{
    return std::find(values.begin(), values.end(), value) != values.end();
}

class X11WithWindowManager : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // These are mutable arrays rather than string literals because posix_spawnp takes its
        // argument vector as char* const[].
        char name[] = "openbox";
        char noSession[] = "--sm-disable";
        char* argv[] = {name, noSession, nullptr};
        // On success wm holds the child's pid. On any failure it is reset to 0, so every SetUp
        // skips its test and TearDownTestSuite neither signals nor waits.
        if (posix_spawnp(&wm, "openbox", nullptr, nullptr, argv, environ) != 0) {
            wm = 0;
        }
    }

    static void TearDownTestSuite()
    {
        // Only a spawned window manager is stopped. waitpid reaps it, so no zombie outlives the
        // suite.
        if (wm > 0) {
            kill(wm, SIGTERM);
            waitpid(wm, nullptr, 0);
        }
    }

    void SetUp() override
    {
        // Any failure to spawn is reported as openbox being absent.
        if (wm <= 0) {
            GTEST_SKIP() << "openbox is not installed";
        }
        ASSERT_TRUE(display.isOpen());
        // The check window on the root is the first sign that the window manager has started. It
        // does not yet mean that new windows get framed, which is why the probe follows.
        ASSERT_TRUE(waitUntil(
            [&] { return !display.property32(display.root(), "_NET_SUPPORTING_WM_CHECK").empty(); }));
        ASSERT_TRUE(managesNewWindows());
    }

    // The window manager announces itself before it takes over new windows: a
    // probe window mapped too early stays unmanaged, so it is mapped again
    // until the window manager frames it.
    bool managesNewWindows()
    {
        TestWindow desc;
        desc.title = "Probe";
        const xcb_window_t probe = display.create(desc);
        constexpr int attemptMs = 500;
        // The whole timeout is split into 500 ms rounds, with a remap between rounds. For example,
        // a timeout of 5000 ms would give 10 rounds. A timeout below 500 ms gives no rounds, and
        // the function returns false.
        for (int attempt = 0; attempt < progressTimeoutMs / attemptMs; ++attempt) {
            if (waitUntil([&] { return isManaged(probe); }, std::chrono::milliseconds(attemptMs))) {
                // The probe is destroyed only once it has been framed, so it does not appear in
                // the tests' client lists.
                display.destroy(probe);
                return true;
            }
            // Unmapping and mapping again sends a fresh map request, which the window manager can
            // now intercept and frame. sync makes sure both requests have reached the server
            // before the next round.
            xcb_unmap_window(display.connection(), probe);
            xcb_map_window(display.connection(), probe);
            display.sync();
        }
        return false;
    }

    bool isManaged(xcb_window_t window)
    {
        // Three conditions must all hold: the window is in the root's stacking list, it has a
        // four-value frame-extents property (left, right, top, bottom), and it is viewable.
        return contains(display.property32(display.root(), "_NET_CLIENT_LIST_STACKING"), window) &&
               display.property32(window, "_NET_FRAME_EXTENTS").size() == 4 && display.isViewable(window);
    }

    // Creates a window and waits until the window manager has framed it.
    xcb_window_t createManaged(const std::string& title)
    {
        TestWindow desc;
        desc.title = title;
        desc.width = 200;
        desc.height = 100;
        // This colour is read back at the client's centre by the grab check.
        desc.background = 0x2060C0;
        const xcb_window_t window = display.create(desc);
        // EXPECT rather than ASSERT: a window that never gets framed is recorded as a failure but
        // still returned, so the caller carries on.
        EXPECT_TRUE(waitUntil([&] { return isManaged(window); }));
        return window;
    }

    // The window manager is started once per suite, so it is shared by every test in the suite.
    static pid_t wm;
    TestDisplay display;
};

pid_t X11WithWindowManager::wm = 0;

TEST_F(X11WithWindowManager, ListsTheManagedClientsTopmostFirst)
{
    const xcb_window_t lower = createManaged("Managed lower");
    const xcb_window_t upper = createManaged("Managed upper");

    // The window manager may still restack; compare with a stacking list
    // that stayed the same while the windows were listed.
    std::vector<WindowHandle> listed;
    std::vector<std::uint32_t> stacking;
    // The stacking list is read before and after listing. A match only counts when both reads
    // agree, so a restack in between forces another round.
    const bool matched = waitUntil([&] {
        stacking = display.property32(display.root(), "_NET_CLIENT_LIST_STACKING");
        listed.clear();
        for (const WindowFacts& facts : topLevelWindows()) {
            listed.push_back(facts.window);
        }
        // The EWMH list runs bottom to top, so topLevelWindows, which lists topmost first, is
        // compared with it reversed. std::equal with four iterators also requires equal lengths,
        // so every listed window must be a client and no client may be left out.
        return stacking == display.property32(display.root(), "_NET_CLIENT_LIST_STACKING") &&
               std::equal(listed.begin(), listed.end(), stacking.rbegin(), stacking.rend());
    });
    EXPECT_TRUE(matched) << listed.size() << " listed of " << stacking.size() << " clients";
    EXPECT_TRUE(contains(listed, lower) && contains(listed, upper));
}

TEST_F(X11WithWindowManager, FindsTheClientAndMeasuresItWithItsFrame)
{
    const xcb_window_t window = createManaged("Framed editor");
    EXPECT_EQ(findWindowByTitle("Framed editor"), window);

    // The four values are in EWMH order: left, right, top, bottom.
    const std::vector<std::uint32_t> extents = display.property32(window, "_NET_FRAME_EXTENTS");
    const std::optional<Rect> rect = windowRect(window);
    ASSERT_TRUE(rect);
    // The measured rectangle includes the frame: the client's 200 pixels plus the left and right
    // extents.
    EXPECT_EQ(rect->width(), int(200 + extents[0] + extents[1]));
    EXPECT_EQ(rect->height(), int(100 + extents[2] + extents[3]));
    EXPECT_GT(extents[2], 0u); // a title bar

    ScreenGrabber grabber;
    // The grab covers the framed rectangle, so its size must equal the frame's size.
    const PixelView view = grabber.grabWindow(window);
    ASSERT_FALSE(view.isNull());
    EXPECT_EQ(view.width, rect->width());
    EXPECT_EQ(view.height, rect->height());
    // The client sits at (left, top) inside the frame. Adding 100 and 50 lands on the centre of
    // the 200 x 100 client.
    const int clientX = int(extents[0]) + 100;
    const int clientY = int(extents[2]) + 50;
    EXPECT_EQ(rgbAt(view.pixels, view.stride, clientX, clientY), 0x2060C0u);
}

} // namespace
