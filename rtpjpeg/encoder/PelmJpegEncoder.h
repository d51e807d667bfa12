// PelmJpegEncoder: encodes one raw frame into a JPEG file (libjpeg-turbo).
//
// Raw frame layout: planar YUV 4:2:0 (I420) without padding: the Y plane (width x height bytes), then the U
// plane and the V plane, each ((width + 1) / 2) x ((height + 1) / 2) bytes. encRawFrameSize gives the total.
//
// The frame size is set beforehand with encSetFrameSize (1024 x 768 until then); encJpegFrame itself gets
// only the frame's address, as its callers expect. The size is process-wide: use the encoder from one thread.
#pragma once

#include <cstdint>

#if defined(PELMJPEGENCODER_BUILDING)
#define PELMJPEGENCODER_EXPORT __attribute__((visibility("default")))
#else
#define PELMJPEGENCODER_EXPORT
#endif

// Sets the size of the frames that encJpegFrame encodes. Sizes of 0 or less make encJpegFrame give 0.
PELMJPEGENCODER_EXPORT void encSetFrameSize(int width, int height);

// Bytes of a raw frame of that size; 0 for a size of 0 or less.
PELMJPEGENCODER_EXPORT uint64_t encRawFrameSize(int width, int height);

// Encodes the raw frame into output (capacity bytes). Returns the length of the whole JPEG file; when that
// is capacity or more, output holds only its first capacity bytes. Returns 0 when nothing was encoded
// (null frame or output, capacity of 0 or less, bad frame size, encoder failure).
PELMJPEGENCODER_EXPORT int encJpegFrame(const uint8_t* rawFrame, uint8_t* output, int capacity);
