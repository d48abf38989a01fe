/*
 * Splits a script into elements and writes data pushes into one. Next() steps pos_ over one opcode
 * and, for the four push forms, over its little-endian length and data. A push that runs past the
 * end records its opcode, offset, need and remainder in the failed_ fields, and every later call
 * then returns false. error() builds the text from those fields only when asked. AppendPush picks
 * the shortest form and falls back to AppendDataPush.
 */
#include "chain/script.h"

#include "common/log.h"

namespace kiv::chain {

bool ScriptTokenizer::Next() {
  if (pos_ >= script_.size() || failure_ != Failure::kNone) return false;
  const size_t at = pos_;
  const uint8_t opcode = script_[pos_++];
  ScriptOp op{opcode, false, {}};

  uint64_t len = 0;
  size_t len_bytes = 0;
  if (opcode >= 0x01 && opcode <= 0x4b) {
    len = opcode;
  } else if (opcode == OP_PUSHDATA1) {
    len_bytes = 1;
  } else if (opcode == OP_PUSHDATA2) {
    len_bytes = 2;
  } else if (opcode == OP_PUSHDATA4) {
    len_bytes = 4;
  } else {
    op_ = op;
    return true;
  }
  // pos_ is at most the script size here, so subtracting cannot wrap, whereas pos_ + len_bytes
  // could.
  if (len_bytes > script_.size() - pos_) {
    failure_ = Failure::kLengthCut;
    failed_needs_ = len_bytes;
  }
  if (failure_ == Failure::kNone) {
    // Little-endian: OP_PUSHDATA2 followed by 0x2c 0x01 gives len 300.
    for (size_t i = 0; i < len_bytes; ++i) len |= uint64_t{script_[pos_ + i]} << (8 * i);
    pos_ += len_bytes;
    // A PUSHDATA4 length can reach 2^32-1, so it is compared with the remainder rather than added
    // to pos_.
    if (len > script_.size() - pos_) {
      failure_ = Failure::kPushCut;
      failed_needs_ = len;
    }
  }
  if (failure_ != Failure::kNone) {
    failed_opcode_ = opcode;
    failed_at_ = at;
    failed_remain_ = script_.size() - pos_;
    return false;
  }
  op.has_data = true;
  // A PUSHDATA of length zero still gets has_data true, with an empty view.
  op.data = script_.subspan(pos_, static_cast<size_t>(len));
  pos_ += static_cast<size_t>(len);
  op_ = op;
  return true;
}

Status ScriptTokenizer::error() const {
  switch (failure_) {
    case Failure::kNone:
      return Status::OK();
    case Failure::kLengthCut:
      return Status::Corruption(log::Format(
          "script: opcode 0x%02x at offset %zu needs a %zu-byte length, %zu bytes remain",
          failed_opcode_, failed_at_, static_cast<size_t>(failed_needs_), failed_remain_));
    case Failure::kPushCut:
      break;
  }
  return Status::Corruption(log::Format(
      "script: opcode 0x%02x at offset %zu pushes %llu bytes, %zu bytes remain", failed_opcode_,
      failed_at_, static_cast<unsigned long long>(failed_needs_), failed_remain_));
}

Result<std::vector<ScriptOp>> TokenizeScript(ByteView script) {
  std::vector<ScriptOp> ops;
  ScriptTokenizer t(script);
  while (t.Next()) ops.push_back(t.op());
  if (t.failed()) return t.error();
  return ops;
}

void AppendDataPush(Bytes* script, ByteView data) {
  ByteWriter w(script);
  const size_t n = data.size();
  if (n == 0) {
    w.U8(OP_0);
    return;
  }
  // A 76-byte item takes OP_PUSHDATA1 because direct pushes stop at 0x4b (75).
  if (n <= 0x4b) {
    w.U8(static_cast<uint8_t>(n));
  } else if (n <= 0xff) {
    w.U8(OP_PUSHDATA1);
    w.U8(static_cast<uint8_t>(n));
  } else if (n <= 0xffff) {
    w.U8(OP_PUSHDATA2);
    w.U16(static_cast<uint16_t>(n));
  } else {
    w.U8(OP_PUSHDATA4);
    w.U32(static_cast<uint32_t>(n));
  }
  w.Raw(data);
}

void AppendPush(Bytes* script, ByteView data) {
  // 0x81 is the script-number encoding of -1, which OP_1NEGATE pushes in one byte.
  if (data.size() == 1 && data[0] >= 1 && data[0] <= 16) {
    script->push_back(SmallIntOpcode(data[0]));
  } else if (data.size() == 1 && data[0] == 0x81) {
    script->push_back(OP_1NEGATE);
  } else {
    AppendDataPush(script, data);
  }
}

}  // namespace kiv::chain
