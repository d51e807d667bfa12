#pragma once

// Seals short secrets (access codes) for storage in files, with a key that
// belongs to the user: kept in the desktop's Secret Service when one answers,
// otherwise in a key file under the user's data folder that only the user can
// read. A sealed value is text: the mark below followed by base64 of a random
// nonce and the authenticated ciphertext.

#include <string>
#include <string_view>

namespace secretstore {

// Starts every sealed value; stored values without it are clear text.
inline constexpr std::string_view sealedMark = "ds1:";

bool isSealed(std::string_view stored);

// Seals clear text, creating the user's key on first use.
// Returns true with the sealed text in `sealed`; false when no key can be
// found or made, with `sealed` empty and `error` (if given) saying why.
bool seal(std::string_view clear, std::string& sealed, std::string* error = nullptr);

// Turns a stored value back into clear text. A value without the mark is
// clear text written before sealing existed and comes back unchanged.
// Returns true with the text in `clear`; false, with `clear` empty, when a
// sealed value cannot be opened (key gone or changed, value damaged).
bool unseal(std::string_view stored, std::string& clear);

} // namespace secretstore
