#pragma once

// Reassembly of the RTP/JPEG frames (RFC 2435) that the client sends: each
// frame is a whole JPEG file cut into fixed-size payloads, the last one
// filled up with zero bytes. Pure: datagrams in, frames out.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

struct RtpJpegFrame
{
    std::vector<std::uint8_t> jpeg; // the JPEG file, zero fill after its end cut off
    std::uint32_t ssrc = 0;
    std::uint32_t timestamp = 0;
    int payloadType = 0;
    int packets = 0;
    int declaredWidth = 0; // from the RTP/JPEG header, in pixels (blocks of 8)
    int declaredHeight = 0;
    bool whole = false; // every byte from offset 0 to the marker packet arrived
    bool endsWithEoi = false;
};

// Returns the length of `bytes` once the zero fill that follows the JPEG's
// end-of-image marker (FF D9) is cut; 0 when the data ends in no such marker.
std::size_t jpegLengthWithoutFill(const std::uint8_t* bytes, std::size_t length);

struct DecodedJpeg
{
    bool ok = false; // the whole picture decoded
    int width = 0;
    int height = 0;
};

// Decodes the JPEG fully, so that a picture that cannot be shown is told apart.
DecodedJpeg decodeJpeg(const std::vector<std::uint8_t>& jpeg);

class RtpJpegAssembler
{
public:
    // Takes one datagram. Returns the frame that its marker bit ends, if any.
    // Datagrams too short for the headers they announce are dropped.
    std::optional<RtpJpegFrame> push(const std::uint8_t* datagram, std::size_t length);

private:
    RtpJpegFrame current;
    std::size_t contiguous = 0; // bytes from offset 0 received without a gap
    bool gap = false;
};
