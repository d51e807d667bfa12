#pragma once

// The key kept in the desktop's Secret Service (org.freedesktop.secrets). Each
// call gives up after a few seconds, and none is tried without a session bus,
// so a missing or stuck service only costs that wait.

#include "secretkey.h"

namespace secretstore {

// Whether a Secret Service runs on the session bus right now.
bool secretServiceAvailable();

// Found: `key` holds the stored key. Missing: the service has none.
// Failed: the service did not answer in time, refused, or held a damaged key.
KeyLookup lookupServiceKey(SecretKey& key);

// Keeps `key` in the service's default collection; false when it could not.
bool storeServiceKey(const SecretKey& key);

} // namespace secretstore
