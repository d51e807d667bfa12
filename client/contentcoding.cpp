/*
 * Decodes a reply body under one of four content codings. Each decoder is given the whole body at
 * once and drained 16 KiB at a time into a growing output, and the output size is checked after
 * each chunk so decoding stops once it passes the limit. Input left after the stream's end, or a
 * stream that stops short, counts as Failed. decodeBody picks the decoder by name and hands back
 * the body only when it decoded whole.
 */
#include "contentcoding.h"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <cstdint>
#include <memory>

namespace {

Decoded inflateBody(const QByteArray& coded, qint64 limit, QByteArray& out, bool raw)
{
    z_stream stream{};
    // Zlib or gzip, told by the header, as Qt's stack does; raw deflate on
    // the second try.
    if (inflateInit2(&stream, raw ? -MAX_WBITS : MAX_WBITS + 32) != Z_OK)
        return Decoded::Failed;
    std::unique_ptr<z_stream, decltype(&inflateEnd)> guard(&stream, inflateEnd);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(coded.constData()));
    stream.avail_in = uInt(coded.size());
    char buffer[16 * 1024];
    for (;;) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        const int result = inflate(&stream, Z_NO_FLUSH);
        // The check follows each chunk, so out can reach the limit plus 16 KiB before BoundPassed,
        // e.g. at most 1 MiB + 16384 bytes.
        out.append(buffer, int(sizeof buffer - stream.avail_out));
        if (out.size() > limit)
            return Decoded::BoundPassed;
        if (result == Z_STREAM_END)
            return stream.avail_in == 0 ? Decoded::Whole : Decoded::Failed;
        // The raw retry happens only when the first try produced no output, so out is still empty
        // when the retry appends to it.
        if (result == Z_DATA_ERROR && !raw && stream.total_out == 0)
            return inflateBody(coded, limit, out, true);
        if (result != Z_OK)
            return Decoded::Failed; // a broken stream, or one cut short (Z_BUF_ERROR)
    }
}

Decoded unbrotli(const QByteArray& coded, qint64 limit, QByteArray& out)
{
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!state)
        return Decoded::Failed;
    size_t availableIn = size_t(coded.size());
    auto nextIn = reinterpret_cast<const uint8_t*>(coded.constData());
    uint8_t buffer[16 * 1024];
    for (;;) {
        size_t availableOut = sizeof buffer;
        uint8_t* nextOut = buffer;
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(state.get(), &availableIn, &nextIn,
                                                                         &availableOut, &nextOut, nullptr);
        out.append(reinterpret_cast<const char*>(buffer), int(sizeof buffer - availableOut));
        if (out.size() > limit)
            return Decoded::BoundPassed;
        if (result == BROTLI_DECODER_RESULT_SUCCESS)
            return availableIn == 0 ? Decoded::Whole : Decoded::Failed;
        // All input is given at once, so NEEDS_MORE_INPUT here means the stream was cut short.
        if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)
            return Decoded::Failed; // an error, or more input needed at its end
    }
}

Decoded unzstd(const QByteArray& coded, qint64 limit, QByteArray& out)
{
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (!context)
        return Decoded::Failed;
    // The decoder's window is what it holds: 8 MiB at most, what the
    // standard levels of zstd (up to 19) ask for.
    ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, 23);
    ZSTD_inBuffer input{coded.constData(), size_t(coded.size()), 0};
    char buffer[16 * 1024];
    size_t lastResult = 1;
    // lastResult starts non-zero so the loop runs at least once; a zero from the decoder marks a
    // finished frame, and leftover input then starts the next frame.
    while (input.pos < input.size || lastResult != 0) {
        ZSTD_outBuffer output{buffer, sizeof buffer, 0};
        const size_t before = input.pos;
        lastResult = ZSTD_decompressStream(context.get(), &output, &input);
        // A frame whose window is past the decoder's would be held past the bound.
        if (ZSTD_isError(lastResult))
            return ZSTD_getErrorCode(lastResult) == ZSTD_error_frameParameter_windowTooLarge
                       ? Decoded::BoundPassed
                       : Decoded::Failed;
        out.append(buffer, int(output.pos));
        if (out.size() > limit)
            return Decoded::BoundPassed;
        // No input was consumed and no output produced, so the decoder is waiting for input that
        // will never come.
        if (input.pos == before && output.pos == 0)
            return Decoded::Failed; // a frame cut short
    }
    return Decoded::Whole;
}

} // namespace

Decoded decodeBody(const QByteArray& coding, const QByteArray& coded, qint64 limit, QByteArray& body)
{
    // The name is trimmed and lower-cased, so " GZip " selects inflate.
    const QByteArray name = coding.trimmed().toLower();
    QByteArray out;
    Decoded result = Decoded::Whole;
    // Any other name copies the body unchanged, without applying limit.
    if (name == "gzip" || name == "deflate")
        result = inflateBody(coded, limit, out, false);
    else if (name == "br")
        result = unbrotli(coded, limit, out);
    else if (name == "zstd")
        result = unzstd(coded, limit, out);
    else
        out = coded;
    // Failed or BoundPassed discards what was decoded, so body never holds a partial result.
    body = result == Decoded::Whole ? out : QByteArray();
    return result;
}
