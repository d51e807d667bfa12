#include "capture.h"
#include "debuglog.h"

#include "clientstate.h"
#include "framepath.h"
#include "messages.h"

#include <QDebug>
#include <QImage>
#include <QPixmap>

#include <optional>

// The frames of the share source, on the GUI thread.

namespace {

const char tabThumbnailClass[] = "TabThumbnailWindow";

QByteArray jpegFrame;
platform::WindowHandle appWindow = 0;

// Kept for the whole run: the grab's shared memory, the scaled picture and
// the encoder are made once and reused by every frame. The scaler and the
// encoder ignore the fourth byte of a pixel, so the grab leaves it as is.
struct FramePath
{
    platform::ScreenGrabber grabber{platform::AlphaByte::AsServed};
    FrameScaler scaler;
    JpegEncoder encoder;
    // The scaler holds the picture of the grabber's last grab, one of the
    // whole desktop; the next such grab then only rescales what it renewed.
    bool scaledLastDesktopGrab = false;
};

// What jpegFrame was made of when it is the frame of the grabber's last
// grab, a whole-desktop one. The encoder gives the same bytes for the same
// pixels, so while the desktop stays as grabbed it is sent again as it is.
struct DesktopFrame
{
    QSize desktop;
    QSize scaledSize;
};
std::optional<DesktopFrame> lastDesktopFrame;
int reusedFrames = 0;

FramePath& framePath()
{
    static FramePath path;
    return path;
}

struct DesktopGrab
{
    platform::PixelView picture;
    QSize scaledSize;
    platform::Rect renewedRows; // that differ from the picture the scaler holds
};

void logDesktopSize(const char* debugPrefix, QSize desktop)
{
    qCDebug(lcDeskshare).nospace() << debugPrefix << "desktop_size width  = " << desktop.width();
    qCDebug(lcDeskshare).nospace() << debugPrefix << "desktop_size height = " << desktop.height();
    qCDebug(lcDeskshare).nospace() << debugPrefix << "desktop_ratio = "
                                   << double(desktop.width()) / double(desktop.height());
}

QSize desktopScaledSize(QSize desktop)
{
    return keepAspectSize(desktop, desktopFrameBox(desktop, isKrdFamily));
}

// Grabs the whole desktop and applies the frame-size rule, with its debug
// lines under the given prefix.
DesktopGrab grabDesktopForFrame(const char* debugPrefix)
{
    DesktopGrab grab;
    lastDesktopFrame.reset();
    FramePath& path = framePath();
    const bool sinceScaled = path.scaledLastDesktopGrab;
    path.scaledLastDesktopGrab = false;
    grab.picture = path.grabber.grabDesktop();
    grab.renewedRows = sinceScaled ? path.grabber.rowsRenewedByLastGrab()
                                   : platform::Rect{0, 0, grab.picture.width, grab.picture.height};
    // A grab of the whole desktop has the desktop's size; asked apart only
    // when there is no grab.
    QSize desktop(grab.picture.width, grab.picture.height);
    if (grab.picture.isNull()) {
        const platform::Size size = platform::desktopSize();
        desktop = QSize(size.width, size.height);
    }
    logDesktopSize(debugPrefix, desktop);
    grab.scaledSize = desktopScaledSize(desktop);
    return grab;
}

void logScaledSize(const char* debugPrefix, QSize size)
{
    qCDebug(lcDeskshare).nospace() << debugPrefix << "scaled size width  = " << size.width();
    qCDebug(lcDeskshare).nospace() << debugPrefix << "scaled size height = " << size.height();
}

void stopForMissingWindow(const char* debugLine, const QString& notice)
{
    sharingStopped = true;
    qCDebug(lcDeskshare) << debugLine;
    b_triggerBtnStop = true;
    showNonModalNotice(notice);
}

// Encodes the picture scaled into `size` into jpegFrame; an empty picture
// leaves jpegFrame empty.
void encodeFrame(const platform::PixelView& picture, QSize size, ScaleFilter filter)
{
    FramePath& path = framePath();
    if (picture.isNull()) {
        jpegFrame.resize(0);
        return;
    }
    path.scaledLastDesktopGrab = false;
    path.encoder.encode(path.scaler.scale(picture, size, filter), jpegFrame);
}

// True, with the frame's debug lines, when jpegFrame is already the frame of
// the desktop as it is now.
bool desktopFrameStillCurrent(const char* debugPrefix)
{
    if (!lastDesktopFrame || desktopScaledSize(lastDesktopFrame->desktop) != lastDesktopFrame->scaledSize ||
        !framePath().grabber.desktopUnchangedSinceGrab())
        return false;
    logDesktopSize(debugPrefix, lastDesktopFrame->desktop);
    logScaledSize(debugPrefix, lastDesktopFrame->scaledSize);
    ++reusedFrames;
    return true;
}

// Grabs, scales and encodes the desktop into jpegFrame, unless jpegFrame is
// still its frame.
void encodeDesktopFrame()
{
    const char prefix[] = "";
    if (desktopFrameStillCurrent(prefix))
        return;
    const DesktopGrab grab = grabDesktopForFrame(prefix);
    logScaledSize(prefix, grab.scaledSize);
    FramePath& path = framePath();
    if (grab.picture.isNull()) {
        jpegFrame.resize(0);
        return;
    }
    path.encoder.encode(path.scaler.rescale(grab.picture, grab.scaledSize, ScaleFilter::Smooth,
                                            grab.renewedRows.top, grab.renewedRows.bottom),
                        jpegFrame);
    path.scaledLastDesktopGrab = true;
    if (!jpegFrame.isEmpty())
        lastDesktopFrame = DesktopFrame{QSize(grab.picture.width, grab.picture.height), grab.scaledSize};
}

} // namespace

QString appWindowTitle;

int reusedDesktopFrames()
{
    return reusedFrames;
}

QByteArray lastFrameJpeg()
{
    return jpegFrame;
}

QSize connectFrameSize()
{
    const char prefix[] = "establishConnect ";
    const QSize size = grabDesktopForFrame(prefix).scaledSize;
    logScaledSize(prefix, size);
    return size;
}

void forgetDesktopFrame()
{
    lastDesktopFrame.reset();
}

FrameCapture captureFrame()
{
    FramePath& path = framePath();
    if (shareAppMode == 0) {
        encodeDesktopFrame();
        return FrameCapture::Made;
    }
    lastDesktopFrame.reset();
    const std::string title = appWindowTitle.toStdString();
    if (!appWindow) {
        appWindow = platform::findWindowByTitle(title);
        if (!appWindow) {
            stopForMissingWindow("b_triggerBtnStop setting TRUE 111",
                                 "The selected application does not exist");
            return FrameCapture::NoSource;
        }
    }
    const bool tabThumbnail = platform::windowClassName(appWindow) == tabThumbnailClass;
    if (tabThumbnail)
        appWindow = platform::findWindowByTitle(title);
    if (platform::isDesktopWindow(appWindow))
        return FrameCapture::NoSource;
    const platform::PixelView jpegImgStream =
        tabThumbnail ? path.grabber.grabRect(platform::Rect{}) : path.grabber.grabWindow(appWindow);
    if (jpegImgStream.isNull()) {
        qCDebug(lcDeskshare) << "NULL == jpegImgStream";
        stopForMissingWindow("b_triggerBtnStop setting TRUE 222", "The selected application is close");
        return FrameCapture::SourceClosed;
    }
    const QSize size = keepAspectSize(QSize(jpegImgStream.width, jpegImgStream.height), appFrameBox());
    encodeFrame(jpegImgStream, size, ScaleFilter::Fast);
    return FrameCapture::Made;
}

void probeAppWindow(QPixmap& probe)
{
    appWindow = platform::findWindowByTitle(appWindowTitle.toStdString());
    if (appWindow && platform::windowClassName(appWindow) == tabThumbnailClass) {
        appWindow = 0;
        return;
    }
    if (!appWindow || platform::isDesktopWindow(appWindow))
        return;
    // QImage::Format_RGB32 wants opaque alpha, which the frame path's grabber
    // does not write; a probe is rare enough for a grabber of its own.
    platform::ScreenGrabber opaqueGrabber;
    const platform::PixelView copy = opaqueGrabber.grabWindow(appWindow);
    if (!copy.isNull())
        probe = QPixmap::fromImage(
            QImage(copy.pixels, copy.width, copy.height, copy.stride, QImage::Format_RGB32).copy());
}
