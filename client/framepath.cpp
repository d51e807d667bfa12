/*
 * Sizes, scales and JPEG-encodes the frames of a share, and finds the local address the RTP stream
 * is sent from. A frame box is picked, keepAspectSize fits the source into it, FrameScaler scales
 * the source into its own buffer, and JpegEncoder turns that picture into planes and then a JPEG
 * in the caller's array. Both objects keep their buffers between calls, and the view a scale
 * returns points into the scaler's buffer, so it stays valid only until the next scale or rescale.
 */
#include "framepath.h"

#include <QHostAddress>
#include <QNetworkInterface>

#include <arpa/inet.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>

QSize desktopFrameBox(QSize desktop, bool krdFamily)
{
    // For example, 1920 x 1080 gives about 1.78 and takes 1280 x 720 for a KRD device, while 1440
    // x 960 is exactly 1.5 and takes 1024 x 768.
    const double ratio = double(desktop.width()) / double(desktop.height());
    if (ratio > 1.5 && krdFamily)
        return QSize(1280, 720);
    return QSize(1024, 768);
}

QSize appFrameBox()
{
    return QSize(1024, 768);
}

QSize keepAspectSize(QSize source, QSize box)
{
    // A source with a zero or negative side has no aspect ratio to keep, so the whole box is used.
    if (source.isEmpty())
        return box;
    // For example, 1920 x 1080 into 1024 x 768 gives 1024 x 576. A 4000 x 1 strip rounds to 1024 x
    // 0, which the clamp below turns into 1024 x 1.
    const QSize size = source.scaled(box, Qt::KeepAspectRatio);
    return QSize(std::max(size.width(), 1), std::max(size.height(), 1));
}

namespace {

libyuv::FilterMode filterMode(ScaleFilter filter)
{
    return filter == ScaleFilter::Smooth ? libyuv::kFilterBilinear : libyuv::kFilterNone;
}

} // namespace

platform::PixelView FrameScaler::scale(const platform::PixelView& source, QSize size, ScaleFilter filter)
{
    // Four bytes per ARGB pixel with no row padding; resizing to the same size reuses the vector's
    // storage.
    const int stride = size.width() * 4;
    buffer.resize(std::size_t(stride) * std::size_t(size.height()));
    libyuv::ARGBScale(source.pixels, source.stride, source.width, source.height, buffer.data(), stride,
                      size.width(), size.height(), filterMode(filter));
    // This record lets rescale tell whether the buffer already holds a scale of the same geometry.
    made = Made{source.width, source.height, size, filter};
    return platform::PixelView{buffer.data(), size.width(), size.height(), stride};
}

bool FrameScaler::sameScale(const Made& a, const Made& b)
{
    return a.sourceWidth == b.sourceWidth && a.sourceHeight == b.sourceHeight && a.size == b.size &&
           a.filter == b.filter;
}

platform::PixelView FrameScaler::rescale(const platform::PixelView& source, QSize size, ScaleFilter filter,
                                         int renewedTop, int renewedBottom)
{
    // Any change in source size, picture size or filter falls back to a whole scale, and so does
    // the first call, since there is nothing to patch.
    if (!made || !sameScale(*made, Made{source.width, source.height, size, filter}))
        return scale(source, size, filter);
    const int stride = size.width() * 4;
    // With an empty range the buffer is returned as it is.
    if (renewedBottom > renewedTop) {
        // A picture row blends the source rows around its position; two
        // more rows on either side cover the rounding.
        const std::int64_t height = size.height();
        // Source row r lands near picture row r * height / source height; the 64-bit height keeps
        // that product from overflowing. For example, with 1080 source rows, 576 picture rows and
        // rows 100 to 200 renewed, first is 99*576/1080 = 52, less 2, giving 50, and last is
        // ceil(200*576/1080) = 107, plus 2, giving 109.
        const int first = std::max(0, int((renewedTop - 1) * height / source.height) - 2);
        const int last =
            std::min(size.height(), int((renewedBottom * height + source.height - 1) / source.height) + 2);
        // The clip scales with the full source and destination geometry but writes only picture
        // rows first to last, so those rows match what a whole scale would produce.
        libyuv::ARGBScaleClip(source.pixels, source.stride, source.width, source.height, buffer.data(),
                              stride, size.width(), size.height(), 0, first, size.width(), last - first,
                              filterMode(filter));
    }
    return platform::PixelView{buffer.data(), size.width(), size.height(), stride};
}

// tjInitCompress can return null; encode then fails rather than using the handle.
JpegEncoder::JpegEncoder() : handle(tjInitCompress()) {}

JpegEncoder::~JpegEncoder()
{
    if (handle)
        tjDestroy(handle);
}

bool JpegEncoder::encode(const platform::PixelView& picture, QByteArray& jpeg)
{
    // The quality the Qt image writer uses when none is given.
    constexpr int defaultQuality = 75;
    const int width = picture.width;
    const int height = picture.height;
    // This is the worst-case JPEG size for these dimensions; -1 means the library rejects them.
    const unsigned long capacity = tjBufSize(width, height, TJSAMP_420);
    if (!handle || capacity == static_cast<unsigned long>(-1)) {
        jpeg.resize(0);
        return false;
    }
    // JPEG's own full-range YCbCr, made with libyuv's SIMD rows: the encoder
    // then only transforms and codes.
    const int chromaWidth = (width + 1) / 2;
    // Chroma is halved with rounding up, so a 1025 x 769 picture has 513 x 385 chroma planes.
    const int chromaHeight = (height + 1) / 2;
    const std::size_t lumaBytes = std::size_t(width) * std::size_t(height);
    const std::size_t chromaBytes = std::size_t(chromaWidth) * std::size_t(chromaHeight);
    // A single allocation holds Y, then Cb, then Cr, one after another.
    planes.resize(lumaBytes + 2 * chromaBytes);
    std::uint8_t* y = planes.data();
    std::uint8_t* cb = y + lumaBytes;
    std::uint8_t* cr = cb + chromaBytes;
    libyuv::ARGBToJ420(picture.pixels, picture.stride, y, width, cb, chromaWidth, cr, chromaWidth, width,
                       height);

    // The array is grown to the worst case so the encoder can write into it in place; it is cut to
    // the real length afterwards.
    jpeg.resize(qsizetype(capacity));
    auto* out = reinterpret_cast<unsigned char*>(jpeg.data());
    unsigned long length = capacity;
    const unsigned char* planeStarts[3] = {y, cb, cr};
    const int strides[3] = {width, chromaWidth, chromaWidth};
    const int failed = tjCompressFromYUVPlanes(handle, planeStarts, width, strides, height, TJSAMP_420, &out,
                                               &length, defaultQuality, TJFLAG_NOREALLOC);
    jpeg.resize(failed ? 0 : qsizetype(length));
    return !failed;
}

// Connecting a UDP socket sends nothing; it only fixes the route and with it
// the source address.
QByteArray localAddressToward(const QString& remote)
{
    QByteArray local;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(rtpPort);
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // inet_pton accepts only dotted IPv4 text, so a host name or IPv6 text falls through to the
    // interface fallback.
    if (fd >= 0 && inet_pton(AF_INET, remote.toLatin1().constData(), &to.sin_addr) == 1 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        char text[INET_ADDRSTRLEN] = {};
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&from), &length) == 0 &&
            inet_ntop(AF_INET, &from.sin_addr, text, sizeof text))
            local = text;
    }
    // The socket is closed whether or not the lookup worked.
    if (fd >= 0)
        close(fd);
    if (local.isEmpty()) {
        const QList<QHostAddress> addresses = QNetworkInterface::allAddresses();
        if (!addresses.isEmpty())
            local = addresses.first().toString().toUtf8();
    }
    return local;
}
