// The owner of a new PIN, where a moved PIN goes, and meltdowns.
#include "adapter/bitcoin/ownership.h"

#include <gtest/gtest.h>

#include "adapter_fixture.h"
#include "support/chain_feed.h"

namespace kiv::adapter::testing {
namespace {

// Every ownership call below decodes output scripts with mainnet parameters, so the expected
// OwnerAddress values are compared under the same network.
const chain::NetworkParams& Net() {
  return chain::BitcoinMainnet();
}

// The tests rely on one seed always giving the same outpoint: values.Set(Prev("a")) only matches
// an input that was also built from Prev("a").
chain::OutPoint Prev(const std::string& seed, uint32_t n = 0) {
  return {FakeHash(seed), n};
}

// Inputs spending the named outpoints, outputs of the given values paying "o<index>".
chain::Transaction Spend(const std::vector<chain::OutPoint>& ins,
                         const std::vector<int64_t>& outs) {
  // Inputs keep the order given and output i pays "o<i>", so the owner names in the case tables
  // refer to output indexes.
  TxBuilder b;
  for (const auto& p : ins) b.AddInput(p);
  for (size_t i = 0; i < outs.size(); ++i)
    b.AddOutput(outs[i], OwnerScript("o" + std::to_string(i)));
  return b.Build();
}

struct OwnerCase {
  std::string name;
  std::vector<int64_t> input_values;  // -1: the node has no such output; -2: unreachable
  std::vector<int64_t> outputs;
  // Index of the input that carries the PIN; only the values of inputs before it are ever looked
  // up.
  size_t carrier;
  ValueFailure on_failure;
  std::string owner;  // "o<i>" or "" for none
  uint32_t output;
  // The offset counts from the PIN's position to the end of the receiving output, not from its
  // start: in after_1000 the position is 1000, output 1 spans 546 to 10546, and 10546 - 1000 =
  // 9546.
  uint64_t offset;
};

class GetPinOwnerTest : public ::testing::TestWithParam<OwnerCase> {};

// The sum of the values of the inputs before the carrier is the PIN's position among the output
// values; inside_first_output puts 100 in output 0, leaving 546 - 100 = 446.
TEST_P(GetPinOwnerTest, FollowsTheValueOfThePrecedingInputs) {
  const OwnerCase& c = GetParam();
  FakeValues values;
  std::vector<chain::OutPoint> ins;
  for (size_t i = 0; i < c.input_values.size(); ++i) {
    ins.push_back(Prev("in" + std::to_string(i)));
    if (c.input_values[i] >= 0) values.Set(ins.back(), c.input_values[i]);
    if (c.input_values[i] == -2) values.SetUnreachable(ins.back());
  }
  PinOwner got = GetPinOwner(Spend(ins, c.outputs), c.carrier, values, Net(), c.on_failure);
  EXPECT_EQ(got.address, c.owner.empty() ? "" : OwnerAddress(c.owner));
  EXPECT_EQ(got.output, c.output);
  EXPECT_EQ(got.offset, c.offset);
}

// A carrier at input 0, a lone input or a lone output gives output 0 with no value lookup, even
// when no value is known. A position past every output (20000 > 10546) gives no owner. A failed
// lookup gives no owner under kNoOwner but output 0 under kOutputZero.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetPinOwnerTest,
    ::testing::Values(
        OwnerCase{"carrier_zero", {5000, 1}, {546, 10000}, 0, ValueFailure::kNoOwner, "o0", 0, 0},
        OwnerCase{"one_input", {-1}, {546, 10000}, 0, ValueFailure::kNoOwner, "o0", 0, 0},
        OwnerCase{"one_output", {-1, -1}, {546}, 1, ValueFailure::kNoOwner, "o0", 0, 0},
        OwnerCase{"after_1000", {1000, 1}, {546, 10000}, 1, ValueFailure::kNoOwner, "o1", 1, 9546},
        OwnerCase{
            "inside_first_output", {100, 1}, {546, 10000}, 1, ValueFailure::kNoOwner, "o0", 0, 446},
        OwnerCase{
            "past_every_output", {20000, 1}, {546, 10000}, 1, ValueFailure::kNoOwner, "", 0, 0},
        OwnerCase{"lookup_fails", {-1, 1}, {546, 10000}, 1, ValueFailure::kNoOwner, "", 0, 0},
        OwnerCase{"lookup_fails_output_zero",
                  {-1, 1},
                  {546, 10000},
                  1,
                  ValueFailure::kOutputZero,
                  "o0",
                  0,
                  0},
        // A passing failure is no answer: no owner is guessed (the scan reads the block again).
        OwnerCase{"lookup_unreachable_output_zero",
                  {-2, 1},
                  {546, 10000},
                  1,
                  ValueFailure::kOutputZero,
                  "",
                  0,
                  0}),
    [](const auto& info) { return info.param.name; });

// Output 1 pays a script with no address (0x51), so the address is empty and output reads 0, yet
// the offset 9546 computed for output 1 is still returned.
TEST(GetPinOwnerTest, OutputWithoutAddressKeepsTheOffset) {
  FakeValues values;
  values.Set(Prev("a"), 1000);
  chain::Transaction tx = Spend({Prev("a"), Prev("b")}, {546, 10000});
  chain::MutableTransaction m = tx.ToMutable();
  m.outputs[1].script = Bytes{0x51};
  PinOwner got = GetPinOwner(*chain::Transaction::FromMutable(m), 1, values, Net());
  EXPECT_EQ(got.address, "");
  EXPECT_EQ(got.output, 0u);
  EXPECT_EQ(got.offset, 9546u);
}

// Output 0 carries the envelope and output 3 is null data, so the last output with an address is
// output 2 (700 to o2).
TEST(GetOpReturnPinOwnerTest, TakesTheLastStandardOutputWithAnAddress) {
  chain::MutableTransaction m = Spend({Prev("a")}, {0, 546, 700, 0}).ToMutable();
  m.outputs[0].script = OpReturnEnvelopeScript(Envelope{});
  m.outputs[3].script = OpReturnScript({Bytes{1, 2, 3}});  // null data: no address
  const chain::Transaction tx = *chain::Transaction::FromMutable(m);
  PinOwner got = GetOpReturnPinOwner(tx, Net());
  EXPECT_EQ(got.address, OwnerAddress("o2"));
  EXPECT_EQ(got.output, 2u);
  // Only the envelope output is left, so no output has an address and the owner is empty.
  m.outputs.resize(1);
  EXPECT_EQ(GetOpReturnPinOwner(*chain::Transaction::FromMutable(m), Net()).address, "");
}

struct MoveCase {
  std::string name;
  std::vector<int64_t> input_values;  // the input at pin_input spends the PIN; -1: lookup fails
  size_t pin_input;
  std::vector<int64_t> outputs;
  bool ok;
  std::string to;  // "o<k>", or "" for the empty (fee) record
  uint32_t k;
  uint64_t offset;
};

class GetOWnerAddressTest : public ::testing::TestWithParam<MoveCase> {};

// The PIN sits at the sum of the values of the inputs before pin_input, and the output whose range
// holds that sum receives it. Here the offset counts from the start of that output: in after_1000,
// 1000 - 546 = 454. Only preceding inputs are valued, so one_input and spent_by_input_zero succeed
// with no values known.
TEST_P(GetOWnerAddressTest, FollowsTheValueFirstInFirstOut) {
  const MoveCase& c = GetParam();
  FakeValues values;
  std::vector<chain::OutPoint> ins;
  for (size_t i = 0; i < c.input_values.size(); ++i) {
    ins.push_back(Prev("in" + std::to_string(i)));
    if (c.input_values[i] >= 0) values.Set(ins.back(), c.input_values[i]);
    if (c.input_values[i] == -2) values.SetUnreachable(ins.back());
  }
  const chain::Transaction tx = Spend(ins, c.outputs);
  const std::string txid = tx.TxidHex();
  Result<pin::PinTransferInfo> got =
      GetOWnerAddress(OutPointText(ins[c.pin_input]), tx, txid, values, Net());
  ASSERT_EQ(got.ok(), c.ok);
  if (!c.ok) {
    EXPECT_EQ(got.status().message(), "get value error");
    return;
  }
  if (c.to.empty()) {
    EXPECT_EQ(*got, pin::PinTransferInfo{});
    return;
  }
  EXPECT_EQ(got->Address, OwnerAddress(c.to));
  // Output is "txid:k", and Location appends the value offset to it.
  EXPECT_EQ(got->Output, txid + ":" + std::to_string(c.k));
  EXPECT_EQ(got->Location, got->Output + ":" + std::to_string(c.offset));
  // The Offset field carries the output index k, so the value offset appears only inside Location.
  EXPECT_EQ(got->Offset, c.k);
  EXPECT_EQ(got->OutputValue, c.outputs[c.k]);
}

// A position equal to an output's start belongs to that output (546 lands in output 1 at 0). A
// position equal to the total output value, 10546, is already past the outputs and yields the
// empty fee record. An unknown value before the PIN input fails with "get value error".
INSTANTIATE_TEST_SUITE_P(
    Cases, GetOWnerAddressTest,
    ::testing::Values(
        MoveCase{"one_input", {-1}, 0, {546, 10000}, true, "o0", 0, 0},
        MoveCase{"spent_by_input_zero", {-1, -1}, 0, {546, 10000}, true, "o0", 0, 0},
        // From the start of the receiving output: 1000 - 546.
        MoveCase{"after_1000", {1000, 546}, 1, {546, 10000}, true, "o1", 1, 454},
        MoveCase{"exactly_at_an_output_start", {546, 546}, 1, {546, 10000}, true, "o1", 1, 0},
        MoveCase{"into_the_fee", {20000, 546}, 1, {546, 10000}, true, "", 0, 0},
        MoveCase{"past_the_outputs_without_exceeding_them",
                 {10546, 546},
                 1,
                 {546, 10000},
                 true,
                 "",
                 0,
                 0},
        MoveCase{"lookup_fails", {1000, -1, 546}, 2, {546, 10000}, false, "", 0, 0}),
    [](const auto& info) { return info.param.name; });

// The PIN is spent by input 0, so it goes to output 0 with no lookup; that output is OP_RETURN
// data with no address, and its script hex is reported as the address instead.
TEST(GetOWnerAddressTest, DataOutputReceivesAsItsScriptHex) {
  FakeValues values;
  chain::MutableTransaction m = Spend({Prev("a"), Prev("b")}, {0, 546}).ToMutable();
  m.outputs[0].script = OpReturnScript({Bytes{0xbe, 0xef}});
  const chain::Transaction tx = *chain::Transaction::FromMutable(m);
  Result<pin::PinTransferInfo> got =
      GetOWnerAddress(OutPointText(Prev("a")), tx, tx.TxidHex(), values, Net());
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->Address, "6a02beef");
}

struct MeltdownCase {
  std::string name;
  std::vector<std::string> owners;  // per input: map owner ("" = not in the map)
  std::vector<int64_t> values;      // per input
  size_t outputs;
  bool meltdown;
};

class MeltdownTest : public ::testing::TestWithParam<MeltdownCase> {};

// A meltdown needs a single output, all paying A here, and at least three mapped 546-value inputs
// owned by the receiver. A mapped 546 input of another owner vetoes it. Unmapped inputs and mapped
// inputs of other values neither count nor veto: B's 1000 input in others_neither_count_nor_veto
// is ignored, and A's 1000 input in a_larger_pin_does_not_count leaves only two.
TEST_P(MeltdownTest, NeedsThreeDustPinsOfTheReceiver) {
  const MeltdownCase& c = GetParam();
  FakeValues values;
  PinOwners owners;
  std::vector<chain::OutPoint> ins;
  for (size_t i = 0; i < c.owners.size(); ++i) {
    ins.push_back(Prev("m" + std::to_string(i)));
    values.Set(ins.back(), c.values[i]);
    if (!c.owners[i].empty()) owners[OutPointText(ins.back())] = OwnerAddress(c.owners[i]);
  }
  TxBuilder b;
  for (const auto& p : ins) b.AddInput(p);
  for (size_t k = 0; k < c.outputs; ++k) b.AddOutput(1500, OwnerScript("A"));
  EXPECT_EQ(IsMeltdownTransaction(b.Build(), owners, values, Net()), c.meltdown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MeltdownTest,
    ::testing::Values(
        MeltdownCase{"three_of_the_receiver", {"A", "A", "A"}, {546, 546, 546}, 1, true},
        MeltdownCase{"one_of_another_owner", {"A", "A", "B"}, {546, 546, 546}, 1, false},
        MeltdownCase{
            "four_with_one_of_another_owner", {"A", "A", "A", "B"}, {546, 546, 546, 546}, 1, false},
        MeltdownCase{"only_two", {"A", "A"}, {546, 546}, 1, false},
        MeltdownCase{"two_outputs", {"A", "A", "A"}, {546, 546, 546}, 2, false},
        MeltdownCase{"others_neither_count_nor_veto",
                     {"A", "A", "A", "", "B"},
                     {546, 546, 546, 546, 1000},
                     1,
                     true},
        MeltdownCase{"a_larger_pin_does_not_count", {"A", "A", "A"}, {546, 546, 1000}, 1, false}),
    [](const auto& info) { return info.param.name; });

TEST(OutPointTextTest, MatchesTheOutpointsDisplayForm) {
  // The indexes cross from one digit to two and reach the largest uint32_t.
  for (uint32_t n : {0u, 9u, 10u, 546u, 4294967295u}) {
    const chain::OutPoint p{FakeHash("p" + std::to_string(n)), n};
    EXPECT_EQ(OutPointText(p), p.ToString());
  }
}

// CatchTransfer over a block on the node.
class CatchTransferTest : public AdapterNodeTest {};

// Outputs 0 to 2 pay A 546 each, output 3 pays B 1000 unmapped, and output 4 pays B 546 mapped.
// The mapped "unspent" outpoint is never spent, so it must not appear among the four reported
// moves: 0, 1, 2 and 4.
TEST_F(CatchTransferTest, ReportsEveryMoveOfAMappedOutput) {
  TxBuilder funding;
  funding.AddInput(FakeHash("f"), 0)
      .AddOutput(546, OwnerScript("A"))
      .AddOutput(546, OwnerScript("A"))
      .AddOutput(546, OwnerScript("A"))
      .AddOutput(1000, OwnerScript("B"))
      .AddOutput(546, OwnerScript("B"));
  const chain::Transaction f = funding.Build();
  Mine({f});
  auto point = [&](uint32_t n) { return chain::OutPoint{f.Txid(), n}; };
  PinOwners owners;
  for (uint32_t n : {0u, 1u, 2u}) owners[OutPointText(point(n))] = OwnerAddress("A");
  owners[OutPointText(point(4))] = OwnerAddress("B");
  owners[Display(FakeHash("unspent")) + ":0"] = OwnerAddress("B");

  TxBuilder melt;  // A's three PINs into one output of A
  melt.AddInput(point(0)).AddInput(point(1)).AddInput(point(2)).AddOutput(1500, OwnerScript("A"));
  TxBuilder move;  // B's PIN after a 1000 input: into output 1 at 454
  move.AddInput(point(3))
      .AddInput(point(4))
      .AddOutput(546, OwnerScript("C"))
      .AddOutput(1000, OwnerScript("D"));
  const chain::Transaction melt_tx = melt.Build();
  const chain::Transaction move_tx = move.Build();
  const int64_t h = Mine({melt_tx, move_tx});
  // The block holds no reveal, so it yields no PINs; CatchPins still reads it before CatchTransfer
  // reports the moves.
  ASSERT_TRUE(indexer_->CatchPins(h).pins.empty());

  Result<PinMoves> found = indexer_->CatchTransfer(owners);
  ASSERT_TRUE(found.ok()) << found.status().message();
  PinMoves moves = *found;
  ASSERT_EQ(moves.size(), 4u);
  const pin::PinTransferInfo& first = moves.at(OutPointText(point(0)));
  EXPECT_EQ(first.Address, OwnerAddress("A"));
  EXPECT_EQ(first.FromAddress, OwnerAddress("A"));
  // The melt's first input is at position 0 of its only output, so it lands at offset 0.
  EXPECT_EQ(first.Location, melt_tx.TxidHex() + ":0:0");
  EXPECT_TRUE(first.IsMeltdown);
  EXPECT_TRUE(moves.at(OutPointText(point(2))).IsMeltdown);
  const pin::PinTransferInfo& moved = moves.at(OutPointText(point(4)));
  EXPECT_EQ(moved.Address, OwnerAddress("D"));
  EXPECT_EQ(moved.FromAddress, OwnerAddress("B"));
  EXPECT_EQ(moved.Location, move_tx.TxidHex() + ":1:454");
  EXPECT_FALSE(moved.IsMeltdown);

  // A move whose preceding input cannot be valued is left out.
  node_->InjectFault("getrawtransaction", FakeFault::RpcError(-5, "gone"));
  // The -5 answer is final, not transient, so the call still succeeds. Only the move that needs
  // the value of output 3, the input before B's PIN, drops out.
  found = indexer_->CatchTransfer(owners);
  ASSERT_TRUE(found.ok()) << found.status().message();
  EXPECT_EQ(found->count(OutPointText(point(4))), 0u);
}

// Even with a mapped owner, no block has been read, so the result is a success with no moves.
TEST_F(CatchTransferTest, NothingBeforeTheFirstBlock) {
  Result<PinMoves> found = indexer_->CatchTransfer({{"x:0", "A"}});
  ASSERT_TRUE(found.ok());
  EXPECT_TRUE(found->empty());
}

}  // namespace
}  // namespace kiv::adapter::testing
