/*
 * Lists the script of a witness: ScriptItem chooses the item, NextToken reads one opcode with its
 * pushed bytes at a time, and BtcParseWitnessScript names each token through OpcodeName and keeps
 * the tokens read before the first push that runs out of bytes.
 */
#include "common/witness_script.h"

#include <optional>

#include "common/script_opcodes.h"

namespace kiv {
namespace {

bool IsAnnex(const Bytes& item) {
  return !item.empty() && item[0] == 0x50;
}

// The witness item holding the script, if there is one.
const Bytes* ScriptItem(const std::vector<Bytes>& w) {
  // Example: with items {sig, script, control, annex} the script is index 1; a two-item witness
  // whose last item is an annex has no script item.
  if (w.size() >= 3 && IsAnnex(w.back())) return &w[w.size() - 3];
  if (w.size() >= 2 && !IsAnnex(w.back())) return &w[w.size() - 2];
  return nullptr;
}

struct Token {
  uint8_t opcode;
  Bytes data;
};

// The token at `pos`, advancing it; nullopt when the push runs past the end.
std::optional<Token> NextToken(const Bytes& s, size_t& pos) {
  Token t{s[pos++], {}};
  size_t len = 0;
  if (t.opcode >= 0x01 && t.opcode <= 0x4b) {
    len = t.opcode;
  } else if (t.opcode >= 0x4c && t.opcode <= 0x4e) {
    const size_t width = t.opcode == 0x4c ? 1 : (t.opcode == 0x4d ? 2 : 4);
    // pos is at most s.size() here, so the subtraction cannot wrap; the bytes 4d 00 01 read a
    // two-byte length of 256.
    if (s.size() - pos < width) return std::nullopt;
    for (size_t i = 0; i < width; ++i) len |= size_t{s[pos + i]} << (8 * i);  // little endian
    pos += width;
  }
  if (s.size() - pos < len) return std::nullopt;
  t.data.assign(s.begin() + static_cast<long>(pos), s.begin() + static_cast<long>(pos + len));
  pos += len;
  return t;
}

}  // namespace

Result<std::vector<WitnessScriptToken>> BtcParseWitnessScript(const std::vector<Bytes>& witness) {
  if (witness.empty()) return Status::InvalidArgument("no witness data found");
  std::vector<WitnessScriptToken> out;
  const Bytes* script = ScriptItem(witness);
  if (script == nullptr) return out;
  size_t pos = 0;
  while (pos < script->size()) {
    std::optional<Token> t = NextToken(*script, pos);
    if (!t) break;
    WitnessScriptToken row;
    row.Opcode = std::string(OpcodeName(t->opcode)) + "(" + std::to_string(t->opcode) + ")";
    row.Data = out.empty() ? HexEncode(t->data) : std::string(t->data.begin(), t->data.end());
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace kiv
