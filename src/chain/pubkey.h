// secp256k1 public key checks for the pay-to-public-key and multisig forms.
#pragma once

#include "chain/serialize.h"

namespace kiv::chain {

// The size the first byte announces: 33 for 0x02/0x03 (compressed), 65 for 0x04 (uncompressed)
// and 0x06/0x07 (hybrid). Says nothing about whether the point exists.
bool HasPublicKeySize(ByteView key);

// True when the bytes encode a point on the secp256k1 curve (in any of the forms above).
bool IsValidPublicKey(ByteView key);

}  // namespace kiv::chain
