// Sealing and opening a code in one step, for the secret store's tests.
#pragma once

#include <secretstore.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

inline std::string sealed(std::string_view clear)
{
    std::string value;
    std::string error;
    EXPECT_TRUE(secretstore::seal(clear, value, secretstore::NewKey::Allowed, &error)) << error;
    return value;
}

inline std::string unsealed(std::string_view stored)
{
    std::string clear;
    EXPECT_TRUE(secretstore::unseal(stored, clear)) << stored;
    return clear;
}
