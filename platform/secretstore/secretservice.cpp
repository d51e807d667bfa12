/*
 * Keeps a copy of the user's key in the desktop's Secret Service through libsecret, as base64 text
 * under a schema with the single attribute application=deskshare. Each blocking call runs under a
 * Deadline, whose watcher thread cancels the call's GCancellable after five seconds.
 * secretServiceAvailable only asks the session bus whether the service already owns its name, so a
 * caller can skip the service without starting it. Lookup then accepts only text that decodes to
 * exactly the key's length.
 */
#include "secretservice.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace secretstore {

namespace {

using namespace std::chrono_literals;

// Long enough for a service that is starting up, short enough not to freeze
// the window for long when the service is stuck.
constexpr auto serviceTimeLimit = 5s;
// Timeout of the NameHasOwner call itself, well inside the Deadline that also covers getting the
// bus.
constexpr int nameQueryMilliseconds = 1000;

constexpr char applicationAttribute[] = "application";
constexpr char applicationName[] = "deskshare";

const SecretSchema* keySchema()
{
    // The entry with a null name ends the attribute list; lookups match items by the attribute
    // application=deskshare.
    static const SecretSchema schema = {
        "net.deskshare.ProfileKey",
        SECRET_SCHEMA_NONE,
        {{applicationAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &schema;
}

// A cancellable that cancels itself when the time is up, unless it goes first.
class Deadline
{
public:
    explicit Deadline(std::chrono::milliseconds limit)
        : cancellable_(g_cancellable_new()), watcher_([this, limit] { watch(limit); })
    {
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    // done_ is set under the lock and the watcher joined before the unref, so the watcher never
    // touches a freed cancellable; once done_ is set, a call that ended in time is never
    // cancelled.
    ~Deadline()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        watcher_.join();
        g_object_unref(cancellable_);
    }

    GCancellable* cancellable() const { return cancellable_; }

private:
    void watch(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate form rechecks done_ after spurious wakeups; it gives false only when the
        // limit passed with done_ still unset.
        if (!wake_.wait_for(lock, limit, [this] { return done_; })) {
            g_cancellable_cancel(cancellable_);
        }
    }

    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    // Declared last, so the thread starts only after the mutex, condition and flag it uses are
    // built.
    std::thread watcher_;
};

void dropError(GError*& error)
{
    if (error != nullptr) {
        g_error_free(error);
        error = nullptr;
    }
}

bool sessionBusAnnounced()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address != nullptr && address[0] != '\0';
}

// Asks the bus whether the service runs, rather than letting a call start it:
// activation may take long or fail slowly.
bool serviceOwnsItsName(GDBusConnection* bus, GCancellable* cancellable)
{
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        nameQueryMilliseconds, cancellable, &error);
    // Any failure, a cancellation by the deadline included, leaves reply null and counts as not
    // running.
    dropError(error);
    if (reply == nullptr) {
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned == TRUE;
}

} // namespace

bool secretServiceAvailable()
{
    if (!sessionBusAnnounced()) {
        return false;
    }
    Deadline deadline(serviceTimeLimit);
    GError* error = nullptr;
    // On success this holds a reference to the shared session connection; the unref below drops
    // only that reference.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.cancellable(), &error);
    dropError(error);
    if (bus == nullptr) {
        return false;
    }
    // The shared connection would otherwise end the whole program when the bus goes away.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    const bool available = serviceOwnsItsName(bus, deadline.cancellable());
    g_object_unref(bus);
    return available;
}

KeyLookup lookupServiceKey(SecretKey& key)
{
    Deadline deadline(serviceTimeLimit);
    GError* error = nullptr;
    gchar* text = secret_password_lookup_sync(keySchema(), deadline.cancellable(), &error,
                                              applicationAttribute, applicationName, nullptr);
    // Taken before dropError clears the pointer: a null text with an error (a time-out too) is
    // Failed, one without is Missing.
    const bool failed = error != nullptr;
    dropError(error);
    if (text == nullptr) {
        return failed ? KeyLookup::Failed : KeyLookup::Missing;
    }
    std::size_t length = 0;
    const char* end = nullptr;
    // The whole text must be consumed and yield exactly the key's size; a 32-byte key is 44 base64
    // characters.
    const bool decoded = sodium_base642bin(key.bytes.data(), key.bytes.size(), text, std::strlen(text),
                                           nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) == 0 &&
                         *end == '\0' && length == key.bytes.size();
    secret_password_free(text);
    return decoded ? KeyLookup::Found : KeyLookup::Failed;
}

bool storeServiceKey(const SecretKey& key)
{
    constexpr std::size_t textSize =
        sodium_base64_ENCODED_LEN(crypto_secretbox_KEYBYTES, sodium_base64_VARIANT_ORIGINAL);
    // ENCODED_LEN counts the terminating NUL, so 32 key bytes give a 45-byte buffer.
    char text[textSize];
    sodium_bin2base64(text, sizeof text, key.bytes.data(), key.bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    Deadline deadline(serviceTimeLimit);
    GError* error = nullptr;
    const gboolean stored = secret_password_store_sync(
        keySchema(), SECRET_COLLECTION_DEFAULT, "deskshare profile key", text, deadline.cancellable(), &error,
        applicationAttribute, applicationName, nullptr);
    dropError(error);
    // The key's text is wiped whether or not the store succeeded.
    sodium_memzero(text, sizeof text);
    return stored == TRUE;
}

} // namespace secretstore
