/*
 * Turns builder-made transactions and blocks into the fake node's records. FakeTxFrom copies the
 * ids, raw hex, sizes and inputs, and gives each output its script class and address under the
 * network. FakeBlockFrom fills the header fields and converts every transaction with FakeTxFrom.
 * The Oxala and Dogecoin forms start from those results and overwrite only what differs. For Oxala
 * that is the id and the output classes and addresses of each transaction. For Dogecoin it is the
 * raw hex, size and weight of the Dogecoin serialization.
 */
#include "support/chain_feed.h"

#include <cstdio>

#include "chain/classify.h"
#include "chain/oxala_script.h"
#include "chain/oxala_tx.h"
#include "support/chain_builder.h"

namespace kiv::testing {
namespace {

std::string Hex(chain::ByteView v) {
  return HexEncode(v.data(), v.size());
}

}  // namespace

FakeTx FakeTxFrom(const chain::Transaction& tx, const chain::NetworkParams& net) {
  FakeTx f;
  f.txid = tx.TxidHex();
  f.hash = tx.WtxidHex();
  f.hex = Hex(tx.raw());
  f.version = tx.version();
  f.locktime = tx.lock_time();
  f.size = static_cast<int64_t>(tx.size());
  f.vsize = static_cast<int64_t>(tx.vsize());
  f.weight = static_cast<int64_t>(tx.weight());
  for (const chain::TxIn& in : tx.inputs()) {
    FakeTxInput i;
    // A null prevout marks the coinbase input: its script goes into coinbase_hex and txid stays
    // empty, which is how the node's answer writer tells the two kinds apart.
    if (in.prevout.IsNull()) {
      i.coinbase_hex = Hex(in.script_sig);
    } else {
      i.txid = ReversedHex(in.prevout.hash);
      i.vout = in.prevout.index;
      i.script_sig_hex = Hex(in.script_sig);
    }
    for (chain::ByteView w : in.witness) i.witness_hex.push_back(Hex(w));
    i.sequence = in.sequence;
    f.vin.push_back(std::move(i));
  }
  for (const chain::TxOut& out : tx.outputs()) {
    FakeTxOutput o;
    o.value = out.value;
    o.script_hex = Hex(out.script);
    o.script_type = std::string(chain::ScriptClassName(chain::ClassifyScript(out.script)));
    o.address = chain::ScriptAddress(out.script, net);
    f.vout.push_back(std::move(o));
  }
  return f;
}

FakeBlock FakeBlockFrom(const chain::Block& block, const chain::NetworkParams& net) {
  FakeBlock f;
  f.hash = block.HashHex();
  const Bytes raw = block.Encode();
  f.hex = HexEncode(raw);
  f.time = block.header.time;
  f.merkleroot = ReversedHex(block.header.merkle_root);
  f.previousblockhash = ReversedHex(block.header.prev_block);
  f.version = block.header.version;
  char bits[16];
  // Bits are written as eight zero-padded lowercase hex digits, the way the node shows them; the
  // 16-byte buffer holds those and the terminator.
  std::snprintf(bits, sizeof bits, "%08x", block.header.bits);
  f.bits = bits;
  f.nonce = block.header.nonce;
  f.size = static_cast<int64_t>(raw.size());
  for (const chain::Transaction& tx : block.transactions) f.txs.push_back(FakeTxFrom(tx, net));
  // Header and transaction count weigh four units a byte, as stripped bytes do.
  const size_t n = block.transactions.size();
  // This is the size of the compact-size transaction count: one byte below 0xfd, three up to
  // 0xffff, five beyond. For example, 300 transactions take 3 bytes.
  const int64_t count_bytes = n < 0xfd ? 1 : n <= 0xffff ? 3 : 5;
  f.weight = 4 * (static_cast<int64_t>(chain::BlockHeader::kSize) + count_bytes);
  for (const chain::Transaction& tx : block.transactions) {
    f.weight += static_cast<int64_t>(tx.weight());
  }
  return f;
}

FakeTx OxalaFakeTxFrom(const chain::Transaction& tx, const chain::NetworkParams& net) {
  FakeTx f = FakeTxFrom(tx, net);
  // A transaction the chain cannot name keeps its ordinary txid, as a node would show some id.
  f.txid = chain::GetNewHash(tx).value_or(f.txid);
  // The wtxid field is set to the same id, so both fields name the transaction the same way.
  f.hash = f.txid;
  // FakeTxFrom made one vout entry per output, in order, so index i here matches tx.outputs()[i].
  for (size_t i = 0; i < f.vout.size(); ++i) {
    const chain::ByteView script = tx.outputs()[i].script;
    f.vout[i].script_type = std::string(chain::ScriptClassName(chain::OxalaClassifyScript(script)));
    f.vout[i].address = chain::OxalaAddress(script, net);
  }
  return f;
}

FakeBlock OxalaFakeBlockFrom(const chain::Block& block, const chain::NetworkParams& net) {
  FakeBlock f = FakeBlockFrom(block, net);
  // Each record is replaced in place; FakeBlockFrom built txs in block order, so entry i matches
  // block.transactions[i].
  for (size_t i = 0; i < f.txs.size(); ++i) f.txs[i] = OxalaFakeTxFrom(block.transactions[i], net);
  return f;
}

FakeBlock FakeDogeBlockFrom(const chain::Block& block, const chain::NetworkParams& net) {
  FakeBlock f = FakeBlockFrom(block, net);
  // The hash, header fields and transactions from FakeBlockFrom stay as they are; only the raw
  // form changes, and weight counts every byte at four units, as if all were stripped bytes.
  const Bytes raw = EncodeDogeBlock(block);
  f.hex = HexEncode(raw);
  f.size = static_cast<int64_t>(raw.size());
  f.weight = 4 * f.size;
  return f;
}

}  // namespace kiv::testing
