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
        ASSERT_FALSE(view.isNull());
        for (int y : {0, view.height / 2, view.height - 1}) {
            for (int x : {0, view.width / 2, view.width - 1}) {
                EXPECT_EQ(rgbAt(view.pixels, view.stride, x, y), rgb) << x << "," << y;
                EXPECT_EQ(view.pixels[std::size_t(y) * view.stride + std::size_t(x) * 4 + 3], 0xFF);
            }
        }
    }

    TestDisplay display;
    ScreenGrabber grabber;
};

TEST_F(X11Grab, UsesSharedMemoryWhenTheServerOffersIt)
{
    const char* expected = std::getenv("EXPECT_SHM");
    if (expected == nullptr) {
        GTEST_SKIP() << "EXPECT_SHM (0 or 1) not set";
    }
    EXPECT_EQ(grabber.usesSharedMemory(), std::strcmp(expected, "1") == 0);
}

TEST_F(X11Grab, DesktopGrabHoldsWhatWasDrawn)
{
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
    EXPECT_EQ(view.stride, desktop.width * 4);
    EXPECT_EQ(rgbAt(view.pixels, view.stride, 0, 0), 0x123456u);
    EXPECT_EQ(rgbAt(view.pixels, view.stride, 39, 29), 0x123456u);
    EXPECT_EQ(rgbAt(view.pixels, view.stride, 100, 50), 0xFF8000u);
    EXPECT_EQ(rgbAt(view.pixels, view.stride, 159, 89), 0xFF8000u);
    EXPECT_NE(rgbAt(view.pixels, view.stride, 160, 90), 0xFF8000u);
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
    EXPECT_EQ(view.width, 80);
    EXPECT_EQ(view.height, 60);
    EXPECT_EQ(view.stride, 80 * 4);
    expectFilled(view, 0xA01020);
}

TEST_F(X11Grab, WindowPartlyOffTheDesktopIsClipped)
{
    const Size desktop = desktopSize();
    TestWindow desc;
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
    const bool tracked = grabber.usesSharedMemory();
    struct Drawing
    {
        const char* name;
        std::function<void()> draw;
        int x, y;
        std::uint32_t rgb;
    };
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
        EXPECT_EQ(grabber.desktopUnchangedSinceGrab(), tracked);
        EXPECT_EQ(grabber.desktopUnchangedSinceGrab(), tracked);

        drawing.draw();
        display.sync();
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
    EXPECT_FALSE(grabber.desktopUnchangedSinceGrab());
    ASSERT_FALSE(grabber.grabDesktop().isNull());
    ASSERT_FALSE(grabber.grabRect({0, 0, 16, 16}).isNull());
    EXPECT_FALSE(grabber.desktopUnchangedSinceGrab());
    ASSERT_FALSE(grabber.grabDesktop().isNull());
    ASSERT_FALSE(grabber.grabWindow(window).isNull());
    EXPECT_FALSE(grabber.desktopUnchangedSinceGrab());
}

} // namespace
