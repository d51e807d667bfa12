// The secret store with a real Secret Service: run by with-secret-service,
// on a private session bus with gnome-keyring's daemon.
#include "keyfile.h"
#include "secretservice.h"

#include "sealing.h"

#include <secretstore.h>

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

secretstore::SecretKey randomKey()
{
    secretstore::SecretKey key;
    randombytes_buf(key.bytes.data(), key.bytes.size());
    return key;
}

// The program's key item, found by its attribute alone.
void forgetServiceKey()
{
    static const SecretSchema anySchema = {
        "net.deskshare.ProfileKey",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    GError* error = nullptr;
    secret_password_clear_sync(&anySchema, nullptr, &error, "application", "deskshare", nullptr);
    ASSERT_EQ(error, nullptr) << error->message;
}

// Each test starts with an empty key folder of its own and no key in the service.
class SecretServiceStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        ASSERT_NE(bus, nullptr) << "run me with tests/with-secret-service";
        busAddress = bus;
        ASSERT_TRUE(secretstore::secretServiceAvailable());
        ASSERT_EQ(sodium_init() >= 0, true);
        char pattern[] = "/tmp/secretservice-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        forgetServiceKey();
    }
    void TearDown() override
    {
        withService(true);
        forgetServiceKey();
        fs::remove_all(root);
    }

    // A session with or without the desktop's keyring.
    void withService(bool present)
    {
        if (present) {
            setenv("DBUS_SESSION_BUS_ADDRESS", busAddress.c_str(), 1);
        } else {
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
    }

    fs::path keyFile() const { return root / "data" / "deskshare" / "profile.key"; }

    static bool sameKey(const secretstore::SecretKey& a, const secretstore::SecretKey& b)
    {
        return a.bytes == b.bytes;
    }

    secretstore::SecretKey serviceKey()
    {
        secretstore::SecretKey key;
        EXPECT_EQ(secretstore::lookupServiceKey(key), secretstore::KeyLookup::Found);
        return key;
    }

    secretstore::SecretKey fileKey()
    {
        secretstore::SecretKey key;
        std::string error;
        EXPECT_EQ(secretstore::readKeyFile(key, error), secretstore::KeyLookup::Found) << error;
        return key;
    }

    std::string busAddress;
    fs::path root;
};

TEST_F(SecretServiceStore, ANewKeyGoesIntoBothStores)
{
    const std::string value = sealed("1234");
    EXPECT_TRUE(sameKey(serviceKey(), fileKey()));
    withService(false);
    EXPECT_EQ(unsealed(value), "1234");
}

TEST_F(SecretServiceStore, TheServiceGivesBackALostKeyFile)
{
    const std::string value = sealed("1234");
    const secretstore::SecretKey key = fileKey();
    fs::remove(keyFile());
    EXPECT_EQ(unsealed(value), "1234");
    EXPECT_TRUE(sameKey(fileKey(), key)) << "the key file was not made again";
    withService(false);
    EXPECT_EQ(unsealed(value), "1234");
}

TEST_F(SecretServiceStore, AKeyFileFromASessionWithoutTheServiceIsCopiedIntoIt)
{
    withService(false);
    const std::string value = sealed("1234");
    withService(true);
    EXPECT_EQ(unsealed(value), "1234");
    EXPECT_TRUE(sameKey(serviceKey(), fileKey()));
    fs::remove(keyFile());
    EXPECT_EQ(unsealed(value), "1234");
}

// An earlier version kept the key in the service alone; a key file made
// later, in a session without it, holds another one. Neither is replaced.
TEST_F(SecretServiceStore, NeitherOfTwoDifferentKeysIsReplaced)
{
    const secretstore::SecretKey inService = randomKey();
    ASSERT_TRUE(secretstore::storeServiceKey(inService));
    const std::string byService = sealed("by service"); // the key file is made from it
    EXPECT_TRUE(sameKey(fileKey(), inService));

    fs::remove(keyFile());
    withService(false);
    const std::string byFile = sealed("by file"); // a new key: the service did not answer
    withService(true);
    const std::string later = sealed("later");
    EXPECT_TRUE(sameKey(serviceKey(), inService));
    EXPECT_FALSE(sameKey(fileKey(), inService));
    for (const auto& [value, clear] :
         {std::pair{byService, "by service"}, {byFile, "by file"}, {later, "later"}}) {
        EXPECT_EQ(unsealed(value), clear);
    }
    withService(false);
    EXPECT_EQ(unsealed(later), "later") << "sealed with a key this session cannot find";
}

} // namespace
