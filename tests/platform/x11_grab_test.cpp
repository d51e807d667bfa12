// Pixel grabs of the desktop, of rectangles and of windows on a private Xvfb,
// through shared memory or (with MIT-SHM turned off) plain image requests.

#include "x11_testdisplay.h"

#include <platform/windowsystem.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

using namespace platform;

namespace {

// Fixture for the grab tests. display draws and creates windows on the test server, and grabber is
// the ScreenGrabber under test, built with its default alpha handling. Members are constructed in
// declaration order, so display is opened before grabber is made.
class X11Grab : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(display.isOpen()) << "no X display";
        ASSERT_TRUE(grabber.isValid());
    }

    // Every sampled pixel of the view equals the colour, and alpha is opaque.
    static void expectFilled(const PixelView& view, std::uint32_t rgb)
    {
        // Samples a 3×3 grid instead of every pixel: the corners, the edge midpoints and the
        // centre. Byte 3 of each 4-byte pixel is alpha and must be 0xFF.
        ASSERT_FALSE(view.isNull());
        for (int y : {0, view.height / 2, view.height - 1}) {
            for (int x : {0, view.width / 2, view.width - 1}) {
                EXPECT_EQ(rgbAt(view.pixels, view.stride, x, y), rgb) << x << "," << y;
                EXPECT_EQ(view.pixels[std::size_t(y) * view.stride + std::size_t(x) * 4 + 3], 0xFF);
            }
        }
    }

    // The view equals a grab of the whole desktop by a new grabber, byte
    // for byte.
    static void expectSameAsFreshGrab(const PixelView& view)
    {
        // A new grabber has made no earlier grab, so its result cannot depend on anything the
        // grabber under test kept between grabs.
        ScreenGrabber fresh;
        const PixelView expected = fresh.grabDesktop();
        ASSERT_FALSE(view.isNull());
        ASSERT_FALSE(expected.isNull());
        ASSERT_EQ(view.width, expected.width);
        ASSERT_EQ(view.height, expected.height);
        ASSERT_EQ(view.stride, expected.stride);
        // Compares only the width*4 pixel bytes of each row and skips any bytes between them and
        // the stride.
        const std::size_t rowBytes = std::size_t(view.width) * 4;
        for (int y = 0; y < view.height; ++y) {
            const std::size_t offset = std::size_t(y) * view.stride;
            ASSERT_EQ(std::memcmp(view.pixels + offset, expected.pixels + offset, rowBytes), 0)
                << "row " << y;
        }
    }

    TestDisplay display;
    ScreenGrabber grabber;
};

TEST_F(X11Grab, UsesSharedMemoryWhenTheServerOffersIt)
{
    // EXPECT_SHM says whether the server was started offering MIT-SHM. When it is unset, the test
    // is skipped.
    const char* expected = std::getenv("EXPECT_SHM");
    if (expected == nullptr) {
        GTEST_SKIP() << "EXPECT_SHM (0 or 1) not set";
    }
    EXPECT_EQ(grabber.usesSharedMemory(), std::strcmp(expected, "1") == 0);
}

TEST_F(X11Grab, DesktopGrabHoldsWhatWasDrawn)
{
    // Paints a 40×30 block at the root's origin. The window then covers x 100 to 159 and y 50 to
    // 89, so 159,89 is its last pixel and 160,90 lies outside it.
    display.fillRoot(0, 0, 40, 30, 0x123456);
    TestWindow desc;
    desc.x = 100;
    desc.y = 50;
    desc.width = 60;
    desc.height = 40;
    desc.background = 0xFF8000;
    display.create(desc);

    const PixelView view = grabber.grabDesktop();
    const Size desktop = desktopSize();
    ASSERT_FALSE(view.isNull());
    EXPECT_EQ(view.width, desktop.width);
    EXPECT_EQ(view.height, desktop.height);
    // Rows are packed at four bytes a pixel, with no gap between them.
    EXPECT_EQ(view.stride, desktop.width * 4);
    EXPECT_EQ(rgbAt(view.pixels, view.stride, 0, 0), 0x123456u);
    EXPECT_EQ(rgbAt(view.pixels, view.stride, 39, 29), 0x123456u);
    EXPECT_EQ(rgbAt(view.pixels, view.stride, 100, 50), 0xFF8000u);
    EXPECT_EQ(rgbAt(view.pixels, view.stride, 159, 89), 0xFF8000u);
    EXPECT_NE(rgbAt(view.pixels, view.stride, 160, 90), 0xFF8000u);
    // pixels[3] is the alpha byte of the first pixel.
    EXPECT_EQ(view.pixels[3], 0xFF);
}

// Only the fourth byte may differ from an opaque grab of the same desktop.
TEST_F(X11Grab, GrabAsServedHasTheSameColours)
{
    display.fillRoot(0, 0, 40, 30, 0x123456);
    TestWindow desc;
    desc.x = 100;
    desc.y = 50;
    desc.background = 0xFF8000;
    display.create(desc);

    // AsServed leaves the fourth byte as the server sent it, and the colour bytes must still match
    // the default grabber's at every pixel.
    ScreenGrabber asServed(AlphaByte::AsServed);
    ASSERT_TRUE(asServed.isValid());
    const PixelView raw = asServed.grabDesktop();
    const PixelView opaque = grabber.grabDesktop();
    ASSERT_FALSE(raw.isNull());
    ASSERT_FALSE(opaque.isNull());
    ASSERT_EQ(raw.width, opaque.width);
    ASSERT_EQ(raw.height, opaque.height);
    ASSERT_EQ(raw.stride, opaque.stride);
    for (int y = 0; y < raw.height; ++y) {
        for (int x = 0; x < raw.width; ++x) {
            ASSERT_EQ(rgbAt(raw.pixels, raw.stride, x, y), rgbAt(opaque.pixels, opaque.stride, x, y))
                << x << "," << y;
        }
    }
    EXPECT_EQ(rgbAt(raw.pixels, raw.stride, 10, 10), 0x123456u);
    EXPECT_EQ(rgbAt(raw.pixels, raw.stride, 100, 50), 0xFF8000u);
}

TEST_F(X11Grab, SecondGrabReusesTheBufferAndSeesChanges)
{
    TestWindow desc;
    desc.x = 10;
    desc.y = 200;
    desc.background = 0x00C000;
    const xcb_window_t window = display.create(desc);

    const PixelView first = grabber.grabDesktop();
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(rgbAt(first.pixels, first.stride, 20, 210), 0x00C000u);

    display.setBackground(window, 0x0040FF);
    const PixelView second = grabber.grabDesktop();
    ASSERT_FALSE(second.isNull());
    // The second grab writes into the same buffer, so the earlier view shows the new colour as
    // well. Keeping a view across grabs therefore gives the latest pixels, not the old ones.
    EXPECT_EQ(second.pixels, first.pixels);
    EXPECT_EQ(rgbAt(second.pixels, second.stride, 20, 210), 0x0040FFu);
}

TEST_F(X11Grab, WindowGrabCoversItsRectangle)
{
    TestWindow desc;
    desc.x = 200;
    desc.y = 100;
    desc.width = 80;
    desc.height = 60;
    desc.background = 0xA01020;
    const xcb_window_t window = display.create(desc);

    const PixelView view = grabber.grabWindow(window);
    // The view covers only the window: 80×60 pixels with its own stride of 80*4 = 320 bytes.
    EXPECT_EQ(view.width, 80);
    EXPECT_EQ(view.height, 60);
    EXPECT_EQ(view.stride, 80 * 4);
    expectFilled(view, 0xA01020);
}

TEST_F(X11Grab, WindowPartlyOffTheDesktopIsClipped)
{
    const Size desktop = desktopSize();
    TestWindow desc;
    // The window starts at width-30 and at -10 and is 80×60. Clipping keeps 30 columns and 60-10 =
    // 50 rows.
    desc.x = desktop.width - 30;
    desc.y = -10;
    desc.width = 80;
    desc.height = 60;
    desc.background = 0x30A0B0;
    const PixelView view = grabber.grabWindow(display.create(desc));
    EXPECT_EQ(view.width, 30);
    EXPECT_EQ(view.height, 50);
    expectFilled(view, 0x30A0B0);
}

TEST_F(X11Grab, HiddenOrClosedWindowGivesNothing)
{
    TestWindow desc;
    desc.mapped = false;
    // An unmapped window, a destroyed one and handle 0 all give a null view rather than failing.
    EXPECT_TRUE(grabber.grabWindow(display.create(desc)).isNull());

    desc.mapped = true;
    const xcb_window_t closed = display.create(desc);
    display.destroy(closed);
    EXPECT_TRUE(grabber.grabWindow(closed).isNull());
    EXPECT_TRUE(grabber.grabWindow(0).isNull());
}

TEST_F(X11Grab, RectGrabIsClippedToTheDesktop)
{
    display.fillRoot(0, 0, 16, 16, 0x445566);
    const Size desktop = desktopSize();

    // Rectangles are left, top, right, bottom. {-8,-8,16,16} clips to 0..16 each way, a 16×16
    // block inside the painted area. A rectangle starting at the desktop's right edge, or one with
    // left equal to right, leaves nothing, so the result is null.
    expectFilled(grabber.grabRect({-8, -8, 16, 16}), 0x445566);
    EXPECT_EQ(grabber.grabRect({-8, -8, 16, 16}).width, 16);
    EXPECT_TRUE(grabber.grabRect({desktop.width, 0, desktop.width + 10, 10}).isNull());
    EXPECT_TRUE(grabber.grabRect({5, 5, 5, 20}).isNull());
}

// The desktop counts as unchanged only with shared memory and only until
// something is drawn; a new grab then shows the drawing.
TEST_F(X11Grab, DrawingOnTheDesktopIsReportedUntilTheNextGrab)
{
    TestWindow desc;
    desc.x = 300;
    desc.y = 20;
    const xcb_window_t window = display.create(desc);
    // Change tracking works only with shared memory. Without it, desktopUnchangedSinceGrab is
    // expected to be false even right after a grab, so every expectation here follows tracked.
    const bool tracked = grabber.usesSharedMemory();
    struct Drawing
    {
        const char* name;
        std::function<void()> draw;
        int x, y;
        std::uint32_t rgb;
    };
    // Each drawing names a pixel it must change and the colour a new grab must then show. Removing
    // the window uncovers the root, expected black at 310,30.
    const Drawing drawings[] = {
        {"on the root", [&] { display.fillRoot(4, 4, 10, 10, 0xABCDEF); }, 8, 8, 0xABCDEF},
        {"in a window", [&] { display.setBackground(window, 0x11AA22); }, 310, 30, 0x11AA22},
        {"a new window",
         [&] {
             TestWindow added;
             added.x = 500;
             added.y = 40;
             added.background = 0x3355FF;
             display.create(added);
         },
         510, 50, 0x3355FF},
        {"a window gone", [&] { display.destroy(window); }, 310, 30, 0x000000},
    };
    for (const Drawing& drawing : drawings) {
        SCOPED_TRACE(drawing.name);
        ASSERT_FALSE(grabber.grabDesktop().isNull());
        // Asked twice, to show that asking does not reset the answer.
        EXPECT_EQ(grabber.desktopUnchangedSinceGrab(), tracked);
        EXPECT_EQ(grabber.desktopUnchangedSinceGrab(), tracked);

        drawing.draw();
        // sync waits until the server has handled the drawing, so its damage report is already
        // there when the grabber is asked.
        display.sync();
        // The changed answer holds on a second ask; only the next grab clears it.
        EXPECT_FALSE(grabber.desktopUnchangedSinceGrab());
        EXPECT_FALSE(grabber.desktopUnchangedSinceGrab());
        const PixelView view = grabber.grabDesktop();
        ASSERT_FALSE(view.isNull());
        EXPECT_EQ(rgbAt(view.pixels, view.stride, drawing.x, drawing.y), drawing.rgb);
        EXPECT_EQ(grabber.desktopUnchangedSinceGrab(), tracked);
    }
}

// Each grab restarts the watch: drawing after it is never lost.
TEST_F(X11Grab, DrawingBetweenTwoGrabsIsSeen)
{
    // Paints the same 8×8 block three times. Each repaint after a grab must be reported, and the
    // final grab must show the last colour rather than a copy kept from before.
    display.fillRoot(0, 0, 8, 8, 0x010203);
    display.sync();
    ASSERT_FALSE(grabber.grabDesktop().isNull());
    display.fillRoot(0, 0, 8, 8, 0x040506);
    display.sync();
    EXPECT_FALSE(grabber.desktopUnchangedSinceGrab());
    ASSERT_FALSE(grabber.grabDesktop().isNull());
    display.fillRoot(0, 0, 8, 8, 0x070809);
    display.sync();
    EXPECT_FALSE(grabber.desktopUnchangedSinceGrab());
    const PixelView view = grabber.grabDesktop();
    ASSERT_FALSE(view.isNull());
    EXPECT_EQ(rgbAt(view.pixels, view.stride, 3, 3), 0x070809u);
}

// Nothing grabbed yet, or only a part: only a grab of the whole desktop can be the one the desktop still
// shows.
TEST_F(X11Grab, OtherGrabsNeverCountAsUnchangedDesktop)
{
    TestWindow desc;
    const xcb_window_t window = display.create(desc);
    // The answer is false before any grab. It is also false after a rectangle or window grab, even
    // one that directly follows a full desktop grab.
    EXPECT_FALSE(grabber.desktopUnchangedSinceGrab());
    ASSERT_FALSE(grabber.grabDesktop().isNull());
    ASSERT_FALSE(grabber.grabRect({0, 0, 16, 16}).isNull());
    EXPECT_FALSE(grabber.desktopUnchangedSinceGrab());
    ASSERT_FALSE(grabber.grabDesktop().isNull());
    ASSERT_FALSE(grabber.grabWindow(window).isNull());
    EXPECT_FALSE(grabber.desktopUnchangedSinceGrab());
}

// However little of the desktop a grab fetches again, it shows the whole
// desktop as it is now.
TEST_F(X11Grab, EachGrabEqualsAFreshGrabOfTheWholeDesktop)
{
    const Size desktop = desktopSize();
    TestWindow middle;
    // Centres a 60×40 window on the desktop.
    middle.x = desktop.width / 2 - 30;
    middle.y = desktop.height / 2 - 20;
    middle.width = 60;
    middle.height = 40;
    middle.background = 0x206080;
    xcb_window_t window = 0;
    struct Change
    {
        const char* name;
        std::function<void()> make;
    };
    // The changes cover only top rows, only bottom rows, single corner pixels, a fill partly off
    // the desktop, a window's creation, recolouring and removal, and a rectangle grab in between.
    // After each, the grab must match a fresh full grab.
    const Change changes[] = {
        {"nothing", [] {}},
        {"top rows", [&] { display.fillRoot(0, 0, desktop.width, 3, 0x102030); }},
        {"bottom rows", [&] { display.fillRoot(7, desktop.height - 2, 50, 2, 0x405060); }},
        {"top and bottom corners",
         [&] {
             display.fillRoot(0, 0, 1, 1, 0xFFFFFF);
             display.fillRoot(desktop.width - 1, desktop.height - 1, 1, 1, 0xFEDCBA);
         }},
        {"partly off the desktop", [&] { display.fillRoot(desktop.width - 5, -5, 40, 40, 0x0A0B0C); }},
        {"a small window in the middle", [&] { window = display.create(middle); }},
        {"the window recoloured", [&] { display.setBackground(window, 0x8899AA); }},
        {"the window removed", [&] { display.destroy(window); }},
        {"a rectangle grabbed in between",
         [&] {
             display.fillRoot(20, 100, 30, 30, 0x556677);
             EXPECT_FALSE(grabber.grabRect({0, 0, 64, 64}).isNull());
         }},
    };
    // One full grab first, so every later grab in the loop follows an earlier one by the same
    // grabber.
    ASSERT_FALSE(grabber.grabDesktop().isNull());
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        change.make();
        display.sync();
        // As the frame path does: the question drains the damage reports.
        grabber.desktopUnchangedSinceGrab();
        expectSameAsFreshGrab(grabber.grabDesktop());
    }
}

// Small drawings one after another, each in other rows and each grabbed:
// none is lost, and none of the earlier ones is undone.
TEST_F(X11Grab, SuccessiveSmallChangesAreAllKept)
{
    const Size desktop = desktopSize();
    ASSERT_FALSE(grabber.grabDesktop().isNull());
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        // Places a 4×4 block at column 53*i and row 97*i, each wrapped so the block fits on the
        // desktop. The colour is 0x100000*(i+1)+0x33; for example i=2 gives 0x300033 at row 194
        // mod (height-4).
        const int y = (i * 97) % (desktop.height - 4);
        display.fillRoot((i * 53) % (desktop.width - 4), y, 4, 4, 0x100000u * std::uint32_t(i + 1) + 0x33);
        display.sync();
        const PixelView view = grabber.grabDesktop();
        expectSameAsFreshGrab(view);
        // Samples the pixel one step in from the block's top-left corner.
        EXPECT_EQ(rgbAt(view.pixels, view.stride, (i * 53) % (desktop.width - 4) + 1, y + 1),
                  0x100000u * std::uint32_t(i + 1) + 0x33);
    }
}

} // namespace
