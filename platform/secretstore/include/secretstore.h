#pragma once

// Seals short secrets (access codes) for storage in files, with a key that
// belongs to the user: kept in a key file under the user's data folder that
// only the user can read, and a copy in the desktop's Secret Service when one
// answers. Each store is given the key the other holds, so a session that has
// only one of them finds the same key. A sealed value is text: the mark below
// followed by base64 of a random nonce and the authenticated ciphertext.

#include <string>
#include <string_view>

namespace secretstore {

// Starts every sealed value; stored values without it are clear text.
inline constexpr std::string_view sealedMark = "ds1:";

bool isSealed(std::string_view stored);

// Whether seal() may make a new key when none can be found. The caller allows
// it only while no sealed value exists that a lost key could open: a new key
// would take the lost one's place, and what it sealed could not be read again
// when the lost key comes back.
enum class NewKey
{
    Refused,
    Allowed
};

// Seals clear text with the user's key; makes the key when none is found and
// `newKey` allows it. Returns true with the sealed text in `sealed`; false
// when no key can be found or made, with `sealed` empty and `error` (if given)
// saying why. An existing key, readable or not, is never replaced.
bool seal(std::string_view clear, std::string& sealed, NewKey newKey, std::string* error = nullptr);

// Turns a stored value back into clear text. A value without the mark is
// clear text written before sealing existed and comes back unchanged.
// Returns true with the text in `clear`; false, with `clear` empty, when a
// sealed value cannot be opened (key gone or changed, value damaged).
bool unseal(std::string_view stored, std::string& clear);

} // namespace secretstore
