/*
 * packetLayout checks that a datagram holds the headers it announces and finds where its JPEG
 * bytes start. push copies each payload into the current frame at its fragment offset. When the
 * marker bit arrives, push returns the frame with the zero fill after the end-of-image marker
 * trimmed. current, contiguous and gap carry over between calls, so the packets of one frame must
 * go through the same assembler. decodeJpeg then decompresses a finished frame fully.
 */
#include "rtpframes.h"

#include <byteorder/byteorder.h>
#include <turbojpeg.h>

#include <cstring>

namespace {

constexpr std::size_t rtpHeaderSize = 12;
constexpr std::size_t jpegHeaderSize = 8;
constexpr std::size_t restartHeaderSize = 4;
constexpr std::size_t quantHeaderSize = 4;

struct PacketLayout
{
    std::size_t mainHeader = 0; // where the RFC 2435 main JPEG header starts
    std::size_t data = 0;       // where the JPEG bytes start
};

// The layout of an RTP/JPEG packet, per RFC 3550 section 5.1 and RFC 2435
// section 3; nothing when the datagram is too short for what its headers announce.
std::optional<PacketLayout> packetLayout(const std::uint8_t* d, std::size_t length)
{
    if (length < rtpHeaderSize)
        return std::nullopt;
    // The low four bits count the 4-byte CSRC entries. After an extension's 4-byte header, its
    // length field gives further 32-bit words.
    const int csrcCount = d[0] & 0x0f;
    const bool extension = d[0] & 0x10;
    std::size_t pos = rtpHeaderSize + std::size_t(csrcCount) * 4;
    if (extension) {
        if (length < pos + 4)
            return std::nullopt;
        pos += 4 + std::size_t(getU16be(d + pos + 2)) * 4;
    }
    if (length < pos + jpegHeaderSize)
        return std::nullopt;
    PacketLayout layout;
    layout.mainHeader = pos;
    const std::uint8_t* main = d + pos;
    const std::uint32_t offset = getU24be(main + 1);
    const int type = main[4];
    const int q = main[5];
    pos += jpegHeaderSize;
    // Types 64 to 127 carry a restart marker header.
    if (type >= 64 && type <= 127)
        pos += restartHeaderSize;
    // A quantization table header appears only in the first packet of a frame (offset 0) and only
    // when Q is 128 or more. Its bytes 2 and 3 give the length of the tables that follow.
    if (q >= 128 && offset == 0) {
        if (length < pos + quantHeaderSize)
            return std::nullopt;
        pos += quantHeaderSize + getU16be(d + pos + 2);
    }
    // Catches a quantization table length that runs past the end of the datagram.
    if (pos > length)
        return std::nullopt;
    layout.data = pos;
    return layout;
}

} // namespace

std::size_t jpegLengthWithoutFill(const std::uint8_t* bytes, std::size_t length)
{
    // For example, data ending FF D9 00 00 loses its last two bytes. Data that is all zeros gives
    // 0.
    while (length > 0 && bytes[length - 1] == 0)
        --length;
    if (length < 2 || bytes[length - 2] != 0xff || bytes[length - 1] != 0xd9)
        return 0;
    return length;
}

std::optional<RtpJpegFrame> RtpJpegAssembler::push(const std::uint8_t* d, std::size_t length)
{
    const std::optional<PacketLayout> layout = packetLayout(d, length);
    if (!layout)
        return std::nullopt;
    const std::uint8_t* main = d + layout->mainHeader;
    const std::size_t start = layout->data;
    const std::size_t offset = getU24be(main + 1);
    // Offset 0 starts a new frame, and any unfinished one is dropped.
    if (offset == 0) {
        current = RtpJpegFrame{};
        contiguous = 0;
        gap = false;
    }
    current.payloadType = d[1] & 0x7f;
    current.timestamp = getU32be(d + 4);
    current.ssrc = getU32be(d + 8);
    current.declaredWidth = main[6] * 8;
    current.declaredHeight = main[7] * 8;
    ++current.packets;

    const std::size_t count = length - start;
    // A lost, reordered or repeated packet gives an offset other than contiguous. Once set, gap
    // stays set until the next packet with offset 0.
    if (offset != contiguous)
        gap = true;
    // The offset is 24 bits, so a frame never needs more than 16 MiB here.
    if (current.jpeg.size() < offset + count)
        current.jpeg.resize(offset + count);
    std::memcpy(current.jpeg.data() + offset, d + start, count);
    if (!gap)
        contiguous = offset + count;

    const bool marker = d[1] & 0x80;
    if (!marker)
        return std::nullopt;
    RtpJpegFrame done = std::move(current);
    done.whole = !gap;
    const std::size_t cut = jpegLengthWithoutFill(done.jpeg.data(), done.jpeg.size());
    done.endsWithEoi = cut != 0;
    if (cut)
        done.jpeg.resize(cut);
    current = RtpJpegFrame{};
    contiguous = 0;
    // Packets of a frame whose first packet never arrives thus mark that frame as not whole.
    gap = true; // until the next frame's first packet
    return done;
}

// Reads the header first, then decodes the whole picture into a width x height x 3 RGB buffer that
// is thrown away afterwards. width and height come from the header even when the full decode
// fails.
DecodedJpeg decodeJpeg(const std::vector<std::uint8_t>& jpeg)
{
    DecodedJpeg result;
    tjhandle handle = tjInitDecompress();
    if (!handle)
        return result;
    int subsampling = 0;
    int colorspace = 0;
    auto* data = const_cast<unsigned char*>(jpeg.data());
    const auto size = static_cast<unsigned long>(jpeg.size());
    if (tjDecompressHeader3(handle, data, size, &result.width, &result.height, &subsampling, &colorspace) ==
            0 &&
        result.width > 0 && result.height > 0) {
        std::vector<unsigned char> pixels(std::size_t(result.width) * std::size_t(result.height) * 3);
        result.ok = tjDecompress2(handle, data, size, pixels.data(), result.width, 0, result.height, TJPF_RGB,
                                  0) == 0;
    }
    tjDestroy(handle);
    return result;
}
