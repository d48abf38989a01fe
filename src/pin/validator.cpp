/*
 * Checks a PIN's operation against the fixed list, then checks its path according to the
 * operation. A create needs a known root protocol, modify and revoke need an "@" reference, and
 * hide needs nothing more.
 */
#include "pin/validator.h"

#include <algorithm>

#include "common/log.h"

namespace kiv::pin {
namespace {

constexpr char kRootProtocolList[] = "info;file;protocols;nft;ft;vyn20;follow;pelnor;dravik";

// modify and revoke address an earlier PIN as "@<id>".
bool IsPinReference(const std::string& path) {
  // A lone "@" fails, while "@x" or anything longer passes, with no check of what follows.
  return path.size() >= 2 && path[0] == '@';
}

}  // namespace

const std::set<std::string>& RootProtocols() {
  // The list is split once, on first use, and the set answers the count() lookup done for each
  // create.
  static const std::set<std::string> roots = [] {
    std::vector<std::string> parts = Split(kRootProtocolList, ";");
    return std::set<std::string>(parts.begin(), parts.end());
  }();
  return roots;
}

const std::vector<std::string>& PinOperations() {
  static const std::vector<std::string> ops = {"create", "modify", "revoke", "hide"};
  return ops;
}

Status KivValidator(const PinInscription& pin) {
  const auto& ops = PinOperations();
  if (std::find(ops.begin(), ops.end(), pin.Operation) == ops.end())
    return Status::InvalidArgument(log::Format("option %s error", pin.Operation.c_str()));
  if (pin.Operation == "create") {
    if (pin.Path.empty()) return Status::InvalidArgument("create path length error");
    std::vector<std::string> parts = Split(pin.Path, "/");
    if (parts.size() < 2) return Status::InvalidArgument("create path length error");
    // The root is read from the second split piece. For "/info/name" that piece is "info",
    // provided the empty text before the leading "/" is kept as the first piece.
    if (RootProtocols().count(parts[1]) == 0) return Status::InvalidArgument("root path  error");
  } else if (pin.Operation == "modify") {
    if (!IsPinReference(pin.Path)) return Status::InvalidArgument("modify path error");
  } else if (pin.Operation == "revoke") {
    if (!IsPinReference(pin.Path)) return Status::InvalidArgument("revoke path error");
  }
  return Status::OK();
}

}  // namespace kiv::pin
