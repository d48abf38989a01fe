#include "adapter/dogecoin/script_sig_envelope.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "adapter/envelope.h"
#include "chain/script.h"
#include "common/strings.h"

namespace kiv::adapter {
namespace {

constexpr std::string_view kMarker = "zorbit";
constexpr size_t kMinDirectScript = 7;
constexpr size_t kDirectFields = 6;  // marker, operation, content type, encryption, version, path

bool IsMarker(chain::ByteView data) {
  return data.size() == kMarker.size() && std::equal(data.begin(), data.end(), kMarker.begin());
}

std::string Text(chain::ByteView data) {
  return std::string(reinterpret_cast<const char*>(data.data()), data.size());
}

// A push shaped like a DER signature or a public key ends the body: those are what spending
// the output needs after the envelope's pushes.
bool LooksLikeSignatureOrKey(chain::ByteView data) {
  if (data.empty()) return false;
  const uint8_t first = data[0];
  if (data.size() >= 70 && data.size() <= 73 && first == 0x30) return true;
  return (data.size() == 33 || data.size() == 65) &&
         (first == 0x02 || first == 0x03 || first == 0x04);
}

// Walks the data of every element that pushes at least one byte, while visit(data) returns
// true; false when the script cannot be read up to where the walk stopped.
template <typename Visit>
bool ForEachDataPush(chain::ByteView script, Visit&& visit) {
  chain::ScriptTokenizer tokens(script);
  while (tokens.Next()) {
    if (!tokens.op().data.empty() && !visit(tokens.op().data)) return true;
  }
  return !tokens.failed();
}

}  // namespace

std::optional<pin::PersonalInformationNode> ParsePinFromRedeemScript(chain::ByteView script) {
  chain::ScriptTokenizer tokens(script);
  if (!tokens.Next()) return std::nullopt;  // the key (or whatever the spender checks)
  for (uint8_t expected : {chain::OP_CHECKSIGVERIFY, chain::OP_0, chain::OP_IF}) {
    if (!tokens.Next() || tokens.op().opcode != expected) return std::nullopt;
  }
  if (!tokens.Next() || !tokens.op().has_data || !IsMarker(tokens.op().data)) return std::nullopt;
  return ReadEnvelopeItems(tokens).node;
}

std::optional<pin::PersonalInformationNode> ParsePinFromDirectScriptSig(chain::ByteView script) {
  if (script.size() < kMinDirectScript) return std::nullopt;
  // Most signature scripts are plain spends: the first push tells, before anything is kept.
  std::vector<chain::ByteView> p;
  const bool readable = ForEachDataPush(script, [&](chain::ByteView data) {
    if (p.empty() && !IsMarker(data)) return false;
    p.push_back(data);
    return true;
  });
  if (!readable || p.size() < kDirectFields) return std::nullopt;

  pin::PersonalInformationNode node;
  node.Operation = ToLower(Text(p[1]));
  if (node.Operation == "init") {
    node.Path.push_back('/');
    return node;
  }
  static constexpr std::array<std::string_view, 4> kOperations = {"create", "modify", "revoke",
                                                                  "hide"};
  if (std::find(kOperations.begin(), kOperations.end(), node.Operation) == kOperations.end())
    return std::nullopt;
  node.ContentType = ToLower(Text(p[2]));
  node.Encryption = Text(p[3]);
  node.Version = Text(p[4]);
  const std::string path = Text(p[5]);
  if (!path.empty() && path[0] == '/') {
    node.Path = ToLower(path);
    node.ParentPath = ParentPath(node.Path);
  } else {
    node.Path = "/info";
    node.ParentPath.push_back('/');
  }
  Bytes body;
  for (size_t i = kDirectFields; i < p.size() && !LooksLikeSignatureOrKey(p[i]); ++i)
    body.insert(body.end(), p[i].begin(), p[i].end());
  node.ContentLength = body.size();
  // As in the other forms: no body bytes, no body.
  if (!body.empty()) node.ContentBody = std::move(body);
  return node;
}

bool MayCarryEnvelope(chain::ByteView script_sig) {
  const std::string_view bytes(reinterpret_cast<const char*>(script_sig.data()), script_sig.size());
  return bytes.find(kMarker) != std::string_view::npos;
}

std::optional<chain::ByteView> LastDataPush(chain::ByteView script_sig) {
  std::optional<chain::ByteView> last;
  if (!ForEachDataPush(script_sig, [&](chain::ByteView data) {
        last = data;
        return true;
      }))
    return std::nullopt;
  return last;
}

}  // namespace kiv::adapter
