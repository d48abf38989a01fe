// Bitcoin script: opcodes, the tokenizer with the standard push forms, and push encoding.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chain/serialize.h"
#include "common/status.h"

namespace kiv::chain {

// The opcodes this code refers to by name (values as on the wire).
enum Opcode : uint8_t {
  OP_0 = 0x00,  // also OP_FALSE
  OP_PUSHDATA1 = 0x4c,
  OP_PUSHDATA2 = 0x4d,
  OP_PUSHDATA4 = 0x4e,
  OP_1NEGATE = 0x4f,
  OP_1 = 0x51,  // also OP_TRUE
  OP_16 = 0x60,
  OP_IF = 0x63,
  OP_ENDIF = 0x68,
  OP_RETURN = 0x6a,
  OP_DROP = 0x75,
  OP_DUP = 0x76,
  OP_EQUAL = 0x87,
  OP_EQUALVERIFY = 0x88,
  OP_HASH160 = 0xa9,
  OP_CHECKSIG = 0xac,
  OP_CHECKSIGVERIFY = 0xad,
  OP_CHECKMULTISIG = 0xae,
};
constexpr uint8_t OP_FALSE = OP_0;

// OP_0 and OP_1 to OP_16.
inline bool IsSmallInt(uint8_t op) {
  return op == OP_0 || (op >= OP_1 && op <= OP_16);
}
// The value of a small-integer opcode (OP_0 gives 0).
inline int SmallIntValue(uint8_t op) {
  return op == OP_0 ? 0 : op - (OP_1 - 1);
}
// The small-integer opcode for 0 to 16.
inline uint8_t SmallIntOpcode(int n) {
  return n == 0 ? uint8_t{OP_0} : static_cast<uint8_t>(OP_1 - 1 + n);
}

// One script element. Direct pushes (1 to 75 bytes) and OP_PUSHDATA1/2/4 carry data, which
// may be empty for a PUSHDATA of length zero; OP_0, OP_1NEGATE, OP_1 to OP_16 and every other
// opcode carry none.
struct ScriptOp {
  uint8_t opcode = 0;
  bool has_data = false;
  ByteView data;  // empty unless has_data
};

// Walks a script element by element. A push that runs past the end of the script stops the
// walk with an error; the elements before it were valid.
class ScriptTokenizer {
 public:
  explicit ScriptTokenizer(ByteView script) : script_(script) {}

  // Reads the next element into op(); false at the end of the script or on an error.
  bool Next();
  const ScriptOp& op() const { return op_; }
  // Byte offset of the next element.
  size_t offset() const { return pos_; }
  // True when the whole script was read without error.
  bool Done() const { return pos_ >= script_.size() && failure_ == Failure::kNone; }
  bool failed() const { return failure_ != Failure::kNone; }
  // The error that stopped the walk, OK when none did. The text is built only here: walks
  // over witness items that are not scripts at all fail often, and nobody reads most of them.
  Status error() const;

 private:
  enum class Failure : uint8_t { kNone, kLengthCut, kPushCut };

  ByteView script_;
  size_t pos_ = 0;
  ScriptOp op_;
  Failure failure_ = Failure::kNone;
  uint8_t failed_opcode_ = 0;
  size_t failed_at_ = 0;
  uint64_t failed_needs_ = 0;  // length bytes, or pushed bytes
  size_t failed_remain_ = 0;
};

// Every element of the script, or the tokenizer's error.
Result<std::vector<ScriptOp>> TokenizeScript(ByteView script);

// Appends the shortest push of data: OP_0 for no bytes, OP_1 to OP_16 and OP_1NEGATE for the
// single bytes 1 to 16 and 0x81, a direct push up to 75 bytes, then OP_PUSHDATA1/2/4.
void AppendPush(Bytes* script, ByteView data);
// Appends a data push even where a small-integer opcode would be shorter (as envelope items
// are written): a direct push, or OP_PUSHDATA1/2/4; an empty item becomes OP_0.
void AppendDataPush(Bytes* script, ByteView data);

}  // namespace kiv::chain
