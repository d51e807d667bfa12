#include "x11connection.h"

#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace platform {

namespace {

constexpr int bytesPerPixel = 4;

const xcb_visualtype_t* rootVisual(const xcb_screen_t& screen)
{
    for (auto depths = xcb_screen_allowed_depths_iterator(&screen); depths.rem > 0; xcb_depth_next(&depths)) {
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0;
             xcb_visualtype_next(&visuals)) {
            if (visuals.data->visual_id == screen.root_visual) {
                return visuals.data;
            }
        }
    }
    return nullptr;
}

// Whether the root's pixels arrive as 32-bit values 0x??RRGGBB, lowest byte
// first, so that they are bytes blue, green, red, unused.
bool rootIs32BitTrueColour(X11Connection& c)
{
    const xcb_setup_t* setup = xcb_get_setup(c.xcb());
    const xcb_screen_t& screen = *c.screen();
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
        return false;
    }
    bool thirtyTwoBits = false;
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem > 0;
         xcb_format_next(&formats)) {
        if (formats.data->depth == screen.root_depth) {
            thirtyTwoBits = formats.data->bits_per_pixel == 32 && formats.data->scanline_pad == 32;
        }
    }
    const xcb_visualtype_t* visual = rootVisual(screen);
    return thirtyTwoBits && visual != nullptr && visual->_class == XCB_VISUAL_CLASS_TRUE_COLOR &&
           visual->red_mask == 0xFF0000 && visual->green_mask == 0x00FF00 && visual->blue_mask == 0x0000FF;
}

bool serverHas(X11Connection& c, xcb_extension_t& extension)
{
    const xcb_query_extension_reply_t* reply = xcb_get_extension_data(c.xcb(), &extension);
    return reply != nullptr && reply->present;
}

// A damage object on the root window: the server then tells, by one event
// after each emptying of its region, that something was drawn on the
// desktop. None (0) when the server does not offer it.
xcb_damage_damage_t createDesktopDamage(X11Connection& c)
{
    if (!serverHas(c, xcb_damage_id)) {
        return 0;
    }
    Reply<xcb_damage_query_version_reply_t> version(
        xcb_damage_query_version_reply(c.xcb(), xcb_damage_query_version(c.xcb(), 1, 1), nullptr));
    if (!version) {
        return 0;
    }
    const xcb_damage_damage_t damage = xcb_generate_id(c.xcb());
    Reply<xcb_generic_error_t> error(xcb_request_check(
        c.xcb(), xcb_damage_create_checked(c.xcb(), damage, c.root(), XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY)));
    return error ? 0 : damage;
}

// A region for the server to hand over what a damage object held when it
// is emptied. None (0) without XFixes 2, which regions need.
xcb_xfixes_region_t createRegion(X11Connection& c)
{
    if (!serverHas(c, xcb_xfixes_id)) {
        return 0;
    }
    Reply<xcb_xfixes_query_version_reply_t> version(
        xcb_xfixes_query_version_reply(c.xcb(), xcb_xfixes_query_version(c.xcb(), 2, 0), nullptr));
    if (!version || version->major_version < 2) {
        return 0;
    }
    const xcb_xfixes_region_t region = xcb_generate_id(c.xcb());
    Reply<xcb_generic_error_t> error(
        xcb_request_check(c.xcb(), xcb_xfixes_create_region_checked(c.xcb(), region, 0, nullptr)));
    return error ? 0 : region;
}

void makeOpaque(std::uint8_t* pixels, std::size_t pixelCount)
{
    for (std::size_t i = 0; i < pixelCount; ++i) {
        pixels[i * bytesPerPixel + 3] = 0xFF;
    }
}

std::optional<Rect> clipTo(const Rect& rect, const Size& desktop)
{
    const Rect clipped{std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, desktop.width),
                       std::min(rect.bottom, desktop.height)};
    if (clipped.width() <= 0 || clipped.height() <= 0) {
        return std::nullopt;
    }
    return clipped;
}

} // namespace

class ScreenGrabber::Impl
{
public:
    explicit Impl(AlphaByte alphaByte) : alpha(alphaByte)
    {
        valid = conn.isOpen() && rootIs32BitTrueColour(conn);
        if (!valid) {
            return;
        }
        const std::size_t bytes = byteCount(rootSize(conn));
        if (!serverHas(conn, xcb_shm_id) || !attachSegment(bytes)) {
            buffer.resize(bytes);
            return;
        }
        damage = createDesktopDamage(conn);
        if (damage != 0) {
            drawnRegion = createRegion(conn);
        }
    }

    ~Impl()
    {
        if (drawnRegion != 0) {
            xcb_xfixes_destroy_region(conn.xcb(), drawnRegion);
        }
        if (damage != 0) {
            xcb_damage_destroy(conn.xcb(), damage);
        }
        detachSegment();
        if (conn.isOpen()) {
            xcb_flush(conn.xcb());
        }
    }

    PixelView grabDesktop()
    {
        const Size desktop = rootSize(conn);
        // Damage is emptied before the grab, so that drawing during it is
        // reported next time. While the segment holds the last whole-desktop
        // grab, only the rows drawn on since then are fetched again.
        std::optional<Rect> drawn;
        if (desktopGrabbed && desktop.width == grabbedSize.width && desktop.height == grabbedSize.height) {
            drawn = restartDamageTakingDrawnArea();
        }
        const bool tracked = drawn.has_value() || restartDamage();
        const PixelView view =
            drawn ? refreshRows(*drawn, desktop) : grabRect({0, 0, desktop.width, desktop.height}, desktop);
        desktopGrabbed = tracked && !view.isNull() && segment != 0;
        grabbedSize = desktop;
        renewedRows =
            drawn && !view.isNull() ? drawnRows(*drawn, desktop) : Rect{0, 0, desktop.width, desktop.height};
        return view;
    }

    bool desktopUnchangedSinceGrab()
    {
        if (!desktopGrabbed || segment == 0 || xcb_connection_has_error(conn.xcb())) {
            return false;
        }
        // The size's round trip comes first: whatever was drawn before it is
        // then among the events read.
        const Size desktop = rootSize(conn);
        damageSeen = reportedSinceRestart() || damageSeen;
        return !damageSeen && desktop.width == grabbedSize.width && desktop.height == grabbedSize.height;
    }

    PixelView grabRect(const Rect& rect, const Size& desktop)
    {
        desktopGrabbed = false;
        renewedRows = {0, 0, desktop.width, desktop.height};
        if (!valid) {
            return {};
        }
        const std::optional<Rect> area = clipTo(rect, desktop);
        if (!area) {
            return {};
        }
        const std::size_t bytes = byteCount({area->width(), area->height()});
        if (segment != 0 && bytes > segmentBytes && !attachSegment(bytes)) {
            buffer.resize(bytes);
        }
        std::uint8_t* pixels = segment != 0 ? grabShared(*area, 0) : grabCopied(*area, bytes);
        if (pixels == nullptr) {
            return {};
        }
        if (alpha == AlphaByte::Opaque) {
            makeOpaque(pixels, bytes / bytesPerPixel);
        }
        return {pixels, area->width(), area->height(), area->width() * bytesPerPixel};
    }

    PixelView grabWindow(WindowHandle window)
    {
        if (!valid || window == 0 || !isViewable(conn, window)) {
            return {};
        }
        const std::optional<Rect> rect = frameRect(conn, window);
        return rect ? grabRect(*rect, rootSize(conn)) : PixelView{};
    }

    X11Connection conn;
    bool valid = false;
    xcb_shm_seg_t segment = 0;
    Rect renewedRows; // by the last grab

private:
    static std::size_t byteCount(const Size& size)
    {
        return std::size_t(size.width) * size.height * bytesPerPixel;
    }

    // Reads every event that arrived. The connection gets nothing but damage
    // reports and errors, and either may mean the desktop changed, unless the
    // server sent it before it handled the restart (an event carries the
    // number of our last request the server had read).
    bool reportedSinceRestart()
    {
        bool reported = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(conn.xcb())) {
            reported = reported || std::int32_t(event->full_sequence - restartSequence) >= 0;
            std::free(event);
        }
        return reported;
    }

    // Fetches the full-width rows the area touches into their place in the
    // segment, which holds the rest of the desktop from earlier grabs.
    PixelView refreshRows(const Rect& drawnArea, const Size& desktop)
    {
        desktopGrabbed = false;
        const int stride = desktop.width * bytesPerPixel;
        const Rect rows = drawnRows(drawnArea, desktop);
        if (rows.height() > 0) {
            std::uint8_t* band = grabShared(rows, std::size_t(rows.top) * stride);
            if (band == nullptr) {
                return {};
            }
            if (alpha == AlphaByte::Opaque) {
                makeOpaque(band, std::size_t(rows.width()) * rows.height());
            }
        }
        return {segmentAddress, desktop.width, desktop.height, stride};
    }

    // The full-width rows the area touches on the desktop; none when it
    // touches none.
    static Rect drawnRows(const Rect& area, const Size& desktop)
    {
        return clipTo({0, area.top, desktop.width, area.bottom}, desktop).value_or(Rect{});
    }

    // Empties the damage like restartDamage and tells the bounding box of
    // what it held (empty when nothing was drawn); nothing when that
    // cannot be known.
    std::optional<Rect> restartDamageTakingDrawnArea()
    {
        if (drawnRegion == 0) {
            return std::nullopt;
        }
        restartSequence = xcb_damage_subtract(conn.xcb(), damage, XCB_NONE, drawnRegion).sequence;
        damageSeen = false;
        Reply<xcb_xfixes_fetch_region_reply_t> reply(xcb_xfixes_fetch_region_reply(
            conn.xcb(), xcb_xfixes_fetch_region(conn.xcb(), drawnRegion), nullptr));
        if (!reply) {
            return std::nullopt;
        }
        const xcb_rectangle_t& box = reply->extents;
        return Rect{box.x, box.y, box.x + box.width, box.y + box.height};
    }

    bool restartDamage()
    {
        if (damage == 0) {
            return false;
        }
        restartSequence = xcb_damage_subtract(conn.xcb(), damage, XCB_NONE, XCB_NONE).sequence;
        damageSeen = false;
        return true;
    }

    bool attachSegment(std::size_t bytes)
    {
        detachSegment();
        const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0) {
            return false;
        }
        void* address = shmat(id, nullptr, 0);
        xcb_shm_seg_t seg = xcb_generate_id(conn.xcb());
        Reply<xcb_generic_error_t> error;
        if (address != reinterpret_cast<void*>(-1)) {
            error.reset(xcb_request_check(conn.xcb(), xcb_shm_attach_checked(conn.xcb(), seg, id, 0)));
        }
        // Marked for removal at once: the kernel frees it when both sides let go.
        shmctl(id, IPC_RMID, nullptr);
        if (address == reinterpret_cast<void*>(-1)) {
            return false;
        }
        if (error) {
            shmdt(address);
            return false;
        }
        segment = seg;
        segmentAddress = static_cast<std::uint8_t*>(address);
        segmentBytes = bytes;
        return true;
    }

    void detachSegment()
    {
        if (segment == 0) {
            return;
        }
        xcb_shm_detach(conn.xcb(), segment);
        shmdt(segmentAddress);
        segment = 0;
        segmentAddress = nullptr;
        segmentBytes = 0;
    }

    // Writes the area's pixels, rows packed, at the offset in the segment.
    std::uint8_t* grabShared(const Rect& area, std::size_t offset)
    {
        const auto cookie =
            xcb_shm_get_image(conn.xcb(), conn.root(), std::int16_t(area.left), std::int16_t(area.top),
                              std::uint16_t(area.width()), std::uint16_t(area.height()), ~0u,
                              XCB_IMAGE_FORMAT_Z_PIXMAP, segment, std::uint32_t(offset));
        Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(conn.xcb(), cookie, nullptr));
        return reply ? segmentAddress + offset : nullptr;
    }

    std::uint8_t* grabCopied(const Rect& area, std::size_t bytes)
    {
        const auto cookie = xcb_get_image(conn.xcb(), XCB_IMAGE_FORMAT_Z_PIXMAP, conn.root(),
                                          std::int16_t(area.left), std::int16_t(area.top),
                                          std::uint16_t(area.width()), std::uint16_t(area.height()), ~0u);
        Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(conn.xcb(), cookie, nullptr));
        if (!reply || std::size_t(xcb_get_image_data_length(reply.get())) < bytes) {
            return nullptr;
        }
        if (buffer.size() < bytes) {
            buffer.resize(bytes);
        }
        std::memcpy(buffer.data(), xcb_get_image_data(reply.get()), bytes);
        return buffer.data();
    }

    AlphaByte alpha;
    xcb_damage_damage_t damage = 0;
    xcb_xfixes_region_t drawnRegion = 0;
    unsigned int restartSequence = 0;
    bool damageSeen = true;
    // The last grab was of the whole desktop, through the segment (which
    // still holds it), with damage restarted.
    bool desktopGrabbed = false;
    Size grabbedSize;
    std::uint8_t* segmentAddress = nullptr;
    std::size_t segmentBytes = 0;
    std::vector<std::uint8_t> buffer;
};

ScreenGrabber::ScreenGrabber(AlphaByte alpha) : impl(std::make_unique<Impl>(alpha)) {}
ScreenGrabber::~ScreenGrabber() = default;

bool ScreenGrabber::isValid() const
{
    return impl->valid;
}

bool ScreenGrabber::usesSharedMemory() const
{
    return impl->segment != 0;
}

PixelView ScreenGrabber::grabDesktop()
{
    return impl->grabDesktop();
}

bool ScreenGrabber::desktopUnchangedSinceGrab()
{
    return impl->desktopUnchangedSinceGrab();
}

Rect ScreenGrabber::rowsRenewedByLastGrab() const
{
    return impl->renewedRows;
}

PixelView ScreenGrabber::grabRect(const Rect& rect)
{
    return impl->grabRect(rect, rootSize(impl->conn));
}

PixelView ScreenGrabber::grabWindow(WindowHandle window)
{
    return impl->grabWindow(window);
}

} // namespace platform
