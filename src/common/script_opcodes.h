// Names of the 256 Bitcoin script opcodes, as script listings print them.
#pragma once

#include <cstdint>
#include <string_view>

namespace kiv {

// "OP_0", "OP_DATA_1".."OP_DATA_75", "OP_PUSHDATA1", ... "OP_CHECKSIGADD",
// "OP_UNKNOWN187".."OP_UNKNOWN249", "OP_SMALLINTEGER" ... "OP_INVALIDOPCODE".
// A code without a name gives "Unkonw".
std::string_view OpcodeName(uint8_t opcode);

}  // namespace kiv
