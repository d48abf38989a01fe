// A readable listing of the script carried in a transaction input's witness.
#pragma once

#include <string>
#include <vector>

#include "common/status.h"
#include "common/strings.h"

namespace kiv {

struct WitnessScriptToken {
  std::string Opcode;  // "<NAME>(<opcode in decimal>)", e.g. "OP_DATA_32(32)"
  std::string Data;    // pushed bytes: hex for the first token, raw text for later ones
};

// Picks the script item of the witness (the second-to-last item, or the third from the end
// when the last item is an annex starting with 0x50) and lists its tokens, stopping at the
// first malformed one. A witness with no script item gives no tokens; an empty witness is
// the error "no witness data found".
Result<std::vector<WitnessScriptToken>> BtcParseWitnessScript(const std::vector<Bytes>& witness);

}  // namespace kiv
