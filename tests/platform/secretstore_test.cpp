/*
 * Tests the secret store's key-file path with no Secret Service. Each test points HOME and
 * XDG_DATA_HOME into a fresh temporary folder and drops DBUS_SESSION_BUS_ADDRESS, so seal and
 * unseal have only the key file under the data folder to use. The sealed and unsealed helpers wrap
 * each call in an expectation. permissions reads a path's mode bits, so tests can check that the
 * key file stays at 0600 in a 0700 folder. The tests cover round trips, clear values from older
 * files, keys that are lost, damaged or misplaced, first use from many threads, and session buses
 * with no Secret Service.
 */
#include "outputcapture.h"
#include "sealing.h"

#include <secretstore.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Masks st_mode with 07777, so only the permission, setuid, setgid and sticky bits remain and the
// file-type bits are dropped. A failed stat is reported, and the zero-initialised status then
// gives 0.
mode_t permissions(const fs::path& path)
{
    struct stat status
    {
    };
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Each test gets its own home and data folder and no session bus.
class SecretStore : public ::testing::Test
{
protected:
    // mkdtemp fills in the XXXXXX in place, so pattern names the created folder afterwards.
    // Unsetting the bus address keeps every test here away from any Secret Service, which leaves
    // the key file as the only store.
    void SetUp() override
    {
        char pattern[] = "/tmp/secretstore-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        setenv("HOME", (root / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    void TearDown() override { fs::remove_all(root); }

    // Where the store is expected to put its key under XDG_DATA_HOME. The tests check this path
    // directly instead of asking the store for it.
    fs::path keyFile() const { return root / "data" / "deskshare" / "profile.key"; }

    fs::path root;
};

TEST_F(SecretStore, RoundTripsCodesOfAnyText)
{
    // The codes are empty, short, full of quotes and semicolons, non-ASCII UTF-8 bytes, longer
    // than 64 bytes, and one with an embedded NUL. The (pointer, 10) constructor keeps the bytes
    // after the NUL, which a plain literal would drop.
    const std::vector<std::string> codes = {"",
                                            "1234",
                                            "it's \"quoted\"; DROP TABLE Room; --",
                                            "Zugangscode \xc3\xa4\xc3\xb6\xc3\xbc \xe5\xaf\x86",
                                            std::string(65, 'x'),
                                            std::string("nul\0inside", 10)};
    for (const std::string& code : codes) {
        const std::string value = sealed(code);
        EXPECT_TRUE(secretstore::isSealed(value));
        // An empty code is found at position 0 of any string, so the check that the clear code
        // does not show only runs for nonempty codes.
        if (!code.empty()) {
            EXPECT_EQ(value.find(code), std::string::npos) << "clear code in " << value;
        }
        EXPECT_EQ(unsealed(value), code);
    }
}

TEST_F(SecretStore, SealsWithAFreshNonceEachTime)
{
    // The same code sealed twice must give different values, so equal inputs never seal to
    // matching output.
    EXPECT_NE(sealed("1234"), sealed("1234"));
}

TEST_F(SecretStore, PassesClearValuesOfOlderFilesThrough)
{
    // Clear values pass through unchanged: values without the exact sealed prefix, including a
    // bare prefix with no colon, one in another case, and one after a leading space.
    for (const std::string clear : {"", "1234", "ds1", "DS1:abc", " ds1:abc"}) {
        EXPECT_FALSE(secretstore::isSealed(clear)) << clear;
        EXPECT_EQ(unsealed(clear), clear);
    }
    // Unsealing clear values must never need the key, so no key file may appear.
    EXPECT_FALSE(fs::exists(keyFile())) << "reading clear values made a key";
}

TEST_F(SecretStore, KeepsTheKeyInAPrivateFile)
{
    sealed("1234");
    ASSERT_TRUE(fs::is_regular_file(keyFile()));
    // The key file must hold exactly 32 bytes, the folder must hold nothing else, and both must be
    // private to the owner.
    EXPECT_EQ(fs::file_size(keyFile()), 32u);
    EXPECT_EQ(permissions(keyFile()), 0600u);
    EXPECT_EQ(permissions(keyFile().parent_path()), 0700u);
    EXPECT_EQ(std::distance(fs::directory_iterator(keyFile().parent_path()), fs::directory_iterator()), 1)
        << "temporary files left behind";
}

TEST_F(SecretStore, FallsBackToHomeWithoutAnAbsoluteDataHome)
{
    // Covers two cases, XDG_DATA_HOME unset and XDG_DATA_HOME relative; each must make the store
    // fall back to HOME/.local/share. The second pass finds the key made by the first.
    for (const char* dataHome : {static_cast<const char*>(nullptr), "relative/data"}) {
        if (dataHome == nullptr) {
            unsetenv("XDG_DATA_HOME");
        } else {
            setenv("XDG_DATA_HOME", dataHome, 1);
        }
        EXPECT_EQ(unsealed(sealed("1234")), "1234");
        EXPECT_TRUE(fs::exists(root / "home" / ".local" / "share" / "deskshare" / "profile.key"));
    }
}

TEST_F(SecretStore, GivesNothingWhenTheKeyIsLost)
{
    // Once the key file is removed, unseal fails and empties the output, replacing the stale text.
    const std::string value = sealed("1234");
    fs::remove(keyFile());
    std::string clear = "stale";
    EXPECT_FALSE(secretstore::unseal(value, clear));
    EXPECT_TRUE(clear.empty());

    sealed("other"); // makes a new key, which must not open the old value
    EXPECT_FALSE(secretstore::unseal(value, clear));
    EXPECT_TRUE(clear.empty());
}

// The caller refuses a new key while it keeps values the lost key sealed.
TEST_F(SecretStore, MakesNoNewKeyWhenTheCallerRefusesIt)
{
    const std::string value = sealed("1234");
    // The key is moved aside instead of deleted, so it can be put back later to show that the old
    // value still opens with it.
    fs::rename(keyFile(), root / "away.key");
    std::string other = "stale";
    std::string error;
    EXPECT_FALSE(secretstore::seal("5678", other, secretstore::NewKey::Refused, &error));
    EXPECT_TRUE(other.empty());
    // The error is matched by a substring, so rewording that message breaks this check.
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(keyFile())) << "a new key was made";

    fs::rename(root / "away.key", keyFile());
    EXPECT_TRUE(secretstore::seal("5678", other, secretstore::NewKey::Refused, &error)) << error;
    EXPECT_EQ(unsealed(other), "5678");
    EXPECT_EQ(unsealed(value), "1234");
}

TEST_F(SecretStore, MakesAKeyFileOthersCanReadPrivate)
{
    struct Case
    {
        mode_t file;
        mode_t folder;
    };
    // Each case widens the file's mode, the folder's, or both. The last case leaves both private,
    // so no warning is expected for it.
    const Case cases[] = {{0644, 0700}, {0600, 0755}, {0666, 0777}, {0600, 0700}};
    const std::string value = sealed("1234");
    for (const Case& c : cases) {
        fs::permissions(keyFile(), static_cast<fs::perms>(c.file));
        fs::permissions(keyFile().parent_path(), static_cast<fs::perms>(c.folder));
        std::string clear;
        std::string said;
        {
            // stderr is captured only around unseal, so the warning text can be matched. The inner
            // scope ends the capture before the checks run.
            const OutputCapture errors(stderr);
            ASSERT_TRUE(errors.capturing());
            clear = unsealed(value);
            said = errors.text();
        }
        EXPECT_EQ(clear, "1234");
        EXPECT_EQ(permissions(keyFile()), 0600u);
        EXPECT_EQ(permissions(keyFile().parent_path()), 0700u);
        // A warning must name the file path exactly when the file mode was not 0600, and the
        // folder path followed by a semicolon exactly when the folder was not 0700. For example,
        // {0644, 0700} must name the file but not the folder. Either way, both modes are reset to
        // private.
        EXPECT_EQ(said.find(keyFile().string()) != std::string::npos, c.file != 0600) << said;
        EXPECT_EQ(said.find(keyFile().parent_path().string() + ";") != std::string::npos, c.folder != 0700)
            << said;
    }
}

TEST_F(SecretStore, RefusesDamagedValues)
{
    std::string flipped = sealed("1234");
    // Sets the middle character to A, or to B if it already was A, so the value always changes.
    flipped[flipped.size() / 2] = flipped[flipped.size() / 2] == 'A' ? 'B' : 'A';
    const std::string whole = sealed("1234");
    // Each damaged form must fail and empty clear: a changed character, a truncated tail, an empty
    // or too-short body after the prefix, a body that is not base64, and extra characters
    // appended.
    for (const std::string& value :
         {flipped, whole.substr(0, whole.size() - 4), std::string("ds1:"), std::string("ds1:AAAA"),
          std::string("ds1:not base64!"), whole + "AAAA"}) {
        std::string clear = "stale";
        EXPECT_FALSE(secretstore::unseal(value, clear)) << value;
        EXPECT_TRUE(clear.empty());
    }
}

TEST_F(SecretStore, FirstUseFromManyThreadsMakesOneKey)
{
    // Eight threads seal at once with no key yet. Every value must then unseal with the key that
    // is left, so all eight must have used one key.
    std::vector<std::string> values(8);
    std::vector<std::thread> threads;
    for (std::string& value : values) {
        threads.emplace_back([&value] { secretstore::seal("1234", value, secretstore::NewKey::Allowed); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const std::string& value : values) {
        EXPECT_EQ(unsealed(value), "1234");
    }
}

TEST_F(SecretStore, ReportsAFolderItCannotMake)
{
    // A regular file stands where a folder is needed, so creating the data folder fails. The error
    // is identified by its text.
    std::ofstream(root / "file") << "in the way";
    setenv("XDG_DATA_HOME", (root / "file" / "data").c_str(), 1);
    std::string value = "stale";
    std::string error;
    EXPECT_FALSE(secretstore::seal("1234", value, secretstore::NewKey::Allowed, &error));
    EXPECT_TRUE(value.empty());
    EXPECT_NE(error.find("cannot create folder"), std::string::npos) << error;
}

TEST_F(SecretStore, LeavesADamagedKeyFileAlone)
{
    fs::create_directories(keyFile().parent_path());
    // A five-byte file is not a valid key. The store must report it and leave the file untouched,
    // so its size stays 5.
    std::ofstream(keyFile()) << "short";
    std::string value;
    std::string error;
    EXPECT_FALSE(secretstore::seal("1234", value, secretstore::NewKey::Allowed, &error));
    EXPECT_NE(error.find("damaged key file"), std::string::npos) << error;
    EXPECT_EQ(fs::file_size(keyFile()), 5u);
}

TEST_F(SecretStore, LeavesAFolderInTheKeyFilesPlaceAsItIs)
{
    // A folder with mode 0755 sits at the key file's path. It must be neither tightened to 0600
    // nor replaced.
    fs::create_directories(keyFile());
    fs::permissions(keyFile(), static_cast<fs::perms>(0755));
    std::string value;
    std::string error;
    EXPECT_FALSE(secretstore::seal("1234", value, secretstore::NewKey::Allowed, &error));
    EXPECT_NE(error.find("damaged key file"), std::string::npos) << error;
    EXPECT_EQ(permissions(keyFile()), 0755u);
}

TEST_F(SecretStore, UsesTheKeyFileWhenTheSessionBusIsGone)
{
    // The bus address points at a socket path that does not exist, so the connection fails and the
    // key file is used.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "no-bus").string()).c_str(), 1);
    EXPECT_EQ(unsealed(sealed("1234")), "1234");
    EXPECT_TRUE(fs::exists(keyFile()));
}

// A real session bus on which no Secret Service runs, as on a bare desktop.
TEST_F(SecretStore, UsesTheKeyFileWhenNoSecretServiceRuns)
{
    // Starts a bus daemon that forks and prints its address and then its pid, one per line. If
    // neither line can be read, the test is skipped.
    FILE* daemon = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
    ASSERT_NE(daemon, nullptr);
    char address[512] = {};
    char pid[32] = {};
    const bool started =
        fgets(address, sizeof address, daemon) != nullptr && fgets(pid, sizeof pid, daemon) != nullptr;
    pclose(daemon);
    if (!started) {
        GTEST_SKIP() << "no dbus-daemon here";
    }
    // fgets keeps the newline, so it is cut off before the address goes into the environment.
    address[std::strcspn(address, "\n")] = '\0';
    setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);

    EXPECT_EQ(unsealed(sealed("1234")), "1234");
    EXPECT_TRUE(fs::exists(keyFile()));
    // Stops the forked daemon by the pid it printed.
    kill(std::atoi(pid), SIGTERM);
}

} // namespace
