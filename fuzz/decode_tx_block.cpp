// libFuzzer target: arbitrary bytes through the transaction and block decoders (both formats),
// the script tokenizer and the classifier. Beyond not crashing, whatever decodes must encode back
// to exactly the input, since the decoders accept only canonical encodings.
#include <cstdint>
#include <cstdlib>

#include "chain/block.h"
#include "chain/classify.h"
#include "chain/script.h"

namespace {

using namespace kiv::chain;

void Check(bool ok) {
  if (!ok) std::abort();
}

void WalkScript(ByteView script) {
  ScriptTokenizer t(script);
  while (t.Next()) {
  }
  ScriptInfo info = AnalyzeScript(script, BitcoinMainnet());
  Check(info.type != ScriptClass::kNullData || info.addresses.empty());
}

void CheckTransaction(const Transaction& tx) {
  Check(tx.base_size() <= tx.size());
  tx.Txid();
  tx.Wtxid();
  for (const TxIn& in : tx.inputs()) {
    WalkScript(in.script_sig);
    for (ByteView item : in.witness) WalkScript(item);
  }
  for (const TxOut& out : tx.outputs()) WalkScript(out.script);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView input(data, size);
  for (TxFormat format : {TxFormat::kWitness, TxFormat::kLegacy}) {
    kiv::Result<Transaction> tx = Transaction::Decode(input, format);
    if (tx.ok()) {
      Check(tx->Encode() == ToBytes(input));
      CheckTransaction(*tx);
    }
    kiv::Result<Block> block = Block::Decode(input, format);
    if (block.ok()) {
      Check(block->Encode() == ToBytes(input));
      block->ComputeMerkleRoot();
      block->ComputeWitnessMerkleRoot();
      for (const Transaction& t : block->transactions) CheckTransaction(t);
    }
  }
  WalkScript(input);
  return 0;
}
