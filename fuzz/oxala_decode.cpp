// libFuzzer target: arbitrary bytes through the Oxala raw transaction decoder, the Oxala
// transaction and block decoders, the id rule and the Oxala address text. Whatever both
// decoders accept must get the same id from either path.
#include <cstdint>
#include <cstdlib>

#include "chain/oxala_raw_tx.h"
#include "chain/oxala_script.h"
#include "chain/oxala_tx.h"

namespace {

using namespace kiv::chain;

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckTransaction(const Transaction& tx) {
  kiv::Result<std::string> id = GetNewHash(tx);
  if (id.ok()) Check(id->size() == 64);
  for (const TxOut& out : tx.outputs()) {
    const std::string address = OxalaAddress(out.script, OxalaMainnet());
    const ScriptClass c = OxalaClassifyScript(out.script);
    Check(address.empty() || c == ScriptClass::kPubKeyHash || c == ScriptClass::kScriptHash);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView input(data, size);
  kiv::Result<RawTransaction> raw = DecodeRawTransaction(input);
  if (raw.ok()) {
    Check(raw->Inputs.size() == raw->inSize && !raw->Inputs.empty());
    Check(raw->Outputs.size() == raw->outSize && !raw->Outputs.empty());
    Check(GetTxNewRawByte(*raw).size() == kNewTxIdPreimageSize);
  }
  kiv::Result<OxalaTransaction> tx = OxalaTransaction::Decode(input);
  if (tx.ok()) {
    CheckTransaction(tx->tx());
    if (raw.ok()) Check(tx->NewHash().value() == raw->TxID);
  }
  kiv::Result<OxalaBlock> block = OxalaBlock::Decode(ToBytes(input));
  if (block.ok()) {
    for (const Transaction& t : block->block.transactions) CheckTransaction(t);
  }
  return 0;
}
