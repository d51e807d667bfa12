#pragma once

#include <sodium.h>

#include <array>

namespace secretstore {

// The user's secret key; wiped from memory when it goes.
struct SecretKey
{
    std::array<unsigned char, crypto_secretbox_KEYBYTES> bytes{};

    SecretKey() = default;
    SecretKey(const SecretKey&) = default;
    SecretKey& operator=(const SecretKey&) = default;
    ~SecretKey() { sodium_memzero(bytes.data(), bytes.size()); }
};

enum class KeyLookup
{
    Found,
    Missing,
    Failed
};

} // namespace secretstore
