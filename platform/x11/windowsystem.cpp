/*
 * Lists and describes the display's top-level windows for the platform layer, through the shared
 * connection, returning empty values when there is none. When a live window manager is confirmed,
 * the window IDs come from its EWMH client list, with the stacking list preferred. Otherwise they
 * come from the root's children. Either way they are reversed so the topmost comes first. The fact
 * requests for every window are sent before any reply is read. Each window's title, class, owner,
 * visibility and an extended style are then collected. The style is derived from
 * override-redirect, the transient owner, and the EWMH types and states. Windows whose attributes
 * cannot be read are dropped.
 */
#include "x11connection.h"

#include <xcb/xcb_icccm.h>

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// WM_CLASS holds two NUL-terminated strings, instance then class; a class
// without its terminator still counts.
std::string classPart(const char* value, std::size_t length)
{
    // Without a NUL there is no complete instance string, so no class is returned.
    const char* instanceEnd = static_cast<const char*>(std::memchr(value, '\0', length));
    if (instanceEnd == nullptr) {
        return {};
    }
    const char* classStart = instanceEnd + 1;
    // Counts the bytes after the instance's terminator. For "xterm\0XTerm\0" (12 bytes),
    // classStart is at offset 6, rest is 6 and strnlen gives 5, so "XTerm". A terminator in the
    // last byte leaves rest 0 and an empty class.
    const std::size_t rest = length - std::size_t(classStart - value);
    return std::string(classStart, strnlen(classStart, rest));
}

// Each Latin-1 byte is its own Unicode code point, so bytes below 0x80 pass through unchanged and
// the rest become two UTF-8 bytes.
std::string latin1ToUtf8(const char* text, std::size_t length)
{
    std::string utf8;
    utf8.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            utf8 += char(c);
        } else {
            // For 0xE9 this gives 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
            utf8 += char(0xC0 | (c >> 6));
            utf8 += char(0x80 | (c & 0x3F));
        }
    }
    return utf8;
}

// How a window's type decides its extended style. EWMH lists a window's
// types by preference: the first one found in this table counts.
struct TypeStyle
{
    // A pointer to member picks the atom out of the connection's EWMH atom set, since atom values
    // are only known once a connection has interned them.
    xcb_atom_t xcb_ewmh_connection_t::*type;
    std::uint32_t exStyle;
};

constexpr std::uint32_t applicationStyle = exstyle::windowEdge;
constexpr std::uint32_t dialogStyle = exstyle::windowEdge | exstyle::dlgModalFrame;
constexpr std::uint32_t auxiliaryStyle = exstyle::toolWindow;

// Each atom appears once here, so the order of this table never changes a result. The order of the
// window's own type list decides.
const TypeStyle typeStyles[] = {
    {&xcb_ewmh_connection_t::_NET_WM_WINDOW_TYPE_NORMAL, applicationStyle},
    {&xcb_ewmh_connection_t::_NET_WM_WINDOW_TYPE_DIALOG, dialogStyle},
    {&xcb_ewmh_connection_t::_NET_WM_WINDOW_TYPE_UTILITY, auxiliaryStyle},
    {&xcb_ewmh_connection_t::_NET_WM_WINDOW_TYPE_TOOLBAR, auxiliaryStyle},
    {&xcb_ewmh_connection_t::_NET_WM_WINDOW_TYPE_MENU, auxiliaryStyle},
    {&xcb_ewmh_connection_t::_NET_WM_WINDOW_TYPE_DROPDOWN_MENU, auxiliaryStyle},
    {&xcb_ewmh_connection_t::_NET_WM_WINDOW_TYPE_POPUP_MENU, auxiliaryStyle},
    {&xcb_ewmh_connection_t::_NET_WM_WINDOW_TYPE_COMBO, auxiliaryStyle},
    {&xcb_ewmh_connection_t::_NET_WM_WINDOW_TYPE_TOOLTIP, auxiliaryStyle},
    {&xcb_ewmh_connection_t::_NET_WM_WINDOW_TYPE_NOTIFICATION, auxiliaryStyle},
    {&xcb_ewmh_connection_t::_NET_WM_WINDOW_TYPE_SPLASH, auxiliaryStyle},
    {&xcb_ewmh_connection_t::_NET_WM_WINDOW_TYPE_DOCK, auxiliaryStyle},
    {&xcb_ewmh_connection_t::_NET_WM_WINDOW_TYPE_DESKTOP, auxiliaryStyle},
    {&xcb_ewmh_connection_t::_NET_WM_WINDOW_TYPE_DND, auxiliaryStyle},
};

bool hasAtom(const xcb_ewmh_get_atoms_reply_t& atoms, xcb_atom_t atom)
{
    return std::find(atoms.atoms, atoms.atoms + atoms.atoms_len, atom) != atoms.atoms + atoms.atoms_len;
}

// Types missing from the table are skipped and the next one is tried. For example, [unknown,
// DIALOG] gives dialogStyle. A null `types` means the property could not be read.
std::uint32_t styleOfTypes(xcb_ewmh_connection_t& e, const xcb_ewmh_get_atoms_reply_t* types, bool transient)
{
    for (uint32_t i = 0; types != nullptr && i < types->atoms_len; ++i) {
        for (const TypeStyle& rule : typeStyles) {
            if (types->atoms[i] == e.*rule.type) {
                return rule.exStyle;
            }
        }
    }
    // Without a known type EWMH counts a transient window as a dialog.
    return transient ? dialogStyle : applicationStyle;
}

std::uint32_t deriveExStyle(xcb_ewmh_connection_t& e, bool overrideRedirect, bool transient,
                            const xcb_ewmh_get_atoms_reply_t* types, const xcb_ewmh_get_atoms_reply_t* states)
{
    // Override-redirect windows are menus, tooltips and the like that no
    // window manager handles.
    if (overrideRedirect) {
        return auxiliaryStyle;
    }
    const std::uint32_t style = styleOfTypes(e, types, transient);
    // Auxiliary windows take no state changes, and a null `states` means there are none to apply.
    if (style == auxiliaryStyle || states == nullptr) {
        return style;
    }
    // Skip-taskbar turns an application or dialog window into an auxiliary one, and this wins over
    // ABOVE.
    if (hasAtom(*states, e._NET_WM_STATE_SKIP_TASKBAR)) {
        return auxiliaryStyle;
    }
    // ABOVE adds topmost. A dialog with ABOVE gets windowEdge | dlgModalFrame | topmost.
    return hasAtom(*states, e._NET_WM_STATE_ABOVE) ? style | exstyle::topmost : style;
}

// Reads the root's _NET_SUPPORTING_WM_CHECK; false when the root has none.
bool windowManagerRuns(X11Connection& c)
{
    xcb_ewmh_connection_t* e = c.ewmh();
    xcb_window_t check = XCB_WINDOW_NONE;
    if (!xcb_ewmh_get_supporting_wm_check_reply(e, xcb_ewmh_get_supporting_wm_check(e, c.root()), &check,
                                                nullptr)) {
        return false;
    }
    // A window manager that died leaves the root's property behind, but its
    // check window goes with it.
    xcb_window_t self = XCB_WINDOW_NONE;
    // The check window must carry the same property, naming itself. When that window is gone the
    // request fails, so the answer is false.
    return xcb_ewmh_get_supporting_wm_check_reply(e, xcb_ewmh_get_supporting_wm_check(e, check), &self,
                                                  nullptr) &&
           self == check;
}

// Nothing when the window manager keeps neither client list. The plain list is
// in mapping order, so without the stacking one the newest comes first.
std::optional<std::vector<xcb_window_t>> managedWindowsTopmostFirst(X11Connection& c)
{
    // Both lists run bottom to top, so reversing them puts the topmost, or the newest mapped,
    // first.
    xcb_ewmh_connection_t* e = c.ewmh();
    xcb_ewmh_get_windows_reply_t list{};
    // The stacking list is tried first; the plain list is asked for only when that fails.
    if (xcb_ewmh_get_client_list_stacking_reply(e, xcb_ewmh_get_client_list_stacking(e, c.screenIndex()),
                                                &list, nullptr) ||
        xcb_ewmh_get_client_list_reply(e, xcb_ewmh_get_client_list(e, c.screenIndex()), &list, nullptr)) {
        std::vector<xcb_window_t> windows(list.windows, list.windows + list.windows_len);
        // The reply's buffer is released once its IDs are copied out.
        xcb_ewmh_get_windows_reply_wipe(&list);
        std::reverse(windows.begin(), windows.end());
        return windows;
    }
    return std::nullopt;
}

std::vector<xcb_window_t> rootChildrenTopmostFirst(X11Connection& c)
{
    // Unlike the client lists, this includes unmanaged and override-redirect windows and the
    // window manager's frames.
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(c.xcb(), xcb_query_tree(c.xcb(), c.root()), nullptr));
    // A failed query yields no windows.
    if (!tree) {
        return {};
    }
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    // The server lists children bottom to top.
    return std::vector<xcb_window_t>(
        std::make_reverse_iterator(children + xcb_query_tree_children_length(tree.get())),
        std::make_reverse_iterator(children));
}

std::vector<xcb_window_t> topLevelIds(X11Connection& c)
{
    std::optional<std::vector<xcb_window_t>> managed;
    if (windowManagerRuns(c)) {
        managed = managedWindowsTopmostFirst(c);
    }
    // Also falls back to the root's children when a window manager runs but keeps neither list.
    return managed ? std::move(*managed) : rootChildrenTopmostFirst(c);
}

// The requests for one window's facts, sent together before any answer is read.
struct FactCookies
{
    // Each field is matched by the read in collectFacts that consumes its reply.
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_property_cookie_t transientFor;
    xcb_get_property_cookie_t netName;
    xcb_get_property_cookie_t wmName;
    xcb_get_property_cookie_t wmClass;
    xcb_get_property_cookie_t types;
    xcb_get_property_cookie_t states;
};

FactCookies requestFacts(X11Connection& c, xcb_window_t window)
{
    xcb_ewmh_connection_t* e = c.ewmh();
    // WM_CLASS is asked for as STRING with a length of 2048 four-byte units, so values up to 8192
    // bytes arrive whole.
    return {xcb_get_window_attributes(c.xcb(), window),
            xcb_icccm_get_wm_transient_for(c.xcb(), window),
            xcb_ewmh_get_wm_name(e, window),
            xcb_icccm_get_wm_name(c.xcb(), window),
            xcb_get_property(c.xcb(), 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 2048),
            xcb_ewmh_get_wm_window_type(e, window),
            xcb_ewmh_get_wm_state(e, window)};
}

std::string readTitle(X11Connection& c, const FactCookies& cookies)
{
    xcb_ewmh_get_utf8_strings_reply_t netName{};
    // The UTF-8 _NET_WM_NAME is preferred over WM_NAME.
    if (xcb_ewmh_get_wm_name_reply(c.ewmh(), cookies.netName, &netName, nullptr)) {
        // strnlen stops at the first NUL, so only the first string of the property is kept.
        std::string title(netName.strings, strnlen(netName.strings, netName.strings_len));
        xcb_ewmh_get_utf8_strings_reply_wipe(&netName);
        if (!title.empty()) {
            // The unused WM_NAME reply is discarded so that it is not left waiting on the
            // connection.
            xcb_discard_reply(c.xcb(), cookies.wmName.sequence);
            return title;
        }
    }
    xcb_icccm_get_text_property_reply_t wmName{};
    // Neither name gives an empty title.
    if (!xcb_icccm_get_wm_name_reply(c.xcb(), cookies.wmName, &wmName, nullptr)) {
        return {};
    }
    const std::size_t length = strnlen(wmName.name, wmName.name_len);
    // STRING is Latin-1; COMPOUND_TEXT without escape sequences is too.
    std::string title = wmName.encoding == c.ewmh()->UTF8_STRING ? std::string(wmName.name, length)
                                                                 : latin1ToUtf8(wmName.name, length);
    // The title owns a copy of the bytes, so the reply can be released.
    xcb_icccm_get_text_property_reply_wipe(&wmName);
    return title;
}

std::string readClass(X11Connection& c, xcb_get_property_cookie_t cookie)
{
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c.xcb(), cookie, nullptr));
    // Only format 8 holds bytes; a missing property or any other format gives an empty class.
    if (!reply || reply->format != 8) {
        return {};
    }
    return classPart(static_cast<const char*>(xcb_get_property_value(reply.get())),
                     std::size_t(xcb_get_property_value_length(reply.get())));
}

// The returned reply owns its atom buffer, and the caller must wipe it.
std::optional<xcb_ewmh_get_atoms_reply_t> readAtoms(X11Connection& c, xcb_get_property_cookie_t cookie)
{
    xcb_ewmh_get_atoms_reply_t atoms{};
    if (!xcb_ewmh_get_atoms_reply(c.ewmh(), cookie, &atoms, nullptr)) {
        return std::nullopt;
    }
    return atoms;
}

// Reads every answer of the cookies, so that none is left waiting; nothing
// when the window has gone.
std::optional<WindowFacts> collectFacts(X11Connection& c, xcb_window_t window, const FactCookies& cookies)
{
    // The attributes reply is read first but only checked at the end, so every other reply is
    // still consumed when the window has gone.
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c.xcb(), cookies.attributes, nullptr));
    WindowFacts facts;
    facts.window = window;
    xcb_window_t owner = XCB_WINDOW_NONE;
    // Without WM_TRANSIENT_FOR the owner stays none, and the window counts as not transient.
    if (xcb_icccm_get_wm_transient_for_reply(c.xcb(), cookies.transientFor, &owner, nullptr)) {
        facts.owner = owner;
    }
    facts.title = readTitle(c, cookies);
    facts.className = readClass(c, cookies.wmClass);
    std::optional<xcb_ewmh_get_atoms_reply_t> types = readAtoms(c, cookies.types);
    std::optional<xcb_ewmh_get_atoms_reply_t> states = readAtoms(c, cookies.states);
    // The style and visibility need the attributes, since override-redirect and the map state come
    // from them.
    if (attributes) {
        facts.visible = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        facts.exStyle =
            deriveExStyle(*c.ewmh(), attributes->override_redirect, facts.owner != XCB_WINDOW_NONE,
                          types ? &*types : nullptr, states ? &*states : nullptr);
    }
    // Atom buffers are released whether or not deriveExStyle used them.
    if (types) {
        xcb_ewmh_get_atoms_reply_wipe(&*types);
    }
    if (states) {
        xcb_ewmh_get_atoms_reply_wipe(&*states);
    }
    if (!attributes) {
        return std::nullopt;
    }
    return facts;
}

} // namespace

bool displayReachable()
{
    // A temporary connection of its own, used only to see whether one opens.
    return X11Connection().isOpen();
}

Size desktopSize()
{
    // An empty size when there is no shared connection.
    X11Connection* c = sharedConnection();
    return c ? rootSize(*c) : Size{};
}

WindowHandle desktopWindow()
{
    X11Connection* c = sharedConnection();
    return c ? c->root() : 0;
}

bool isDesktopWindow(WindowHandle window)
{
    // A handle of 0 never matches, so nothing counts as the desktop without a connection.
    return window != 0 && window == desktopWindow();
}

std::vector<WindowFacts> topLevelWindows()
{
    X11Connection* c = sharedConnection();
    if (!c) {
        return {};
    }
    const std::vector<xcb_window_t> ids = topLevelIds(*c);
    // All requests for all windows are queued first, so the replies need no round trip per window.
    std::vector<FactCookies> cookies;
    cookies.reserve(ids.size());
    for (xcb_window_t id : ids) {
        cookies.push_back(requestFacts(*c, id));
    }
    std::vector<WindowFacts> windows;
    windows.reserve(ids.size());
    // Replies are read in the order the requests were sent. Vanished windows are skipped, so the
    // result may be shorter than the ID list but keeps its topmost-first order.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (std::optional<WindowFacts> facts = collectFacts(*c, ids[i], cookies[i])) {
            windows.push_back(std::move(*facts));
        }
    }
    return windows;
}

WindowHandle findWindowByTitle(const std::string& title)
{
    // Each call lists every window again, and the first exact match in topmost-first order wins; 0
    // when none matches.
    for (const WindowFacts& facts : topLevelWindows()) {
        if (facts.title == title) {
            return facts.window;
        }
    }
    return 0;
}

std::string windowClassName(WindowHandle window)
{
    X11Connection* c = sharedConnection();
    if (!c || window == 0) {
        return {};
    }
    // A single request, read at once; a window without WM_CLASS gives an empty string.
    return readClass(*c, xcb_get_property(c->xcb(), 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 2048));
}

std::optional<Rect> windowRect(WindowHandle window)
{
    X11Connection* c = sharedConnection();
    // No connection or a handle of 0 gives no rectangle.
    if (!c || window == 0) {
        return std::nullopt;
    }
    return frameRect(*c, window);
}

} // namespace platform
