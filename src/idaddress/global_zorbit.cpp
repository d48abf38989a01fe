/*
 * Skips conversion for empty input and the "errorAddr" placeholder, and turns a conversion failure
 * into a logged warning and an empty string, so callers never handle a Status.
 */
#include "idaddress/global_zorbit.h"

#include "common/log.h"
#include "idaddress/idaddress.h"

namespace kiv {

std::string ConvertToGlobalZorbit(std::string_view address) {
  if (address.empty() || address == "errorAddr") return "";
  Result<std::string> id = idaddress::ConvertFromBitcoin(address);
  if (!id.ok()) {
    log::Printf("[WARN] Failed to convert address %s to GlobalZorbit: %s",
                std::string(address).c_str(), id.status().message().c_str());
    return "";
  }
  return std::move(id).value();
}

}  // namespace kiv
