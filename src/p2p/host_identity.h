// The node's persistent peer identity: an Ed25519 key kept as hex text in the data directory,
// so the peer ID survives restarts and changes only when the file is deleted.
#pragma once

#include <string>

#include "common/status.h"
#include "p2p/libp2p/ed25519.h"

namespace kiv::p2p {

inline constexpr const char* kIdentityKeyFile = "identity.key";

// Loads <dir>/identity.key: its whole content, untrimmed, as lowercase or uppercase hex of the
// serialised private key. A file that is missing, unreadable or not hex is replaced by a new
// key (written best-effort, mode 0600, in a directory created 0700); hex that does not
// unmarshal is an error, returned as the unmarshalling gave it.
Result<Ed25519PrivateKey> loadOrCreateIdentity(const std::string& dir);

}  // namespace kiv::p2p
