/*
 * Turns identity texts into one canonical form, so the same address written with other case or
 * spacing compares equal. It also builds the sorted, duplicate-free set that membership announces.
 */
#include "p2p/presence_identity.h"

#include <algorithm>
#include <set>

#include "common/strings.h"

namespace kiv::p2p {

std::optional<std::string> canonicalPresenceGlobalZorbit(std::string_view text) {
  std::string_view trimmed = TrimSpace(text);
  // At least 4 characters, so the four prefix indexes below are in range.
  if (trimmed.size() < 4 || trimmed.size() > kMaxPresenceIdentityLength) return std::nullopt;
  std::string id(trimmed);
  for (char& c : id) {
    // Letters are lowered before the prefix check, so "IDQ1x" becomes "idq1x" and passes.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum) return std::nullopt;
  }
  static constexpr std::string_view kVersions = "pqrtyz";
  if (id[0] != 'i' || id[1] != 'd' || kVersions.find(id[2]) == std::string_view::npos ||
      id[3] != '1')
    return std::nullopt;
  return id;
}

std::vector<std::string> canonicalizePresenceGlobalZorbits(const std::vector<std::string>& list) {
  std::set<std::string> seen;
  for (const std::string& text : list) {
    if (auto id = canonicalPresenceGlobalZorbit(text)) seen.insert(std::move(*id));
  }
  return {seen.begin(), seen.end()};
}

}  // namespace kiv::p2p
