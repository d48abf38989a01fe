/*
 * Completes a stored identity profile by filling only its empty fields, never replacing one
 * already set. CompleteProfile works in a fixed order: the route's address first, then the
 * identity derived from the address, then an address found from the identity's /info PINs, then
 * the global identity derived from the address, and last the chat key. Each step relies on what
 * the earlier ones filled. FirstPin is the only store access: a one-item page per path, where a
 * failed read counts the same as no PIN.
 */
#include "api/routes/profile.h"

#include <optional>

#include "common/zorbit_hash.h"
#include "idaddress/global_zorbit.h"

namespace kiv::api::routes {
namespace {

// The paths whose PINs tell an identity's address, in the order they are asked.
constexpr std::string_view kInfoPaths[] = {"/info/name",       "/info/avatar",
                                           "/info/bio",        "/info/chatpubkey",
                                           "/info/background", "/info/nft-avatar"};

// The newest PIN of the identity under the path; a failed read counts as none.
std::optional<pin::PinInscription> FirstPin(const store::PebbleData& pebble,
                                            std::string_view zorbit, std::string_view path) {
  // Asks for a one-item page starting at cursor "0" and returns its first PIN.
  auto page = pebble.GetPinByZorbitAndPathPageList(zorbit, path, "0", 1);
  if (!page.ok() || page->pins.empty()) return std::nullopt;
  return std::move(page->pins.front());
}

}  // namespace

pin::ZorbitInfo CompleteProfile(const store::PebbleData& pebble, pin::ZorbitInfo profile,
                                std::string_view route_address) {
  if (profile.Address.empty() && !route_address.empty()) profile.Address = route_address;
  if (profile.Zorbit.empty() && !profile.Address.empty()) {
    profile.Zorbit = GetZorbitByAddress(profile.Address);
  }
  // Runs only when neither the stored profile nor the route gave an address, as on the identity
  // route. It tries each path in kInfoPaths and stops at the first one with a PIN, so it makes at
  // most six reads.
  if (profile.Address.empty() && !profile.Zorbit.empty()) {
    for (std::string_view path : kInfoPaths) {
      if (auto p = FirstPin(pebble, profile.Zorbit, path)) {
        profile.Address = p->Address;
        break;
      }
    }
  }
  if (profile.GlobalZorbit.empty() && !profile.Address.empty()) {
    profile.GlobalZorbit = ConvertToGlobalZorbit(profile.Address);
  }
  // Runs only when the chat key id is empty. ChatPubKey is taken from the PIN's summary only when
  // it is also empty, so a stored key is kept even when its id is filled in from the PIN.
  if (profile.ChatPubKeyId.empty() && !profile.Zorbit.empty()) {
    if (auto p = FirstPin(pebble, profile.Zorbit, "/info/chatpubkey")) {
      profile.ChatPubKeyId = p->Id;
      if (profile.ChatPubKey.empty()) profile.ChatPubKey = p->ContentSummary;
      if (profile.Address.empty()) {
        profile.Address = p->Address;
        if (profile.GlobalZorbit.empty() && !profile.Address.empty()) {
          profile.GlobalZorbit = ConvertToGlobalZorbit(profile.Address);
        }
      }
    }
  }
  return profile;
}

}  // namespace kiv::api::routes
