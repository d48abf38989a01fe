/*
 * Maps each of the 256 opcode values to its display name through a table built once, on first use.
 * Names fills the table in order: generated OP_DATA_n names for the direct pushes, then generated
 * OP_UNKNOWN names for the unassigned range, then the hand-written kNamed entries, which win
 * wherever they overlap. OpcodeName only indexes the table, and a uint8_t cannot fall outside its
 * 256 entries.
 */
#include "common/script_opcodes.h"

#include <array>
#include <string>

namespace kiv {
namespace {

// One hand-named opcode; the code is the table index, so a code listed twice keeps the later name
// because Names applies kNamed in order.
struct Named {
  uint8_t code;
  const char* name;
};

// Every opcode with a name of its own; the numbered push and unknown ranges are filled in.
constexpr Named kNamed[] = {
    {0x00, "OP_0"},
    {0x4c, "OP_PUSHDATA1"},
    {0x4d, "OP_PUSHDATA2"},
    {0x4e, "OP_PUSHDATA4"},
    {0x4f, "OP_1NEGATE"},
    {0x50, "OP_RESERVED"},
    {0x51, "OP_1"},
    {0x52, "OP_2"},
    {0x53, "OP_3"},
    {0x54, "OP_4"},
    {0x55, "OP_5"},
    {0x56, "OP_6"},
    {0x57, "OP_7"},
    {0x58, "OP_8"},
    {0x59, "OP_9"},
    {0x5a, "OP_10"},
    {0x5b, "OP_11"},
    {0x5c, "OP_12"},
    {0x5d, "OP_13"},
    {0x5e, "OP_14"},
    {0x5f, "OP_15"},
    {0x60, "OP_16"},
    {0x61, "OP_NOP"},
    {0x62, "OP_VER"},
    {0x63, "OP_IF"},
    {0x64, "OP_NOTIF"},
    {0x65, "OP_VERIF"},
    {0x66, "OP_VERNOTIF"},
    {0x67, "OP_ELSE"},
    {0x68, "OP_ENDIF"},
    {0x69, "OP_VERIFY"},
    {0x6a, "OP_RETURN"},
    {0x6b, "OP_TOALTSTACK"},
    {0x6c, "OP_FROMALTSTACK"},
    {0x6d, "OP_2DROP"},
    {0x6e, "OP_2DUP"},
    {0x6f, "OP_3DUP"},
    {0x70, "OP_2OVER"},
    {0x71, "OP_2ROT"},
    {0x72, "OP_2SWAP"},
    {0x73, "OP_IFDUP"},
    {0x74, "OP_DEPTH"},
    {0x75, "OP_DROP"},
    {0x76, "OP_DUP"},
    {0x77, "OP_NIP"},
    {0x78, "OP_OVER"},
    {0x79, "OP_PICK"},
    {0x7a, "OP_ROLL"},
    {0x7b, "OP_ROT"},
    {0x7c, "OP_SWAP"},
    {0x7d, "OP_TUCK"},
    {0x7e, "OP_CAT"},
    {0x7f, "OP_SUBSTR"},
    {0x80, "OP_LEFT"},
    {0x81, "OP_RIGHT"},
    {0x82, "OP_SIZE"},
    {0x83, "OP_INVERT"},
    {0x84, "OP_AND"},
    {0x85, "OP_OR"},
    {0x86, "OP_XOR"},
    {0x87, "OP_EQUAL"},
    {0x88, "OP_EQUALVERIFY"},
    {0x89, "OP_RESERVED1"},
    {0x8a, "OP_RESERVED2"},
    {0x8b, "OP_1ADD"},
    {0x8c, "OP_1SUB"},
    {0x8d, "OP_2MUL"},
    {0x8e, "OP_2DIV"},
    {0x8f, "OP_NEGATE"},
    {0x90, "OP_ABS"},
    {0x91, "OP_NOT"},
    {0x92, "OP_0NOTEQUAL"},
    {0x93, "OP_ADD"},
    {0x94, "OP_SUB"},
    {0x95, "OP_MUL"},
    {0x96, "OP_DIV"},
    {0x97, "OP_MOD"},
    {0x98, "OP_LSHIFT"},
    {0x99, "OP_RSHIFT"},
    {0x9a, "OP_BOOLAND"},
    {0x9b, "OP_BOOLOR"},
    {0x9c, "OP_NUMEQUAL"},
    {0x9d, "OP_NUMEQUALVERIFY"},
    {0x9e, "OP_NUMNOTEQUAL"},
    {0x9f, "OP_LESSTHAN"},
    {0xa0, "OP_GREATERTHAN"},
    {0xa1, "OP_LESSTHANOREQUAL"},
    {0xa2, "OP_GREATERTHANOREQUAL"},
    {0xa3, "OP_MIN"},
    {0xa4, "OP_MAX"},
    {0xa5, "OP_WITHIN"},
    {0xa6, "OP_RIPEMD160"},
    {0xa7, "OP_SHA1"},
    {0xa8, "OP_SHA256"},
    {0xa9, "OP_HASH160"},
    {0xaa, "OP_HASH256"},
    {0xab, "OP_CODESEPARATOR"},
    {0xac, "OP_CHECKSIG"},
    {0xad, "OP_CHECKSIGVERIFY"},
    {0xae, "OP_CHECKMULTISIG"},
    {0xaf, "OP_CHECKMULTISIGVERIFY"},
    {0xb0, "OP_NOP1"},
    {0xb1, "OP_CHECKLOCKTIMEVERIFY"},
    {0xb2, "OP_CHECKSEQUENCEVERIFY"},
    {0xb3, "OP_NOP4"},
    {0xb4, "OP_NOP5"},
    {0xb5, "OP_NOP6"},
    {0xb6, "OP_NOP7"},
    {0xb7, "OP_NOP8"},
    {0xb8, "OP_NOP9"},
    {0xb9, "OP_NOP10"},
    {0xba, "OP_CHECKSIGADD"},
    {0xfa, "OP_SMALLINTEGER"},
    {0xfb, "OP_PUBKEYS"},
    {0xfc, "OP_UNKNOWN252"},
    {0xfd, "OP_PUBKEYHASH"},
    {0xfe, "OP_PUBKEY"},
    {0xff, "OP_INVALIDOPCODE"},
};

const std::array<std::string, 256>& Names() {
  // A function-local static, so the builder runs on the first call only, and the language runs it
  // once even when several threads reach that first call together.
  static const std::array<std::string, 256> names = [] {
    std::array<std::string, 256> t;
    // Codes 1 to 75 push that many bytes directly, so the name carries the count: 0x20 becomes
    // "OP_DATA_32".
    for (int n = 1; n <= 75; ++n) t[static_cast<size_t>(n)] = "OP_DATA_" + std::to_string(n);
    // The number is the code in decimal, e.g. 0xbb gives "OP_UNKNOWN187".
    for (int c = 0xbb; c <= 0xf9; ++c) t[static_cast<size_t>(c)] = "OP_UNKNOWN" + std::to_string(c);
    for (const Named& n : kNamed) t[n.code] = n.name;
    return t;
  }();
  return names;
}

}  // namespace

std::string_view OpcodeName(uint8_t opcode) {
  const std::string& name = Names()[opcode];
  // An entry that neither loop nor kNamed filled is empty and gets the fixed fallback text
  // instead.
  return name.empty() ? std::string_view("Unkonw") : std::string_view(name);
}

}  // namespace kiv
