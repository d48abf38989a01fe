/*
 * Connects the generic transaction and block decoders to Oxala by decoding in legacy format and
 * wrapping the results in Oxala types. GetNewHash re-parses a transaction's serialization with
 * DecodeRawTransaction to obtain the Oxala id.
 */
#include "chain/oxala_tx.h"

namespace kiv::chain {

Result<std::string> GetNewHash(const Transaction& tx) {
  // A transaction read without witness data is its own standard serialization.
  Result<RawTransaction> raw = tx.HasWitness() ? DecodeRawTransaction(View(tx.Encode(false)))
                                               : DecodeRawTransaction(tx.raw());
  // Any error from the raw decoder is returned unchanged.
  if (!raw.ok()) return raw.status();
  return std::move(raw->TxID);
}

Result<OxalaTransaction> OxalaTransaction::Decode(ByteView raw) {
  // Legacy format means witness data is not read.
  Result<Transaction> tx = Transaction::Decode(raw, TxFormat::kLegacy);
  if (!tx.ok()) return tx.status();
  return OxalaTransaction(std::move(tx).value());
}

Result<OxalaTransaction> OxalaTransaction::DecodeHex(std::string_view hex) {
  Result<Transaction> tx = Transaction::DecodeHex(hex, TxFormat::kLegacy);
  if (!tx.ok()) return tx.status();
  return OxalaTransaction(std::move(tx).value());
}

Result<OxalaBlock> OxalaBlock::Decode(Bytes raw) {
  Result<Block> block = Block::Decode(std::move(raw), TxFormat::kLegacy);
  if (!block.ok()) return block.status();
  return OxalaBlock{std::move(block).value()};
}

Result<OxalaBlock> OxalaBlock::DecodeHex(std::string_view hex) {
  Result<Block> block = Block::DecodeHex(hex, TxFormat::kLegacy);
  if (!block.ok()) return block.status();
  return OxalaBlock{std::move(block).value()};
}

}  // namespace kiv::chain
