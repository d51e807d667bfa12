#pragma once

// The frame path of a share: the size rules, and the scaler and JPEG encoder
// that work in buffers kept from frame to frame, so that a frame allocates
// nothing once the first one of its size is made.

#include "platform/windowsystem.h"

#include <QByteArray>
#include <QSize>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// The UDP port of the RTP stream, on this machine and on the device.
constexpr int rtpPort = 50001;

// The address this machine sends from to `remote` (IPv4 text): the source
// address the routing gives a UDP socket connected to it, so that the RTP
// stream leaves by the interface that reaches the device. The first address
// of the machine's interfaces when there is no route; empty when there is none.
QByteArray localAddressToward(const QString& remote);

// The box a desktop frame is scaled into: 1280 x 720 for a KRD device on a
// desktop wider than 3:2 (strictly), else 1024 x 768.
QSize desktopFrameBox(QSize desktop, bool krdFamily);

// The box an application-window frame is scaled into.
QSize appFrameBox();

// The size of a picture of `source` scaled into `box` with its aspect ratio
// kept, in integer arithmetic; each side at least 1. Pictures smaller than
// the box are enlarged.
QSize keepAspectSize(QSize source, QSize box);

enum class ScaleFilter
{
    Fast,  // nearest pixel
    Smooth // bilinear
};

class FrameScaler
{
public:
    // Scales `source` into a picture of `size`, kept until the next call.
    platform::PixelView scale(const platform::PixelView& source, QSize size, ScaleFilter filter);
    // The same, for a source that differs from the one of the last call only
    // in its full-width rows `renewedTop` to `renewedBottom` (just outside):
    // only the picture rows they reach are made again, to the very bytes a
    // whole scale gives.
    platform::PixelView rescale(const platform::PixelView& source, QSize size, ScaleFilter filter,
                                int renewedTop, int renewedBottom);

private:
    struct Made
    {
        int sourceWidth;
        int sourceHeight;
        QSize size;
        ScaleFilter filter;
    };
    static bool sameScale(const Made& a, const Made& b);

    std::vector<std::uint8_t> buffer;
    std::optional<Made> made; // what buffer holds a scale of
};

class JpegEncoder
{
public:
    JpegEncoder();
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    // Replaces the contents of `jpeg` by the picture as a baseline JPEG,
    // 4:2:0, quality 75. The array keeps its capacity, so a frame of a size
    // seen before is written without allocation. False when encoding failed
    // (`jpeg` is then empty).
    bool encode(const platform::PixelView& picture, QByteArray& jpeg);

private:
    void* handle;
    std::vector<std::uint8_t> planes; // Y, Cb and Cr of the picture being encoded
};
