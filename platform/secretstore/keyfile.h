#pragma once

// The key file: $XDG_DATA_HOME/deskshare/profile.key (or
// ~/.local/share/deskshare/profile.key), mode 0600 in a folder made 0700,
// holding the raw key bytes and nothing else. A key file or folder that others
// can read is made private before use, with a line on the standard error.

#include "secretkey.h"

#include <string>

namespace secretstore {

std::string keyFilePath();

// Found: `key` holds the file's key. Missing: there is no key file.
// Failed: the file is there but unusable; `error` says why.
KeyLookup readKeyFile(SecretKey& key, std::string& error);

// Makes the key file with `key`, all or nothing. When another process made
// one first, `key` is replaced by the key of that file. False on a failure
// of the system, with `error` saying why.
bool createKeyFile(SecretKey& key, std::string& error);

} // namespace secretstore
