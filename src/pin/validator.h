// The checks every PIN extracted from a block must pass, and the fixed protocol lists.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "common/status.h"
#include "pin/records.h"

namespace kiv::pin {

// The first path segments a "create" may use: info, file, protocols, nft, ft, vyn20, follow,
// pelnor, dravik.
const std::set<std::string>& RootProtocols();

// "create", "modify", "revoke", "hide", in this order.
const std::vector<std::string>& PinOperations();

// OK when the PIN is acceptable; otherwise an InvalidArgument whose text is one of
// "option <op> error", "create path length error", "root path  error", "modify path error",
// "revoke path error".
Status KivValidator(const PinInscription& pin);

}  // namespace kiv::pin
