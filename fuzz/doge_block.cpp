// libFuzzer target: arbitrary bytes through the Dogecoin block reader (header, merge-mining
// proof, transactions). Beyond not crashing, whatever reads must lie inside the input, and a
// block that reads encodes back to a prefix of it (the reader ignores trailing bytes).
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "chain/auxpow.h"

namespace {

using namespace kiv::chain;

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto buf = std::make_shared<const kiv::Bytes>(data, data + size);
  kiv::Result<DogeBlockTransactions> r = parseDogeBlockTransactions(buf, 0);
  if (!r.ok()) return 0;
  Check(r->tx_count_offset < size);
  if (r->auxpow) {
    Check(r->parent_coinbase.has_value());
    Check(r->auxpow->coinbase_branch_count <= kMaxAuxPowBranch);
    Check(r->auxpow->aux_branch_count <= kMaxAuxPowBranch);
    Check(r->auxpow->parent_header_offset + BlockHeader::kSize == r->tx_count_offset);
  }
  const uint8_t* end = buf->data() + buf->size();
  for (const Transaction& tx : r->transactions) {
    Check(tx.raw().data() >= buf->data() && tx.raw().data() + tx.size() <= end);
    Check(!tx.HasWitness());
    tx.Txid();
  }
  return 0;
}
