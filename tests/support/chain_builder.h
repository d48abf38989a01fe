// Builds Bitcoin transactions and chained blocks for tests and benchmarks: standard output
// scripts, PIN envelopes (witness and OP_RETURN forms), coinbases with the segwit commitment,
// and blocks with correct merkle roots linked by their previous-block hashes.
// Signatures are fixed-size filler bytes; nothing here is meant to pass script validation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "chain/auxpow.h"
#include "chain/block.h"
#include "chain/script.h"
#include "chain/transaction.h"

namespace kiv::testing {

using chain::ByteView;

// Deterministic filler: n bytes derived from the seed text.
Bytes FakeBytes(std::string_view seed, size_t n);
Hash256 FakeHash(std::string_view seed);
// A real secp256k1 public key (compressed, or 65-byte uncompressed) for a secret derived from
// the seed, so bare key and multisig outputs yield addresses.
Bytes FakePublicKey(std::string_view seed, bool compressed = true);
// The 20-byte Hash160 of data.
Bytes Hash160Of(ByteView data);

// Appends opcodes and pushes. Push writes a data push (as envelope writers do): OP_0 for no
// bytes, otherwise a direct push or OP_PUSHDATA1/2/4, never a small-integer opcode.
class ScriptBuilder {
 public:
  ScriptBuilder& Op(uint8_t opcode);
  ScriptBuilder& Push(ByteView data);
  ScriptBuilder& Push(std::string_view text);
  ScriptBuilder& Push(const char* text) { return Push(std::string_view(text)); }
  ScriptBuilder& Push(const Bytes& data) { return Push(chain::View(data)); }
  ScriptBuilder& Raw(ByteView bytes);
  Bytes Build() const { return script_; }

 private:
  Bytes script_;
};

// Standard output scripts.
Bytes P2pkScript(ByteView pubkey);
Bytes P2pkhScript(ByteView hash160);
Bytes P2shScript(ByteView hash160);
Bytes P2wpkhScript(ByteView hash160);
Bytes P2wshScript(ByteView hash256);
Bytes P2trScript(ByteView xonly_key);
Bytes WitnessScript(int version, ByteView program);
Bytes MultisigScript(int required, const std::vector<Bytes>& pubkeys);
// OP_RETURN followed by one data push per item.
Bytes OpReturnScript(const std::vector<Bytes>& pushes);

// The fields of a PIN envelope, written in this order after the marker.
struct Envelope {
  std::string marker = "zorbit";
  std::string operation = "create";
  std::string path = "/info/name";
  std::string encryption = "0";
  std::string version = "1.0.0";
  std::string content_type = "text/plain";
  std::string body;  // split into pushes of at most body_chunk bytes
  size_t body_chunk = 520;
};

// OP_FALSE OP_IF <marker> <operation> <path> <encryption> <version> <content type> <body...>
// OP_ENDIF.
Bytes EnvelopeScript(const Envelope& env);
// <x-only key> OP_CHECKSIG followed by the envelope: the tapscript of a reveal transaction.
Bytes RevealTapscript(const Envelope& env, ByteView xonly_key);
// Witness of a taproot script-path spend: filler signature, the tapscript, a control block.
std::vector<Bytes> RevealWitness(const Bytes& tapscript);
// OP_RETURN <marker> <operation> <path> <encryption> <version> <content type> <body...>.
Bytes OpReturnEnvelopeScript(const Envelope& env);

class TxBuilder {
 public:
  TxBuilder& Version(int32_t v);
  TxBuilder& LockTime(uint32_t t);
  TxBuilder& AddInput(const Hash256& prev_txid, uint32_t vout, Bytes script_sig = {},
                      std::vector<Bytes> witness = {}, uint32_t sequence = 0xffffffff);
  TxBuilder& AddInput(const chain::OutPoint& prevout, Bytes script_sig = {},
                      std::vector<Bytes> witness = {}, uint32_t sequence = 0xffffffff);
  TxBuilder& AddOutput(int64_t value, Bytes script);

  chain::MutableTransaction& mutable_tx() { return tx_; }
  Bytes Encode() const { return tx_.Encode(); }
  chain::Transaction Build() const;

 private:
  chain::MutableTransaction tx_;
};

// A Dogecoin-style PIN: the signature script pushes the envelope's fields one by one, then a
// signature and a public key; one output pays the owner's key hash. `seed` varies the bytes.
chain::Transaction ScriptSigNamePinTx(std::string_view seed, std::string_view name);

// A taproot reveal of a "/protocols/buzz" PIN with body "b<seed>", paying one output to a fixed
// owner; `seed` varies the spent output and the reveal key.
chain::Transaction BuzzRevealTx(const std::string& seed);

// A coinbase for the height (BIP 34 height push) paying value to payout.
chain::MutableTransaction CoinbaseDraft(int64_t height, const Bytes& payout,
                                        int64_t value = 5000000000);

// The coinbase followed by txs under the header, with the merkle root filled in. When any of
// txs has witness data, the coinbase gets the all-zero reserved value as its witness and the
// segwit commitment output first.
chain::Block AssembleBlock(const chain::BlockHeader& header, chain::MutableTransaction coinbase,
                           const std::vector<chain::Transaction>& txs);

// A chain of blocks, each on top of the last, starting after prev (all zeros by default).
class ChainBuilder {
 public:
  explicit ChainBuilder(const Hash256& prev = {}, uint32_t start_time = 1700000000,
                        int64_t start_height = 0);

  // The header version of the blocks added from now on (0x20000000 until set).
  void SetVersion(int32_t version) { version_ = version; }
  // The header time of the next block (each block is 600 s after the last until set again).
  void SetTime(uint32_t time) { time_ = time; }

  // Adds the next block: a coinbase for its height, then txs.
  const chain::Block& AddBlock(const std::vector<chain::Transaction>& txs = {});

  const std::vector<chain::Block>& blocks() const { return blocks_; }
  const chain::Block& tip() const { return blocks_.back(); }
  // Height of block i of this builder.
  int64_t HeightOf(size_t i) const { return start_height_ + static_cast<int64_t>(i); }
  int64_t tip_height() const { return HeightOf(blocks_.size() - 1); }

 private:
  Hash256 prev_;
  int32_t version_ = 0x20000000;
  uint32_t time_;
  int64_t start_height_;
  std::vector<chain::Block> blocks_;
  Bytes payout_;
};

// A block of realistic segwit traffic about target_size bytes long: mostly pay-to-witness-key
// and taproot key-path spends, some PIN reveal transactions with envelopes (one transaction in
// ten), a few legacy spends. Blocks made with different seeds share no transaction.
chain::Block MakeWitnessHeavyBlock(size_t target_size, const Hash256& prev = {},
                                   std::string_view seed = "");

// Dogecoin: the header version of a merge-mined block (chain id 0x62, proof bit set).
inline constexpr int32_t kDogeMergeMinedVersion = 0x00620102;
// A merge-mining proof with a parent coinbase and two hashes in each branch, none of it valid.
chain::AuxPow FakeAuxPow(std::string_view seed);
// The node's serialization of a Dogecoin block: with a fake proof when its version says so.
Bytes EncodeDogeBlock(const chain::Block& block);
// A merge-mined Dogecoin block of about target_size bytes: key-hash spends, and one transaction
// in ten a PIN in its signature script (the direct form and the redeem-script form in turn).
chain::Block MakeDogeBlock(size_t target_size, const Hash256& prev = {},
                           std::string_view seed = "");

}  // namespace kiv::testing
