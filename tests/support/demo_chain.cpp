/*
 * Drives a FakeChainNode through a fixed regtest history. The constructor posts an empty genesis
 * block. Each AddBlock gathers the waiting mempool transactions, new ones from Next and one move
 * of an earlier movable PIN, builds and posts the block, then puts fresh transactions into the
 * node's mempool for the next block. Next picks one of twelve envelope kinds from a running
 * counter, so every run yields the same sequence. pins_ and movable_ grow only after a block is
 * posted, so modifies, likes, revokes and moves always refer to confirmed PINs.
 */
#include "support/demo_chain.h"

#include <string>

#include "chain/network.h"
#include "support/chain_feed.h"
#include "support/reveal_tx.h"

namespace kiv::testing {
namespace {

const char* const kOwners[] = {"alice", "bob", "carol", "dave", "erin"};
const char* const kNames[] = {"Alice", "Bob", "Carol", "Dave", "Erin"};
const char* const kTopics[] = {"blocks", "fees", "gardening", "chess", "coffee", "rain"};

// Seeds of the demo's transactions start here, apart from the small ones of tests.
constexpr int kSeedBase = 1000000;

}  // namespace

DemoChain::DemoChain(FakeChainNode& node, uint32_t genesis_time)
    : node_(node), builder_({}, genesis_time) {
  node_.AddBlock(FakeBlockFrom(builder_.AddBlock({}), chain::BitcoinRegtest()));
}

DemoChain::Made DemoChain::Next() {
  const int k = made_++;
  const std::string n = std::to_string(k);
  const int who = k % 5;
  const std::string owner = kOwners[who];
  const std::string topic = kTopics[k % 6];
  // An earlier confirmed PIN is chosen by stepping seven records at a time. It stays empty until a
  // block with PINs exists, and then cases 3, 6 and 8 keep the default simplebuzz envelope.
  const std::string earlier = pins_.empty() ? "" : PinId(pins_[(k * 7) % pins_.size()]);
  Reveal r{Env("create", "/protocols/simplebuzz", "Buzz " + n + " about " + topic),
           owner,
           {},
           false,
           true};
  bool pin = true;
  switch (k % 12) {
    case 0:
      r.env = Env("create", "/info/name", kNames[who]);
      break;
    case 1:
      r.env = Env("create", "/info/bio", std::string(kNames[who]) + " writes about " + topic + ".");
      break;
    case 2:
      r.env =
          Env("create", "/protocols/simplebuzz",
              R"({"content":"JSON buzz )" + n + R"( on )" + topic + R"("})", "application/json");
      break;
    case 3:
      if (!earlier.empty()) r.env = Env("modify", "@" + earlier, "Edited in record " + n);
      break;
    case 4:
      r.env = Env("create", "/protocols/note", "A note in an OP_RETURN output, number " + n);
      r.op_return = true;
      break;
    case 5:
      r.env = Env("create", "/info/avatar", AvatarPng(), "image/png");
      break;
    case 6:
      if (!earlier.empty())
        r.env = Env("create", "/protocols/paylike",
                    R"({"likeTo":")" + earlier + R"(","isLike":"1"})", "application/json");
      break;
    case 7:
      r.env = Env("create", "/protocols/picture", PicturePng(), "image/png");
      break;
    case 8:
      // Revokes happen only on every other turn of case 8 (k = 8, 32, 56…); k = 20 or 44 keeps the
      // default buzz.
      if (!earlier.empty() && k % 24 == 8) r.env = Env("revoke", "@" + earlier, "");
      break;
    case 9:  // another marker: not a PIN of this network
      r.env.marker = "zorbix";
      pin = false;
      break;
    case 10: {  // an envelope cut short after its operation
      // Only the marker and operation are pushed. The record is returned as neither PIN nor
      // movable, so it never joins pins_ or movable_.
      const Bytes script = OpReturnScript(
          {Bytes{'z', 'o', 'r', 'b', 'i', 't'}, Bytes{'c', 'r', 'e', 'a', 't', 'e'}});
      return {TxBuilder()
                  .AddInput(FakeHash("cut" + n), 0, {}, {FakeBytes("sig" + n, 71)})
                  .AddOutput(0, script)
                  .AddOutput(546, OwnerScript(owner, true))
                  .Build(),
              false};
    }
    default:
      break;
  }
  // Only PIN records outside OP_RETURN outputs are marked movable. Each record gets its own seed,
  // kSeedBase + k.
  return {RevealTx(r, kSeedBase + k), pin, pin && !r.op_return};
}

void DemoChain::AddBlock(uint32_t time, int pins, int mempool_pins) {
  std::vector<chain::Transaction> txs;
  std::vector<chain::Transaction> new_pins, new_movable;
  // PINs and movables are collected here and join pins_ and movable_ only after the block is
  // posted, so Next calls within this block never pick one another as "earlier".
  auto take = [&](Made m) {
    if (m.pin) new_pins.push_back(m.tx);
    if (m.movable) new_movable.push_back(m.tx);
    txs.push_back(std::move(m.tx));
  };
  // The transactions that waited in the mempool go in first, so the previous block's mempool PINs
  // confirm here. The node removes them from its mempool when the block is added.
  for (Made& m : mempool_) take(std::move(m));
  mempool_.clear();
  for (int i = 0; i < pins; ++i) take(Next());
  // The newest PIN of the blocks before that a spend can move goes to the next owner.
  if (!movable_.empty()) {
    // The buyer rotates with moves_. Popping movable_ moves each PIN at most once, newest first,
    // by spending output 0 of its transaction.
    const std::string buyer = kOwners[(moves_ + 1) % 5];
    txs.push_back(TxBuilder()
                      .AddInput(movable_.back().Txid(), 0, {}, {FakeBytes("move" + buyer, 64)})
                      .AddOutput(546, OwnerScript(buyer, true))
                      .Build());
    ++moves_;
    movable_.pop_back();
  }
  // The time must be set before AddBlock, because ChainBuilder dates the next block by it.
  builder_.SetTime(time);
  node_.AddBlock(FakeBlockFrom(builder_.AddBlock(txs), chain::BitcoinRegtest()));
  confirmed_ += static_cast<int64_t>(new_pins.size());
  pins_.insert(pins_.end(), new_pins.begin(), new_pins.end());
  movable_.insert(movable_.end(), new_movable.begin(), new_movable.end());
  // These are made after pins_ grew, so they can refer to this block's PINs. They enter the node's
  // mempool now and this builder's next block.
  for (int i = 0; i < mempool_pins; ++i) {
    Made m = Next();
    node_.AddMempoolTx(FakeTxFrom(m.tx, chain::BitcoinRegtest()));
    mempool_.push_back(std::move(m));
  }
}

int64_t DemoChain::mempool_pins() const {
  int64_t n = 0;
  // Only records flagged as PINs are counted; the foreign-marker and cut-short envelopes waiting
  // in the mempool are left out.
  for (const Made& m : mempool_) n += m.pin ? 1 : 0;
  return n;
}

}  // namespace kiv::testing
