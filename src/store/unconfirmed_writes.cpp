// The one rule every unconfirmed write obeys, whether it comes from the mempool or a peer.
#include <shared_mutex>

#include "common/json_codec.h"
#include "store/database.h"

namespace kiv::store {

Result<bool> Database::WriteUnlessConfirmed(std::string_view id,
                                            const std::function<Status()>& write) {
  std::shared_lock<WriteGate> lock(confirmed_mu_);
  auto raw = GetPinByKey(id);
  if (raw.ok()) {
    auto stored = json::Decode<pin::PinInscription>(*raw);
    if (stored.ok() && stored->GenesisHeight > 0) return false;
  } else if (raw.status().code() != StatusCode::kNotFound) {
    return raw.status();
  }
  KIV_RETURN_IF_ERROR(write());
  return true;
}

}  // namespace kiv::store
