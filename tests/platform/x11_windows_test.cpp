// Window facts, lookup and rectangles, read from real windows on a private Xvfb.

#include "x11_testdisplay.h"

#include <platform/windowsystem.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <ostream>

using namespace platform;

namespace {

// Linear search of topLevelWindows for the handle. Gives nullopt when the window is not listed,
// for example after it was destroyed.
std::optional<WindowFacts> factsOf(WindowHandle window)
{
    for (const WindowFacts& facts : topLevelWindows()) {
        if (facts.window == window) {
            return facts;
        }
    }
    return std::nullopt;
}

// Handles in the order topLevelWindows returns them, for the stacking-order checks.
std::vector<WindowHandle> listedHandles()
{
    std::vector<WindowHandle> handles;
    for (const WindowFacts& facts : topLevelWindows()) {
        handles.push_back(facts.window);
    }
    return handles;
}

// Index of window in handles, or handles.size() when it is absent, since std::find then returns
// end.
std::ptrdiff_t positionOf(const std::vector<WindowHandle>& handles, WindowHandle window)
{
    return std::find(handles.begin(), handles.end(), window) - handles.begin();
}

class X11Windows : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(display.isOpen()) << "no X display"; }
    TestDisplay display;
};

TEST_F(X11Windows, ReadsTitleClassOwnerAndVisibility)
{
    // Four windows: one with a UTF-8 title, a separate latin1 name and a class; one with only a
    // latin1 name; a transient child of the first; and one left unmapped.
    TestWindow app;
    app.title = "Report – Q3 ✓";
    app.latin1Name = "Report";
    app.wmClass = "Notes";
    const xcb_window_t appWindow = display.create(app);
    TestWindow legacy;
    legacy.latin1Name = "Caf\xe9";
    const xcb_window_t legacyWindow = display.create(legacy);
    TestWindow child;
    child.title = "Options";
    child.transientFor = appWindow;
    const xcb_window_t childWindow = display.create(child);
    TestWindow hidden;
    hidden.title = "Hidden";
    hidden.mapped = false;
    const xcb_window_t hiddenWindow = display.create(hidden);

    const std::optional<WindowFacts> a = factsOf(appWindow);
    ASSERT_TRUE(a);
    // When a window has both a UTF-8 title and a latin1 name, the UTF-8 title is the one reported.
    EXPECT_EQ(a->title, "Report – Q3 ✓");
    EXPECT_EQ(a->className, "Notes");
    EXPECT_TRUE(a->visible);
    // Owner 0 means the window is not transient for any window.
    EXPECT_EQ(a->owner, 0u);
    // A name set only through latin1Name is read back converted to UTF-8. With no class set,
    // className is empty.
    EXPECT_EQ(factsOf(legacyWindow)->title, "Caf\xc3\xa9");
    EXPECT_EQ(factsOf(legacyWindow)->className, "");
    EXPECT_EQ(factsOf(childWindow)->owner, appWindow);
    EXPECT_FALSE(factsOf(hiddenWindow)->visible);
}

// One table row: the window type atom name (empty for none), the state atom names,
// override-redirect, whether the window is transient for a new owner, and the exStyle bits
// expected.
struct StyleCase
{
    const char* name;
    std::string type;
    std::vector<std::string> states;
    bool overrideRedirect;
    bool transient;
    std::uint32_t exStyle;
};

std::ostream& operator<<(std::ostream& out, const StyleCase& c)
{
    return out << c.name;
}

class X11WindowStyles : public X11Windows, public ::testing::WithParamInterface<StyleCase>
{
};

TEST_P(X11WindowStyles, DerivesExtendedStyleFromTypeAndState)
{
    const StyleCase& c = GetParam();
    TestWindow owner;
    owner.title = "Owner";
    TestWindow desc;
    desc.title = c.name;
    desc.type = c.type;
    desc.states = c.states;
    desc.overrideRedirect = c.overrideRedirect;
    // The owner window is created only for the transient rows.
    desc.transientFor = c.transient ? display.create(owner) : xcb_window_t(XCB_WINDOW_NONE);
    const std::optional<WindowFacts> facts = factsOf(display.create(desc));
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->exStyle, c.exStyle);
}

// Expected bit sets: application windows get windowEdge, dialogs add dlgModalFrame, and auxiliary
// kinds get toolWindow alone.
constexpr std::uint32_t application = exstyle::windowEdge;
constexpr std::uint32_t dialog = exstyle::windowEdge | exstyle::dlgModalFrame;
constexpr std::uint32_t auxiliary = exstyle::toolWindow;

// Rules shown by the rows: a dialog type or a transient window gives dialog; tool-like types,
// SKIP_TASKBAR and override-redirect give auxiliary; an unknown type counts as normal; ABOVE adds
// topmost to an application window but not to a utility window.
INSTANTIATE_TEST_SUITE_P(
    Table, X11WindowStyles,
    ::testing::Values(
        StyleCase{"untyped", "", {}, false, false, application},
        StyleCase{"normal", "_NET_WM_WINDOW_TYPE_NORMAL", {}, false, false, application},
        StyleCase{"dialog", "_NET_WM_WINDOW_TYPE_DIALOG", {}, false, false, dialog},
        StyleCase{"untyped transient", "", {}, false, true, dialog},
        StyleCase{"utility", "_NET_WM_WINDOW_TYPE_UTILITY", {}, false, false, auxiliary},
        StyleCase{"toolbar", "_NET_WM_WINDOW_TYPE_TOOLBAR", {}, false, false, auxiliary},
        StyleCase{"menu", "_NET_WM_WINDOW_TYPE_MENU", {}, false, false, auxiliary},
        StyleCase{"popup menu", "_NET_WM_WINDOW_TYPE_POPUP_MENU", {}, false, false, auxiliary},
        StyleCase{"tooltip", "_NET_WM_WINDOW_TYPE_TOOLTIP", {}, false, false, auxiliary},
        StyleCase{"notification", "_NET_WM_WINDOW_TYPE_NOTIFICATION", {}, false, false, auxiliary},
        StyleCase{"splash", "_NET_WM_WINDOW_TYPE_SPLASH", {}, false, false, auxiliary},
        StyleCase{"dock", "_NET_WM_WINDOW_TYPE_DOCK", {}, false, false, auxiliary},
        StyleCase{"desktop", "_NET_WM_WINDOW_TYPE_DESKTOP", {}, false, false, auxiliary},
        StyleCase{"unknown type", "_EXAMPLE_WINDOW_TYPE", {}, false, false, application},
        StyleCase{"kept above", "", {"_NET_WM_STATE_ABOVE"}, false, false, application | exstyle::topmost},
        StyleCase{"utility kept above",
                  "_NET_WM_WINDOW_TYPE_UTILITY",
                  {"_NET_WM_STATE_ABOVE"},
                  false,
                  false,
                  auxiliary},
        StyleCase{"not in task bar", "", {"_NET_WM_STATE_SKIP_TASKBAR"}, false, false, auxiliary},
        StyleCase{"override-redirect", "", {}, true, false, auxiliary}));

TEST_F(X11Windows, ListsTopmostFirst)
{
    TestWindow desc;
    desc.title = "Lower";
    const xcb_window_t lower = display.create(desc);
    desc.title = "Upper";
    const xcb_window_t upper = display.create(desc);
    std::vector<WindowHandle> handles = listedHandles();
    // The window created later stacks above the earlier one, so it must be listed first. Raising
    // the lower window must swap their order.
    EXPECT_LT(positionOf(handles, upper), positionOf(handles, lower));

    display.raise(lower);
    handles = listedHandles();
    EXPECT_LT(positionOf(handles, lower), positionOf(handles, upper));
}

TEST_F(X11Windows, FindsWindowByExactTitleOnly)
{
    TestWindow desc;
    desc.title = "Exact Title";
    const xcb_window_t older = display.create(desc);
    const xcb_window_t newer = display.create(desc);

    // With two windows of the same title, the newer one is found. The match is exact,
    // case-sensitive and untrimmed. Once the newer window is destroyed, the older one is found.
    EXPECT_EQ(findWindowByTitle("Exact Title"), newer);
    EXPECT_EQ(findWindowByTitle("Exact Titl"), 0u);
    EXPECT_EQ(findWindowByTitle("exact title"), 0u);
    EXPECT_EQ(findWindowByTitle("Exact Title "), 0u);

    display.destroy(newer);
    EXPECT_EQ(findWindowByTitle("Exact Title"), older);
}

TEST_F(X11Windows, WindowClosedAfterListingIsNotFound)
{
    TestWindow desc;
    desc.title = "Short-lived";
    desc.wmClass = "Gone";
    const xcb_window_t window = display.create(desc);
    ASSERT_TRUE(factsOf(window));

    display.destroy(window);
    // After the window is destroyed, every lookup must give its empty result instead of facts from
    // the earlier listing.
    EXPECT_EQ(findWindowByTitle("Short-lived"), 0u);
    EXPECT_EQ(windowClassName(window), "");
    EXPECT_FALSE(windowRect(window));
    EXPECT_FALSE(factsOf(window));
}

TEST_F(X11Windows, RecognisesTheDesktopWindow)
{
    TestWindow desc;
    desc.title = "Not the desktop";
    EXPECT_TRUE(isDesktopWindow(desktopWindow()));
    // The desktop window is the root. An ordinary window and handle 0 are not the desktop window.
    EXPECT_EQ(desktopWindow(), display.root());
    EXPECT_FALSE(isDesktopWindow(display.create(desc)));
    EXPECT_FALSE(isDesktopWindow(0));
}

TEST_F(X11Windows, DesktopSizeIsTheScreens)
{
    // EXPECT_DESKTOP is compared as text; for example, a desktop 1024 wide and 768 high must match
    // 1024x768.
    const char* expected = std::getenv("EXPECT_DESKTOP");
    if (expected == nullptr) {
        GTEST_SKIP() << "EXPECT_DESKTOP (WIDTHxHEIGHT) not set";
    }
    const Size size = desktopSize();
    EXPECT_EQ(std::to_string(size.width) + "x" + std::to_string(size.height), expected);
}

TEST_F(X11Windows, RectIncludesBorderAndFrame)
{
    TestWindow desc;
    desc.x = 10;
    desc.y = 20;
    desc.width = 120;
    desc.height = 90;
    const xcb_window_t plain = display.create(desc);
    desc.border = 3;
    const xcb_window_t bordered = display.create(desc);
    desc.border = 0;
    const xcb_window_t extended = display.create(desc);
    display.setCardinals(extended, "_NET_FRAME_EXTENTS", {4, 5, 24, 6}); // left, right, top, bottom

    TestWindow frameDesc;
    frameDesc.x = 50;
    frameDesc.y = 60;
    frameDesc.width = 200;
    frameDesc.height = 150;
    const xcb_window_t frame = display.create(frameDesc);
    TestWindow clientDesc;
    clientDesc.parent = frame;
    clientDesc.x = 5;
    clientDesc.y = 25;
    const xcb_window_t client = display.create(clientDesc);

    struct Expected
    {
        xcb_window_t window;
        int left, top, right, bottom;
    };
    // Worked values. plain is at 10,20 and 120×90, which gives 130,110. A 3-pixel border adds 2*3
    // to right and bottom, giving 136,116. Frame extents 4,5,24,6 give 10-4=6, 20-24=-4, 130+5=135
    // and 110+6=116. A client inside a frame reports the frame's rectangle, 50,60 to 250,210.
    for (const Expected& e : {Expected{plain, 10, 20, 130, 110}, Expected{bordered, 10, 20, 136, 116},
                              Expected{extended, 6, -4, 135, 116}, Expected{client, 50, 60, 250, 210}}) {
        const std::optional<Rect> rect = windowRect(e.window);
        ASSERT_TRUE(rect);
        EXPECT_EQ(rect->left, e.left);
        EXPECT_EQ(rect->top, e.top);
        EXPECT_EQ(rect->right, e.right);
        EXPECT_EQ(rect->bottom, e.bottom);
    }
}

// With a window manager the list is its client list, not the root's children.
TEST_F(X11Windows, FollowsTheWindowManagersClientList)
{
    TestWindow desc;
    desc.title = "Managed A";
    const xcb_window_t a = display.create(desc);
    desc.title = "Managed B";
    const xcb_window_t b = display.create(desc);
    desc.title = "Unmanaged";
    const xcb_window_t unmanaged = display.create(desc);
    // The window-manager check window must exist for the client lists on the root to be used.
    // Destroying it later makes the lists be ignored.
    const xcb_window_t check = display.announceWindowManager();

    display.setWindowProperty(display.root(), "_NET_CLIENT_LIST_STACKING", {a, b}); // bottom to top
    display.setWindowProperty(display.root(), "_NET_CLIENT_LIST", {b, a});          // mapping order
    // Both lists are stored bottom-first and listed reversed, topmost first. With both present,
    // the stacking list a,b gives b,a.
    EXPECT_EQ(listedHandles(), (std::vector<WindowHandle>{b, a}));

    display.removeProperty(display.root(), "_NET_CLIENT_LIST_STACKING");
    // Without the stacking list, the client list is used and is also reversed, so b,a gives a,b.
    EXPECT_EQ(listedHandles(), (std::vector<WindowHandle>{a, b}));

    // A window manager that keeps no client list leaves the root's children.
    display.removeProperty(display.root(), "_NET_CLIENT_LIST");
    // A position below the list size means the unmanaged window is listed, so the root's children
    // are in use again.
    EXPECT_NE(positionOf(listedHandles(), unmanaged), std::ptrdiff_t(listedHandles().size()));

    // A window manager that has gone leaves its lists behind; they are ignored.
    display.setWindowProperty(display.root(), "_NET_CLIENT_LIST", {b, a});
    display.destroy(check);
    EXPECT_NE(positionOf(listedHandles(), unmanaged), std::ptrdiff_t(listedHandles().size()));

    // Clears the root properties this test set.
    display.removeProperty(display.root(), "_NET_CLIENT_LIST");
    display.removeProperty(display.root(), "_NET_SUPPORTING_WM_CHECK");
}

} // namespace
