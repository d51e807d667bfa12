// Big-endian fields of the wire formats, written and read byte by byte, so that no struct is laid over
// wire bytes and neither the host's byte order nor its alignment matters.
#pragma once

#include <cstdint>

// Each put writes the value at out and returns the position after it, so that fields can be chained.

inline uint8_t* putU16be(uint8_t* out, uint16_t value)
{
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value);
    return out + 2;
}

inline uint8_t* putU24be(uint8_t* out, uint32_t value)
{
    out[0] = static_cast<uint8_t>(value >> 16);
    return putU16be(out + 1, static_cast<uint16_t>(value));
}

inline uint8_t* putU32be(uint8_t* out, uint32_t value)
{
    return putU16be(putU16be(out, static_cast<uint16_t>(value >> 16)), static_cast<uint16_t>(value));
}

inline uint16_t getU16be(const uint8_t* in)
{
    return static_cast<uint16_t>((in[0] << 8) | in[1]);
}

inline uint32_t getU24be(const uint8_t* in)
{
    return (static_cast<uint32_t>(in[0]) << 16) | getU16be(in + 1);
}

inline uint32_t getU32be(const uint8_t* in)
{
    return (static_cast<uint32_t>(getU16be(in)) << 16) | getU16be(in + 2);
}
