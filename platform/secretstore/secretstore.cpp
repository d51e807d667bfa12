#include "secretstore.h"

#include "keyfile.h"
#include "secretservice.h"

#include <vector>

namespace secretstore {

namespace {

bool sodiumReady()
{
    return sodium_init() >= 0;
}

// The key to seal with: the Secret Service's when it has one, else the key
// file's, else a new key, kept in the service when it takes it. Only a service
// that answered it has no key may take a new one: a store over a key that it
// failed to give (stuck, locked, damaged) would replace that key and lose
// every value sealed with it.
bool sealingKey(SecretKey& key, std::string& error)
{
    const KeyLookup serviceKey = secretServiceAvailable() ? lookupServiceKey(key) : KeyLookup::Failed;
    if (serviceKey == KeyLookup::Found) {
        return true;
    }
    switch (readKeyFile(key, error)) {
    case KeyLookup::Found:
        return true;
    case KeyLookup::Failed:
        return false;
    case KeyLookup::Missing:
        break;
    }
    crypto_secretbox_keygen(key.bytes.data());
    if (serviceKey == KeyLookup::Missing && storeServiceKey(key)) {
        return true;
    }
    return createKeyFile(key, error);
}

// Every key a value may have been sealed with: where the key lives can change
// between sessions (a login with or without the desktop's Secret Service).
std::vector<SecretKey> openingKeys()
{
    std::vector<SecretKey> keys;
    SecretKey key;
    if (secretServiceAvailable() && lookupServiceKey(key) == KeyLookup::Found) {
        keys.push_back(key);
    }
    std::string ignored;
    if (readKeyFile(key, ignored) == KeyLookup::Found) {
        keys.push_back(key);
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

bool seal(std::string_view clear, std::string& sealed, std::string* error)
{
    sealed.clear();
    std::string why;
    SecretKey key;
    if (!sodiumReady()) {
        why = "the cryptography library did not start";
    } else if (sealingKey(key, why)) {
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
