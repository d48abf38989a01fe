/*
 * Reads PIN envelopes from scripts. EnvelopeMarker turns the protocol id into bytes to compare
 * with one element, ReadEnvelopeItems gathers witness-form items up to OP_ENDIF, and NodeFromItems
 * maps an item list onto a PIN node. ParsePin and ParsePins share one tapscript walk, keeping the
 * last result or every non-empty one. ParseOpReturnPin reads what follows an output script's first
 * OP_RETURN. A tokenizer failure discards every result from that script.
 */
#include "adapter/envelope.h"

#include "common/config.h"

namespace kiv::adapter {
namespace {

bool IsLowerHex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string Text(const chain::ScriptOp& op) {
  return std::string(reinterpret_cast<const char*>(op.data.data()), op.data.size());
}
// The item's text, or the default when the element carries no data at all.
std::string TextOr(const chain::ScriptOp& op, std::string_view fallback) {
  return op.has_data ? Text(op) : std::string(fallback);
}

}  // namespace

EnvelopeMarker::EnvelopeMarker(std::string_view protocol_id) {
  // Odd length or any upper-case digit leaves the marker unusable, so Matches refuses every
  // element; "ABCD" is refused although it would decode.
  if (protocol_id.size() % 2 != 0 || !IsLowerHex(protocol_id)) return;
  Result<Bytes> bytes = HexDecode(protocol_id);
  if (!bytes.ok()) return;
  bytes_ = std::move(bytes).value();
  usable_ = true;
}

EnvelopeMarker EnvelopeMarker::FromConfig() {
  return EnvelopeMarker(Config().ProtocolID);
}

// Takes the bytes as given, with no hex check, and the marker is always usable.
EnvelopeMarker EnvelopeMarker::FromBytes(ByteView bytes) {
  EnvelopeMarker m;
  m.bytes_ = chain::ToBytes(bytes);
  m.usable_ = true;
  return m;
}

std::string ParentPath(std::string_view path) {
  // Split keeps the empty part before the leading slash. "/info/name" gives "", "info" and "name",
  // and dropping the last part before joining gives "/info". "/info" has only two parts and gives
  // "".
  std::vector<std::string> parts = Split(path, "/");
  if (parts.size() <= 2) return "";
  parts.pop_back();
  return Join(parts, "/");
}

std::optional<pin::PersonalInformationNode> NodeFromItems(std::span<const chain::ScriptOp> items) {
  if (items.empty()) return std::nullopt;
  pin::PersonalInformationNode node;
  node.Operation = ToLower(Text(items[0]));
  if (node.Operation == "init") {
    node.Path.push_back('/');  // (assigning a literal trips a false -Wrestrict in g++ 12)
    return node;
  }
  // A revoke needs operation, path, encryption, version and content type; any other operation
  // needs at least one body item beyond those.
  const size_t needed = node.Operation == "revoke" ? 5 : 6;
  if (items.size() < needed) return std::nullopt;
  node.Path = ToLower(Text(items[1]));
  node.ParentPath = ParentPath(node.Path);
  // Defaults apply only to elements without data; an explicit zero-length push gives "" here.
  node.Encryption = TextOr(items[2], "0");
  node.Version = TextOr(items[3], "0");
  node.ContentType = ToLower(TextOr(items[4], "application/json"));
  Bytes body;
  for (size_t i = 5; i < items.size(); ++i) {
    body.insert(body.end(), items[i].data.begin(), items[i].data.end());
  }
  node.ContentLength = body.size();
  // An envelope without body bytes has no body at all (written as null, not as "").
  if (!body.empty()) node.ContentBody = std::move(body);
  return node;
}

EnvelopeRead ReadEnvelopeItems(chain::ScriptTokenizer& tokens) {
  std::vector<chain::ScriptOp> items;
  items.reserve(16);
  while (tokens.Next()) {
    const chain::ScriptOp& op = tokens.op();
    if (op.opcode == chain::OP_ENDIF) return {NodeFromItems(items), false};
    // An oversized item ends the read with no node and no read error, leaving the tokenizer after
    // it, so the walk resumes looking for an OP_0 from there.
    if (op.data.size() > kMaxEnvelopeItemSize) return {};
    items.push_back(op);
  }
  // The script ended before OP_ENDIF, or a push ran past its end.
  return {std::nullopt, tokens.failed()};
}

namespace {

// Walks the tapscript's envelopes, handing each one read to visit(node or nothing). False when
// the tokenizer failed somewhere on the way.
template <typename Visit>
bool WalkEnvelopes(ByteView script, const EnvelopeMarker& marker, Visit&& visit) {
  chain::ScriptTokenizer tokens(script);
  while (tokens.Next()) {
    if (tokens.op().opcode != chain::OP_0) continue;
    // An OP_0 without OP_IF and the marker ends the whole walk, not just this candidate, so
    // envelopes after it are not seen.
    if (!tokens.Next() || tokens.op().opcode != chain::OP_IF) break;
    if (!tokens.Next() || !marker.Matches(tokens.op())) break;
    EnvelopeRead read = ReadEnvelopeItems(tokens);
    if (read.read_error) return false;
    visit(std::move(read.node));
  }
  return !tokens.failed();
}

}  // namespace

std::optional<pin::PersonalInformationNode> ParsePin(ByteView script,
                                                     const EnvelopeMarker& marker) {
  std::optional<pin::PersonalInformationNode> last;
  const bool readable = WalkEnvelopes(
      script, marker,
      [&](std::optional<pin::PersonalInformationNode> node) { last = std::move(node); });
  if (!readable) return std::nullopt;
  return last;
}

std::vector<pin::PersonalInformationNode> ParsePins(ByteView script, const EnvelopeMarker& marker) {
  std::vector<pin::PersonalInformationNode> pins;
  const bool readable =
      WalkEnvelopes(script, marker, [&](std::optional<pin::PersonalInformationNode> node) {
        if (node) pins.push_back(std::move(*node));
      });
  if (!readable) return {};
  return pins;
}

std::optional<pin::PersonalInformationNode> ParseOpReturnPin(ByteView script,
                                                             const EnvelopeMarker& marker) {
  chain::ScriptTokenizer tokens(script);
  bool found = false;
  while (tokens.Next()) {
    if (tokens.op().opcode == chain::OP_RETURN) {
      found = true;
      break;
    }
  }
  // Only the first OP_RETURN is tried. The items then run to the script's end, with no OP_ENDIF
  // and no size limit.
  if (!found || !tokens.Next() || !marker.Matches(tokens.op())) return std::nullopt;
  std::vector<chain::ScriptOp> items;
  items.reserve(16);
  while (tokens.Next()) items.push_back(tokens.op());
  if (tokens.failed()) return std::nullopt;
  return NodeFromItems(items);
}

}  // namespace kiv::adapter
