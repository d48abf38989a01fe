// Whether the node's storage limit is reached: while it is, announced PINs are dropped. The
// storage monitor sets it; the receive loop reads it for every announcement.
#pragma once

namespace kiv::p2p {

void SetStorageLimitReached(bool reached);
bool StorageLimitReached();

}  // namespace kiv::p2p
