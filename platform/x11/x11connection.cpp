/*
 * Opens an XCB connection to the default display, finds the screen that the display name selects,
 * and interns the EWMH atoms; the free functions below query window geometry and state through
 * that connection. The constructor never throws and may leave the object half-built, so isOpen is
 * the check callers rely on, and sharedConnection replaces a connection that has broken. Each
 * query sends its request, blocks on the reply and hands it to a Reply, which frees it. frameRect
 * combines three replies and, when the window has no frame extents property, walks up to the
 * root's child instead.
 */
#include "x11connection.h"

namespace platform {

X11Connection::X11Connection()
{
    // xcb_connect returns a connection object even on failure, so the error is tested instead of a
    // null pointer, and the destructor disconnects it either way.
    conn = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(conn)) {
        return;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
    // The roots iterator is stepped once per screen before the chosen one, e.g. screen 1 takes one
    // step; running out leaves rem at 0 and scr null, so isOpen reports false.
    for (int i = 0; it.rem > 0 && i < screenNumber; ++i) {
        xcb_screen_next(&it);
    }
    if (it.rem == 0) {
        return;
    }
    scr = it.data;
    // Both EWMH steps must succeed; atomsReady also tells the destructor whether there are atoms
    // to wipe.
    atomsReady = xcb_ewmh_init_atoms_replies(&atoms, xcb_ewmh_init_atoms(conn, &atoms), nullptr) != 0;
}

X11Connection::~X11Connection()
{
    if (atomsReady) {
        xcb_ewmh_connection_wipe(&atoms);
    }
    xcb_disconnect(conn);
}

bool X11Connection::isOpen() const
{
    return scr != nullptr && atomsReady && !xcb_connection_has_error(conn);
}

X11Connection* sharedConnection()
{
    static std::unique_ptr<X11Connection> shared;
    // Each call that finds no usable connection makes a fresh attempt, so a display that returns
    // is picked up on a later call.
    if (!shared || !shared->isOpen()) {
        shared = std::make_unique<X11Connection>();
    }
    return shared->isOpen() ? shared.get() : nullptr;
}

Size rootSize(X11Connection& c)
{
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c.xcb(), xcb_get_geometry(c.xcb(), c.root()), nullptr));
    // A failed request gives a default Size.
    if (!geometry) {
        return {};
    }
    return {geometry->width, geometry->height};
}

static Rect outerRect(int x, int y, const xcb_get_geometry_reply_t& geometry)
{
    const int border = geometry.border_width;
    // Width and height exclude the border, which lies on both sides: a 100-wide window with border
    // 2 spans x to x + 104.
    return {x, y, x + geometry.width + 2 * border, y + geometry.height + 2 * border};
}

// The ancestor that is a child of the root: a reparenting window manager's
// frame, or the window itself.
static xcb_window_t topAncestor(X11Connection& c, xcb_window_t window)
{
    for (;;) {
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(c.xcb(), xcb_query_tree(c.xcb(), window), nullptr));
        // A failed query also ends the walk, returning the window reached so far.
        if (!tree || tree->parent == c.root() || tree->parent == XCB_WINDOW_NONE) {
            return window;
        }
        window = tree->parent;
    }
}

std::optional<Rect> frameRect(X11Connection& c, xcb_window_t window)
{
    xcb_connection_t* x = c.xcb();
    // All three requests are sent before any reply is awaited, so their round trips overlap.
    const auto geometryCookie = xcb_get_geometry(x, window);
    const auto originCookie = xcb_translate_coordinates(x, window, c.root(), 0, 0);
    const auto extentsCookie = xcb_ewmh_get_frame_extents(c.ewmh(), window);
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(x, geometryCookie, nullptr));
    Reply<xcb_translate_coordinates_reply_t> origin(
        xcb_translate_coordinates_reply(x, originCookie, nullptr));
    xcb_ewmh_get_extents_reply_t extents{};
    // The extents reply is collected even when an earlier reply failed, so no reply is left
    // pending on the connection.
    const bool hasExtents = xcb_ewmh_get_frame_extents_reply(c.ewmh(), extentsCookie, &extents, nullptr);
    if (!geometry || !origin) {
        return std::nullopt;
    }
    const int border = geometry->border_width;
    // The translated origin is the inside corner, so the border is subtracted to reach the outer
    // corner.
    Rect rect = outerRect(origin->dst_x - border, origin->dst_y - border, *geometry);
    if (hasExtents) {
        rect.left -= int(extents.left);
        rect.top -= int(extents.top);
        rect.right += int(extents.right);
        rect.bottom += int(extents.bottom);
        return rect;
    }
    // Without extents, the frame is taken to be the root's child that holds the window; its
    // geometry x and y are then relative to the root.
    const xcb_window_t frame = topAncestor(c, window);
    if (frame == window) {
        return rect;
    }
    Reply<xcb_get_geometry_reply_t> frameGeometry(
        xcb_get_geometry_reply(x, xcb_get_geometry(x, frame), nullptr));
    if (!frameGeometry) {
        return rect;
    }
    return outerRect(frameGeometry->x, frameGeometry->y, *frameGeometry);
}

bool isViewable(X11Connection& c, xcb_window_t window)
{
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c.xcb(), xcb_get_window_attributes(c.xcb(), window), nullptr));
    // A failed request, e.g. for a destroyed window, counts as not viewable.
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

} // namespace platform
