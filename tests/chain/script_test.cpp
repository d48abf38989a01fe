/*
 * Checks the script tokenizer, the push writers and the small-integer helpers against hand-built
 * scripts. TokenizeScript returns all elements at once, each with an opcode, a has_data flag and a
 * data view into the script. ScriptTokenizer yields one element per Next(); when it stops early,
 * the reason is left in error() and Done() is false. AppendPush picks the shortest encoding while
 * AppendDataPush always writes a data push, and both are read back through the tokenizer.
 */
#include "chain/script.h"

#include <gtest/gtest.h>

namespace kiv::chain {
namespace {

// Expected shape of one element. Only the data length is compared, not the bytes.
struct Element {
  uint8_t opcode;
  bool has_data;
  size_t data_size;
};

TEST(ScriptTokenizer, PushForms) {
  // Appends n bytes of 0x5a after head, so the data exactly fills the length that head announces.
  auto with = [](Bytes head, size_t n) {
    head.resize(head.size() + n, 0x5a);
    return head;
  };
  // PUSHDATA1 of zero has has_data true with empty data, unlike OP_0, which carries none. 0x08
  // 0x02 is 520 as a little-endian 16-bit length. 0x50, 0xff and the small-integer opcodes are
  // plain opcodes without data.
  struct Case {
    const char* name;
    Bytes script;
    std::vector<Element> want;
  } cases[] = {
      {"empty script", {}, {}},
      {"OP_0 pushes no data", {OP_0}, {{OP_0, false, 0}}},
      {"direct push of 1", {0x01, 0x07}, {{0x01, true, 1}}},
      {"direct push of 75", with({0x4b}, 75), {{0x4b, true, 75}}},
      {"PUSHDATA1 of 0 has empty data", {OP_PUSHDATA1, 0x00}, {{OP_PUSHDATA1, true, 0}}},
      {"PUSHDATA1 of 255", with({OP_PUSHDATA1, 0xff}, 255), {{OP_PUSHDATA1, true, 255}}},
      {"PUSHDATA2 of 520", with({OP_PUSHDATA2, 0x08, 0x02}, 520), {{OP_PUSHDATA2, true, 520}}},
      {"PUSHDATA2 of 0", {OP_PUSHDATA2, 0x00, 0x00}, {{OP_PUSHDATA2, true, 0}}},
      {"PUSHDATA4 of 3", with({OP_PUSHDATA4, 0x03, 0, 0, 0}, 3), {{OP_PUSHDATA4, true, 3}}},
      {"small integers push no data",
       {OP_1NEGATE, OP_1, 0x58, OP_16},
       {{OP_1NEGATE, false, 0}, {OP_1, false, 0}, {0x58, false, 0}, {OP_16, false, 0}}},
      {"other opcodes",
       {OP_IF, OP_ENDIF, OP_RETURN, 0x50, 0xff},
       {{OP_IF, false, 0}, {OP_ENDIF, false, 0}, {OP_RETURN, false, 0}, {0x50, false, 0},
        {0xff, false, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::vector<ScriptOp>> ops = TokenizeScript(View(c.script));
    ASSERT_TRUE(ops.ok()) << ops.status().message();
    ASSERT_EQ(ops->size(), c.want.size());
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ((*ops)[i].opcode, c.want[i].opcode);
      EXPECT_EQ((*ops)[i].has_data, c.want[i].has_data);
      EXPECT_EQ((*ops)[i].data.size(), c.want[i].data_size);
    }
  }
}

TEST(ScriptTokenizer, DataIsAViewOfThePushedBytes) {
  const Bytes script = {OP_0, 0x03, 'a', 'b', 'c', OP_PUSHDATA1, 0x02, 'x', 'y'};
  Result<std::vector<ScriptOp>> ops = TokenizeScript(View(script));
  ASSERT_TRUE(ops.ok());
  ASSERT_EQ(ops->size(), 3u);
  EXPECT_EQ(ToBytes((*ops)[1].data), (Bytes{'a', 'b', 'c'}));
  // The view starts at byte 2, after OP_0 and the 0x03 length byte, so it points into the script
  // rather than a copy.
  EXPECT_EQ((*ops)[1].data.data(), script.data() + 2);
  EXPECT_EQ(ToBytes((*ops)[2].data), (Bytes{'x', 'y'}));
}

// Next() returns false both at the end and on an error; only on an error is error() non-ok and
// Done() false. Elements read before the bad push still count, such as the two OP_0s in the
// PUSHDATA4 case. The 4 GiB case declares 0xffffffff bytes with one present.
TEST(ScriptTokenizer, TruncatedPushesStopWithAnError) {
  struct Case {
    const char* name;
    Bytes script;
    size_t valid_before;  // elements read before the error
  } cases[] = {
      {"direct push short by one", {0x02, 0x01}, 0},
      {"PUSHDATA1 without length", {OP_1, OP_PUSHDATA1}, 1},
      {"PUSHDATA1 short", {OP_PUSHDATA1, 0x05, 1, 2}, 0},
      {"PUSHDATA2 with half a length", {OP_PUSHDATA2, 0x01}, 0},
      {"PUSHDATA2 short", {OP_PUSHDATA2, 0x00, 0x01, 1}, 0},
      {"PUSHDATA4 with three length bytes", {OP_0, OP_0, OP_PUSHDATA4, 1, 0, 0}, 2},
      {"PUSHDATA4 of 4 GiB", {OP_PUSHDATA4, 0xff, 0xff, 0xff, 0xff, 1}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptTokenizer t(View(c.script));
    size_t n = 0;
    while (t.Next()) ++n;
    EXPECT_EQ(n, c.valid_before);
    EXPECT_FALSE(t.error().ok());
    EXPECT_FALSE(t.Done());
    EXPECT_FALSE(TokenizeScript(View(c.script)).ok());
  }
}

// Under AppendPush, a single byte that a small-integer opcode can stand for becomes that opcode:
// 0x05 becomes 0x55, 0x10 becomes OP_16 and 0x81 becomes OP_1NEGATE. 0x11 needs a one-byte push,
// and AppendDataPush always writes the length and data. Sizes of 76, 256 and 65536 switch to
// PUSHDATA1, PUSHDATA2 and PUSHDATA4 with little-endian lengths.
TEST(ScriptPush, MinimalAndDataPushesRoundTrip) {
  struct Case {
    size_t size;
    uint8_t fill;
    Bytes minimal_head;  // first bytes AppendPush writes
    Bytes data_head;     // first bytes AppendDataPush writes
  } cases[] = {
      {0, 0, {OP_0}, {OP_0}},
      {1, 0x05, {0x55}, {0x01, 0x05}},
      {1, 0x10, {OP_16}, {0x01, 0x10}},
      {1, 0x81, {OP_1NEGATE}, {0x01, 0x81}},
      {1, 0x11, {0x01, 0x11}, {0x01, 0x11}},
      {75, 0, {0x4b}, {0x4b}},
      {76, 0, {OP_PUSHDATA1, 76}, {OP_PUSHDATA1, 76}},
      {256, 0, {OP_PUSHDATA2, 0x00, 0x01}, {OP_PUSHDATA2, 0x00, 0x01}},
      {65536, 0, {OP_PUSHDATA4, 0x00, 0x00, 0x01, 0x00}, {OP_PUSHDATA4, 0x00, 0x00, 0x01, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const Bytes data(c.size, c.fill);
    Bytes minimal, pushed;
    AppendPush(&minimal, View(data));
    AppendDataPush(&pushed, View(data));
    EXPECT_EQ(Bytes(minimal.begin(), minimal.begin() + c.minimal_head.size()), c.minimal_head);
    EXPECT_EQ(Bytes(pushed.begin(), pushed.begin() + c.data_head.size()), c.data_head);
    // A data push always reads back as exactly the data (OP_0 as no data).
    Result<std::vector<ScriptOp>> ops = TokenizeScript(View(pushed));
    ASSERT_TRUE(ops.ok());
    ASSERT_EQ(ops->size(), 1u);
    EXPECT_EQ(ToBytes((*ops)[0].data), data);
    // Only the empty push, written as OP_0, reads back without data.
    EXPECT_EQ((*ops)[0].has_data, c.size > 0);
  }
}

// Every value from 0 to 16 maps to an opcode the helpers recognise and back to the same value.
// OP_1NEGATE and 0x01, a one-byte push, are not small integers.
TEST(ScriptSmallInts, ValuesAndOpcodes) {
  for (int n = 0; n <= 16; ++n) {
    EXPECT_TRUE(IsSmallInt(SmallIntOpcode(n)));
    EXPECT_EQ(SmallIntValue(SmallIntOpcode(n)), n);
  }
  EXPECT_FALSE(IsSmallInt(OP_1NEGATE));
  EXPECT_FALSE(IsSmallInt(0x01));
}

}  // namespace
}  // namespace kiv::chain
