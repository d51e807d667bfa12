#include "secretstore.h"

#include "keyfile.h"
#include "secretservice.h"

#include <atomic>
#include <vector>

namespace secretstore {

namespace {

bool sodiumReady()
{
    return sodium_init() >= 0;
}

// The user's key as this session finds it. Failed, for the service, also
// means that no Secret Service answers. A key found in one store is copied
// into the other when that one answered that it has none: the key file then
// holds the key in a session without the desktop's keyring, and the keyring
// keeps it when the key file is lost.
struct StoredKeys
{
    KeyLookup service = KeyLookup::Failed;
    SecretKey serviceKey;
    KeyLookup file = KeyLookup::Failed;
    SecretKey fileKey;
    std::string fileError;
};

// A service that would not take the key is not asked again by this process:
// each try may wait out the service's time limit.
std::atomic<bool> serviceRefusedKey{false};

StoredKeys findKeys()
{
    StoredKeys keys;
    if (secretServiceAvailable()) {
        keys.service = lookupServiceKey(keys.serviceKey);
    }
    keys.file = readKeyFile(keys.fileKey, keys.fileError);
    if (keys.service == KeyLookup::Found && keys.file == KeyLookup::Missing) {
        keys.fileKey = keys.serviceKey;
        if (createKeyFile(keys.fileKey, keys.fileError)) {
            keys.file = KeyLookup::Found;
        }
    } else if (keys.file == KeyLookup::Found && keys.service == KeyLookup::Missing && !serviceRefusedKey) {
        if (storeServiceKey(keys.fileKey)) {
            keys.serviceKey = keys.fileKey;
            keys.service = KeyLookup::Found;
        } else {
            serviceRefusedKey = true;
        }
    }
    return keys;
}

std::string missingKeyError(const StoredKeys& keys)
{
    return "the key that protects the saved access codes is missing: " + keyFilePath() +
           (keys.service == KeyLookup::Missing ? " does not exist and the Secret Service does not hold it"
                                               : " does not exist and no Secret Service gave it");
}

// A new key goes into the key file, and into the Secret Service when that
// answered that it has none; one of the two must take it.
bool makeKey(const StoredKeys& keys, SecretKey& key, std::string& error)
{
    crypto_secretbox_keygen(key.bytes.data());
    const bool inFile = createKeyFile(key, error);
    const bool inService = keys.service == KeyLookup::Missing && storeServiceKey(key);
    return inFile || inService;
}

// The key file's key first: it is the copy that every session finds. A key
// file that cannot be read is never replaced.
bool sealingKey(SecretKey& key, NewKey newKey, std::string& error)
{
    const StoredKeys keys = findKeys();
    if (keys.file == KeyLookup::Found) {
        key = keys.fileKey;
        return true;
    }
    if (keys.service == KeyLookup::Found) {
        key = keys.serviceKey;
        return true;
    }
    if (keys.file == KeyLookup::Failed) {
        error = keys.fileError;
        return false;
    }
    if (newKey == NewKey::Refused) {
        error = missingKeyError(keys);
        return false;
    }
    return makeKey(keys, key, error);
}

// Every key a value may have been sealed with.
std::vector<SecretKey> openingKeys()
{
    const StoredKeys found = findKeys();
    std::vector<SecretKey> keys;
    if (found.file == KeyLookup::Found) {
        keys.push_back(found.fileKey);
    }
    if (found.service == KeyLookup::Found) {
        keys.push_back(found.serviceKey);
    }
    return keys;
}

std::string toBase64(const std::vector<unsigned char>& bytes)
{
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.pop_back(); // the terminating zero
    return text;
}

bool fromBase64(std::string_view text, std::vector<unsigned char>& bytes)
{
    bytes.resize(text.size());
    if (text.empty())
        return true; // sodium must not be handed an empty vector's null data

    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return false;
    }
    bytes.resize(length);
    return true;
}

// box = nonce || ciphertext (with its authentication tag)
std::vector<unsigned char> sealWith(const SecretKey& key, std::string_view clear)
{
    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + clear.size());
    unsigned char* nonce = box.data();
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(clear.data()), clear.size(), nonce,
                          key.bytes.data());
    return box;
}

bool openWith(const SecretKey& key, const std::vector<unsigned char>& box, std::string& clear)
{
    const unsigned char* nonce = box.data();
    const unsigned char* cipher = nonce + crypto_secretbox_NONCEBYTES;
    const std::size_t cipherSize = box.size() - crypto_secretbox_NONCEBYTES;
    clear.assign(cipherSize - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(clear.data()), cipher, cipherSize, nonce,
                                   key.bytes.data()) == 0) {
        return true;
    }
    clear.clear();
    return false;
}

} // namespace

bool isSealed(std::string_view stored)
{
    return stored.substr(0, sealedMark.size()) == sealedMark;
}

bool seal(std::string_view clear, std::string& sealed, NewKey newKey, std::string* error)
{
    sealed.clear();
    std::string why;
    SecretKey key;
    if (!sodiumReady()) {
        why = "the cryptography library did not start";
    } else if (sealingKey(key, newKey, why)) {
        sealed = std::string(sealedMark) + toBase64(sealWith(key, clear));
        return true;
    }
    if (error != nullptr) {
        *error = why;
    }
    return false;
}

bool unseal(std::string_view stored, std::string& clear)
{
    clear.clear();
    if (!isSealed(stored)) {
        clear = stored;
        return true;
    }
    std::vector<unsigned char> box;
    if (!sodiumReady() || !fromBase64(stored.substr(sealedMark.size()), box) ||
        box.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
        return false;
    }
    for (const SecretKey& key : openingKeys()) {
        if (openWith(key, box, clear)) {
            return true;
        }
    }
    return false;
}

} // namespace secretstore
