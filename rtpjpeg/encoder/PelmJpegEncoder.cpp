/*
 * Compresses one planar 4:2:0 frame into a JPEG with libjpeg-turbo at a fixed quality, using a
 * frame size held in file-level variables between calls. A compressor handle is made and destroyed
 * on each encode. The buffer that libjpeg-turbo allocates for the output is freed on return, so
 * the size is the only state that outlives a call.
 */
#include "PelmJpegEncoder.h"

#include <turbojpeg.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

constexpr int kQuality = 85;
// Rows of the planes follow each other without padding.
constexpr int kRowAlignment = 1;

int frameWidth = 1024;
int frameHeight = 768;

class Compressor
{
public:
    Compressor() : handle_(tjInitCompress()) {}
    ~Compressor()
    {
        if (handle_ != nullptr)
            tjDestroy(handle_);
    }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    tjhandle get() const { return handle_; }

private:
    tjhandle handle_;
};

class TurboBuffer
{
public:
    ~TurboBuffer() { tjFree(data); }
    unsigned char* data = nullptr;
    unsigned long size = 0;
};

} // namespace

void encSetFrameSize(int width, int height)
{
    frameWidth = width;
    frameHeight = height;
}

uint64_t encRawFrameSize(int width, int height)
{
    if (width <= 0 || height <= 0)
        return 0;
    // Rows are not padded; for 1024 x 768 this is 1024*768 + 2*512*384 = 1179648 bytes.
    return tjBufSizeYUV2(width, kRowAlignment, height, TJSAMP_420);
}

int encJpegFrame(const uint8_t* rawFrame, uint8_t* output, int capacity)
{
    if (rawFrame == nullptr || output == nullptr || capacity <= 0 || frameWidth <= 0 || frameHeight <= 0)
        return 0;
    Compressor compressor;
    if (compressor.get() == nullptr)
        return 0;
    TurboBuffer jpeg;
    // libjpeg-turbo allocates jpeg.data to fit the whole file, so the copy below truncates only
    // when the caller's buffer is smaller.
    if (tjCompressFromYUV(compressor.get(), rawFrame, frameWidth, kRowAlignment, frameHeight, TJSAMP_420,
                          &jpeg.data, &jpeg.size, kQuality, 0) != 0)
        return 0;
    std::memcpy(output, jpeg.data, std::min<unsigned long>(jpeg.size, static_cast<unsigned long>(capacity)));
    // The full length is reported even when output was truncated, letting the caller see that
    // capacity was too small.
    return static_cast<int>(std::min<unsigned long>(jpeg.size, INT_MAX));
}
