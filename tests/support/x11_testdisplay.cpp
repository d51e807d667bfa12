/*
 * Drives an X server for tests over XCB: it connects to the display named by the environment,
 * picks that display's default screen, creates windows, sets and reads their properties, and
 * paints the root window. Each call that changes the server ends with sync(), a round trip that
 * returns only after the server has handled every earlier request, so a test can check the result
 * right away. Replies are held in Reply, which releases them with free() as XCB requires. Atoms
 * are looked up by name through atom() each time they are used.
 */
#include "x11_testdisplay.h"

#include <xcb/xfixes.h>

#include <cstdlib>
#include <memory>

namespace {
struct FreeDeleter
{
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;
} // namespace

TestDisplay::TestDisplay()
{
    // xcb_connect stores the default screen number here, and the loop walks the roots list up to
    // that screen. On a failed connection this constructor never sets `screen`, and isOpen()
    // reports on that.
    int screenNumber = 0;
    conn = xcb_connect(nullptr, &screenNumber);
    if (!xcb_connection_has_error(conn)) {
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
        for (int i = 0; i < screenNumber; ++i) {
            xcb_screen_next(&it);
        }
        screen = it.data;
    }
}

TestDisplay::~TestDisplay()
{
    // XCB requires a disconnect even for a connection in error, so this runs without a check.
    xcb_disconnect(conn);
}

bool TestDisplay::isOpen() const
{
    return screen != nullptr;
}

xcb_atom_t TestDisplay::atom(const std::string& name)
{
    // With only_if_exists set to 0, the server creates the atom when it is missing. A failed
    // request yields XCB_ATOM_NONE.
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        conn, xcb_intern_atom(conn, 0, std::uint16_t(name.size()), name.data()), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

static void setText(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type,
                    const std::string& text)
{
    // Format 8 makes the length a byte count, so the whole string is written with no trailing NUL.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, type, 8, std::uint32_t(text.size()),
                        text.data());
}

xcb_window_t TestDisplay::create(const TestWindow& desc)
{
    const xcb_window_t window = xcb_generate_id(conn);
    // The values must follow the mask bits from low to high, so BACK_PIXEL comes before
    // OVERRIDE_REDIRECT.
    const std::uint32_t values[] = {desc.background, desc.overrideRedirect ? 1u : 0u};
    // A parent of 0 means the root window.
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, window, desc.parent ? desc.parent : screen->root,
                      std::int16_t(desc.x), std::int16_t(desc.y), std::uint16_t(desc.width),
                      std::uint16_t(desc.height), std::uint16_t(desc.border), XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    if (!desc.title.empty()) {
        setText(conn, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), desc.title);
    }
    if (!desc.latin1Name.empty()) {
        setText(conn, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, desc.latin1Name);
    }
    if (!desc.wmClass.empty()) {
        // WM_CLASS holds two NUL-terminated strings, instance then class. Both get the same text
        // here.
        const std::string value = desc.wmClass + '\0' + desc.wmClass + '\0';
        setText(conn, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, value);
    }
    if (desc.transientFor != XCB_WINDOW_NONE) {
        xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW,
                            32, 1, &desc.transientFor);
    }
    if (!desc.type.empty()) {
        const xcb_atom_t type = atom(desc.type);
        xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM,
                            32, 1, &type);
    }
    if (!desc.states.empty()) {
        std::vector<xcb_atom_t> states;
        for (const std::string& name : desc.states) {
            states.push_back(atom(name));
        }
        xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                            std::uint32_t(states.size()), states.data());
    }
    if (desc.mapped) {
        xcb_map_window(conn, window);
    }
    sync();
    return window;
}

void TestDisplay::destroy(xcb_window_t window)
{
    xcb_destroy_window(conn, window);
    sync();
}

void TestDisplay::raise(xcb_window_t window)
{
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(conn, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    sync();
}

void TestDisplay::setBackground(xcb_window_t window, std::uint32_t rgb)
{
    xcb_change_window_attributes(conn, window, XCB_CW_BACK_PIXEL, &rgb);
    // A width and height of 0 clear to the window's far edges, which repaints all of it in the new
    // background.
    xcb_clear_area(conn, 0, window, 0, 0, 0, 0);
    sync();
}

void TestDisplay::fillRoot(int x, int y, int width, int height, std::uint32_t rgb)
{
    const xcb_gcontext_t gc = xcb_generate_id(conn);
    const std::uint32_t values[] = {rgb, 0}; // foreground; no exposure events
    xcb_create_gc(conn, gc, screen->root, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, values);
    const xcb_rectangle_t rect{std::int16_t(x), std::int16_t(y), std::uint16_t(width), std::uint16_t(height)};
    xcb_poly_fill_rectangle(conn, screen->root, gc, 1, &rect);
    // The GC can be freed at once because the server runs the fill before the free, in request
    // order.
    xcb_free_gc(conn, gc);
    sync();
}

void TestDisplay::setWindowProperty(xcb_window_t window, const std::string& property,
                                    const std::vector<xcb_window_t>& values)
{
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, atom(property), XCB_ATOM_WINDOW, 32,
                        std::uint32_t(values.size()), values.data());
    sync();
}

void TestDisplay::setCardinals(xcb_window_t window, const std::string& property,
                               const std::vector<std::uint32_t>& values)
{
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, atom(property), XCB_ATOM_CARDINAL, 32,
                        std::uint32_t(values.size()), values.data());
    sync();
}

void TestDisplay::removeProperty(xcb_window_t window, const std::string& property)
{
    xcb_delete_property(conn, window, atom(property));
    sync();
}

bool TestDisplay::isViewable(xcb_window_t window)
{
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, window), nullptr));
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

std::vector<std::uint32_t> TestDisplay::property32(xcb_window_t window, const std::string& property)
{
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        conn, xcb_get_property(conn, 0, window, atom(property), XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
        nullptr));
    // Only 32-bit properties are read. Any other format, a missing property or a failed request
    // gives an empty vector. The request asks for at most 4096 32-bit units.
    if (!reply || reply->format != 32) {
        return {};
    }
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    // The value length is counted in bytes, so dividing by 4 gives the number of 32-bit items.
    return std::vector<std::uint32_t>(values, values + xcb_get_property_value_length(reply.get()) / 4);
}

xcb_window_t TestDisplay::announceWindowManager()
{
    // Creates an unmapped 1×1 window off screen at x = -100. _NET_SUPPORTING_WM_CHECK on both this
    // window and the root names it, which is how EWMH clients detect a running window manager.
    TestWindow desc;
    desc.mapped = false;
    desc.x = -100;
    desc.width = desc.height = 1;
    const xcb_window_t check = create(desc);
    setWindowProperty(check, "_NET_SUPPORTING_WM_CHECK", {check});
    setWindowProperty(screen->root, "_NET_SUPPORTING_WM_CHECK", {check});
    return check;
}

std::optional<CursorImage> TestDisplay::cursorImage()
{
    // The server answers XFixes requests only once the client has said which version it speaks.
    Reply<xcb_xfixes_query_version_reply_t> version(
        xcb_xfixes_query_version_reply(conn, xcb_xfixes_query_version(conn, 4, 0), nullptr));
    if (!version)
        return std::nullopt;
    Reply<xcb_xfixes_get_cursor_image_reply_t> reply(
        xcb_xfixes_get_cursor_image_reply(conn, xcb_xfixes_get_cursor_image(conn), nullptr));
    if (!reply)
        return std::nullopt;
    const std::uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(reply.get());
    // The image has width × height pixels, one 32-bit value each.
    const int count = xcb_xfixes_get_cursor_image_cursor_image_length(reply.get());
    return CursorImage{reply->width, reply->height, reply->xhot, reply->yhot,
                       std::vector<std::uint32_t>(pixels, pixels + count)};
}

void TestDisplay::sync()
{
    // GetInputFocus is a cheap request that has a reply. Replies come back in order, so its
    // arrival means every earlier request has been processed. The reply is freed at once.
    Reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
}

std::uint32_t rgbAt(const std::uint8_t* pixels, int stride, int x, int y)
{
    // Each pixel takes four bytes, blue first. For example, bytes 0x10, 0x20, 0x30 at p give
    // 0x302010. The fourth byte is ignored.
    const std::uint8_t* p = pixels + std::size_t(y) * stride + std::size_t(x) * 4;
    return std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}
