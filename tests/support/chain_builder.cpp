/*
 * Deterministic builders for Bitcoin- and Dogecoin-style test data. Every byte derives from string
 * seeds through SHA-256, so the same seed always gives the same keys, hashes and blocks.
 * ScriptBuilder appends opcodes and data pushes, and the standard and envelope scripts are all
 * composed on top of it. TxBuilder collects inputs and outputs and validates them only in Build.
 * CoinbaseDraft and AssembleBlock then turn a header, a coinbase draft and transactions into a
 * block with its witness commitment and merkle root. ChainBuilder chains such blocks, and the
 * Make* functions fill blocks up to a target size with a fixed mix of spend kinds.
 */
#include "support/chain_builder.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <stdexcept>

namespace kiv::testing {

using chain::Block;
using chain::BlockHeader;
using chain::MutableTransaction;
using chain::Transaction;

// Chains SHA-256: the first 32 bytes are Sha256(seed), and each next 32 bytes are the hash of the
// previous hash. For example, n = 40 appends two hashes (64 bytes) and truncates to 40. n = 0
// returns empty.
Bytes FakeBytes(std::string_view seed, size_t n) {
  Bytes out;
  // The last append can overshoot n by up to 32 bytes.
  out.reserve(n + 32);
  Hash256 h = Sha256(seed);
  while (out.size() < n) {
    out.insert(out.end(), h.begin(), h.end());
    h = Sha256(h.data(), h.size());
  }
  out.resize(n);
  return out;
}

Hash256 FakeHash(std::string_view seed) { return Sha256(seed); }

// Uses SHA-256 of the seed as the private scalar and multiplies the secp256k1 generator by it.
// Passing a null point and scalar to EC_POINT_mul computes k*G only. The result is 33 bytes in
// compressed form or 65 bytes otherwise.
Bytes FakePublicKey(std::string_view seed, bool compressed) {
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_secp256k1);
  BN_CTX* ctx = BN_CTX_new();
  Hash256 secret = Sha256(seed);
  BIGNUM* k = BN_bin2bn(secret.data(), static_cast<int>(secret.size()), nullptr);
  EC_POINT* p = EC_POINT_new(group);
  EC_POINT_mul(group, p, k, nullptr, nullptr, ctx);
  Bytes out(compressed ? 33 : 65);
  auto form = compressed ? POINT_CONVERSION_COMPRESSED : POINT_CONVERSION_UNCOMPRESSED;
  size_t n = EC_POINT_point2oct(group, p, form, out.data(), out.size(), ctx);
  EC_POINT_free(p);
  BN_free(k);
  BN_CTX_free(ctx);
  EC_GROUP_free(group);
  // The check runs after all OpenSSL objects are freed, so throwing leaks nothing.
  if (n != out.size()) throw std::runtime_error("FakePublicKey: point encoding failed");
  return out;
}

Bytes Hash160Of(ByteView data) {
  auto h = Hash160(data.data(), data.size());
  return Bytes(h.begin(), h.end());
}

ScriptBuilder& ScriptBuilder::Op(uint8_t opcode) {
  script_.push_back(opcode);
  return *this;
}

ScriptBuilder& ScriptBuilder::Push(ByteView data) {
  // chain::AppendDataPush picks the length prefix for the push.
  chain::AppendDataPush(&script_, data);
  return *this;
}

ScriptBuilder& ScriptBuilder::Push(std::string_view text) {
  // The characters are pushed as raw bytes, with no terminator.
  return Push(ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Appends bytes with no push prefix. This splices an already-built script in as code rather than
// data.
ScriptBuilder& ScriptBuilder::Raw(ByteView bytes) {
  script_.insert(script_.end(), bytes.begin(), bytes.end());
  return *this;
}

Bytes P2pkScript(ByteView pubkey) {
  return ScriptBuilder().Push(pubkey).Op(chain::OP_CHECKSIG).Build();
}

Bytes P2pkhScript(ByteView hash160) {
  return ScriptBuilder()
      .Op(chain::OP_DUP)
      .Op(chain::OP_HASH160)
      .Push(hash160)
      .Op(chain::OP_EQUALVERIFY)
      .Op(chain::OP_CHECKSIG)
      .Build();
}

Bytes P2shScript(ByteView hash160) {
  return ScriptBuilder().Op(chain::OP_HASH160).Push(hash160).Op(chain::OP_EQUAL).Build();
}

Bytes WitnessScript(int version, ByteView program) {
  // Layout is a version opcode followed by one program push. Version 0 with a 20-byte hash gives
  // P2WPKH, version 0 with 32 bytes gives P2WSH, and version 1 gives taproot.
  return ScriptBuilder().Op(chain::SmallIntOpcode(version)).Push(program).Build();
}

Bytes P2wpkhScript(ByteView hash160) { return WitnessScript(0, hash160); }
Bytes P2wshScript(ByteView hash256) { return WitnessScript(0, hash256); }
Bytes P2trScript(ByteView xonly_key) { return WitnessScript(1, xonly_key); }

// Layout is the required count, each key pushed, the key count, then OP_CHECKMULTISIG.
Bytes MultisigScript(int required, const std::vector<Bytes>& pubkeys) {
  ScriptBuilder b;
  b.Op(chain::SmallIntOpcode(required));
  for (const Bytes& k : pubkeys) b.Push(k);
  b.Op(chain::SmallIntOpcode(static_cast<int>(pubkeys.size()))).Op(chain::OP_CHECKMULTISIG);
  return b.Build();
}

Bytes OpReturnScript(const std::vector<Bytes>& pushes) {
  ScriptBuilder b;
  b.Op(chain::OP_RETURN);
  for (const Bytes& p : pushes) b.Push(p);
  return b.Build();
}

namespace {

// The marker and fields of an envelope, in their on-chain order.
void AppendEnvelopeItems(ScriptBuilder* b, const Envelope& env) {
  b->Push(env.marker)
      .Push(env.operation)
      .Push(env.path)
      .Push(env.encryption)
      .Push(env.version)
      .Push(env.content_type);
  std::string_view body = env.body;
  // The chunk size is clamped to at least 1 so a zero body_chunk cannot loop forever. A 1000-byte
  // body with chunk 520 gives pushes of 520 and 480 bytes. An empty body adds no push.
  const size_t chunk = std::max<size_t>(env.body_chunk, 1);
  for (size_t at = 0; at < body.size(); at += chunk) b->Push(body.substr(at, chunk));
}

}  // namespace

Bytes EnvelopeScript(const Envelope& env) {
  ScriptBuilder b;
  // The OP_FALSE OP_IF branch is never taken when executed, so the envelope pushes are carried as
  // data only.
  b.Op(chain::OP_FALSE).Op(chain::OP_IF);
  AppendEnvelopeItems(&b, env);
  b.Op(chain::OP_ENDIF);
  return b.Build();
}

Bytes RevealTapscript(const Envelope& env, ByteView xonly_key) {
  // The key check runs first, and the envelope follows as dead code.
  Bytes script = ScriptBuilder().Push(xonly_key).Op(chain::OP_CHECKSIG).Build();
  Bytes envelope = EnvelopeScript(env);
  script.insert(script.end(), envelope.begin(), envelope.end());
  return script;
}

std::vector<Bytes> RevealWitness(const Bytes& tapscript) {
  Bytes control = FakeBytes("control block", 33);
  control[0] = 0xc0;  // leaf version, even parity
  // Script-path witness order is signature, tapscript, then control block last. The control block
  // is 33 bytes: the version byte plus 32 fake bytes.
  return {FakeBytes("schnorr signature", 64), tapscript, control};
}

// Same items as EnvelopeScript, but after OP_RETURN with no IF wrapper.
Bytes OpReturnEnvelopeScript(const Envelope& env) {
  ScriptBuilder b;
  b.Op(chain::OP_RETURN);
  AppendEnvelopeItems(&b, env);
  return b.Build();
}

TxBuilder& TxBuilder::Version(int32_t v) {
  tx_.version = v;
  return *this;
}

TxBuilder& TxBuilder::LockTime(uint32_t t) {
  tx_.lock_time = t;
  return *this;
}

TxBuilder& TxBuilder::AddInput(const Hash256& prev_txid, uint32_t vout, Bytes script_sig,
                               std::vector<Bytes> witness, uint32_t sequence) {
  return AddInput(chain::OutPoint{prev_txid, vout}, std::move(script_sig), std::move(witness),
                  sequence);
}

TxBuilder& TxBuilder::AddInput(const chain::OutPoint& prevout, Bytes script_sig,
                               std::vector<Bytes> witness, uint32_t sequence) {
  tx_.inputs.push_back({prevout, std::move(script_sig), std::move(witness), sequence});
  return *this;
}

TxBuilder& TxBuilder::AddOutput(int64_t value, Bytes script) {
  tx_.outputs.push_back({value, std::move(script)});
  return *this;
}

// Validation is deferred to here, and any error from FromMutable is rethrown with its message.
// Build is const, so it can be called repeatedly.
Transaction TxBuilder::Build() const {
  Result<Transaction> tx = Transaction::FromMutable(tx_);
  if (!tx.ok()) throw std::runtime_error("TxBuilder: " + tx.status().message());
  return std::move(tx).value();
}

MutableTransaction CoinbaseDraft(int64_t height, const Bytes& payout, int64_t value) {
  // The height as a minimal little-endian script number (BIP 34), then a tag.
  Bytes num;
  // The height is emitted as little-endian bytes. Example: 820000 = 0x0C8320 gives 20 83 0C.
  for (int64_t h = height; h > 0; h >>= 8) num.push_back(static_cast<uint8_t>(h & 0xff));
  // A top bit set in the last byte would read as negative, so a zero byte is appended. For
  // example, 128 gives 80 00.
  if (!num.empty() && (num.back() & 0x80)) num.push_back(0);
  ScriptBuilder sig;
  // Height 0 produces no bytes, so OP_0 encodes it. A negative height also leaves num empty and
  // pushes empty data.
  if (height == 0) {
    sig.Op(chain::OP_0);
  } else {
    sig.Push(num);
  }
  sig.Push("kiv test chain");
  TxBuilder b;
  // The all-zero previous hash and index 0xffffffff form the coinbase outpoint.
  b.AddInput(chain::OutPoint{Hash256{}, 0xffffffff}, sig.Build()).AddOutput(value, payout);
  // Returns the draft unfinalized so AssembleBlock can still add the witness commitment.
  return b.mutable_tx();
}

Block AssembleBlock(const BlockHeader& header, MutableTransaction coinbase,
                    const std::vector<Transaction>& txs) {
  // Only the non-coinbase transactions decide whether a commitment is added.
  const bool segwit = std::any_of(txs.begin(), txs.end(),
                                  [](const Transaction& t) { return t.HasWitness(); });
  Block block;
  block.header = header;
  if (segwit) {
    // Commitment = DoubleSha256(witness merkle root || reserved value), the coinbase's wtxid
    // counting as zero, so it can be computed before the coinbase is final.
    std::vector<Hash256> leaves{Hash256{}};
    for (const Transaction& t : txs) leaves.push_back(t.Wtxid());
    Hash256 root = chain::ComputeMerkleRoot(std::move(leaves));
    const Hash256 reserved{};
    Hash256 commitment = DoubleSha256Concat({root, reserved});
    Bytes push = {0xaa, 0x21, 0xa9, 0xed};
    push.insert(push.end(), commitment.begin(), commitment.end());
    // The coinbase witness carries the same reserved value that was hashed into the commitment.
    coinbase.inputs[0].witness = {Bytes(reserved.begin(), reserved.end())};
    coinbase.outputs.push_back({0, OpReturnScript({push})});
  }
  // The coinbase is finalized only after the commitment output is added, because that output
  // changes its txid.
  Result<Transaction> cb = Transaction::FromMutable(coinbase);
  if (!cb.ok()) throw std::runtime_error("AssembleBlock: " + cb.status().message());
  block.transactions.push_back(std::move(cb).value());
  block.transactions.insert(block.transactions.end(), txs.begin(), txs.end());
  // The merkle root is computed last, once every transaction including the coinbase is fixed.
  block.header.merkle_root = block.ComputeMerkleRoot();
  return block;
}

ChainBuilder::ChainBuilder(const Hash256& prev, uint32_t start_time, int64_t start_height)
    : prev_(prev),
      time_(start_time),
      start_height_(start_height),
      payout_(P2wpkhScript(Hash160Of(FakePublicKey("miner")))) {}

const Block& ChainBuilder::AddBlock(const std::vector<Transaction>& txs) {
  // Heights are consecutive from start_height_, one per block built so far.
  const int64_t height = start_height_ + static_cast<int64_t>(blocks_.size());
  BlockHeader h;
  h.version = version_;
  h.prev_block = prev_;
  h.time = time_;
  h.bits = 0x207fffff;
  h.nonce = static_cast<uint32_t>(height);
  blocks_.push_back(AssembleBlock(h, CoinbaseDraft(height, payout_), txs));
  // Each block links to the hash of the previous one, and times step by 600 seconds.
  prev_ = blocks_.back().Hash();
  time_ += 600;
  return blocks_.back();
}

Block MakeWitnessHeavyBlock(size_t target_size, const Hash256& prev, std::string_view seed) {
  const Bytes key = FakePublicKey("bench key");
  const Bytes key_hash = Hash160Of(key);
  const Bytes xonly(key.begin() + 1, key.end());
  const Bytes ecdsa_sig = FakeBytes("ecdsa signature", 72);
  std::vector<Transaction> txs;
  // A running size estimate; the last transaction may push it past target_size.
  size_t size = BlockHeader::kSize + 300;  // header, count and coinbase
  for (uint32_t i = 0; size < target_size; ++i) {
    const std::string n = std::string(seed) + std::to_string(i);
    TxBuilder b;
    // Out of each 20 transactions, 2 are reveals, 1 is legacy, 5 are taproot key-path spends and
    // 12 are P2WPKH.
    switch (i % 20) {
      case 0:
      case 1: {  // a PIN reveal: one input, an envelope of a few hundred bytes
        Envelope env;
        env.path = "/protocols/simplebuzz";
        env.content_type = "application/json";
        // The content length cycles through 200 + (i*37) % 900, so it ranges from 200 to 1099. For
        // example, i = 1 gives 237.
        env.body = "{\"content\":\"" + std::string(200 + (i * 37) % 900, 'x') + "\"}";
        b.AddInput(FakeHash("reveal" + n), 0, {}, RevealWitness(RevealTapscript(env, xonly)),
                   0xfffffffd);
        b.AddOutput(546, P2trScript(xonly));
        break;
      }
      case 2: {  // legacy pay-to-public-key-hash
        Bytes sig = ScriptBuilder().Push(ecdsa_sig).Push(key).Build();
        b.AddInput(FakeHash("legacy" + n), 1, sig);
        b.AddOutput(120000, P2pkhScript(key_hash)).AddOutput(880000, P2wpkhScript(key_hash));
        break;
      }
      case 3:
      case 4:
      case 5:
      case 6:
      case 7: {  // taproot key path
        b.AddInput(FakeHash("taproot" + n), 0, {}, {FakeBytes("schnorr" + n, 64)});
        b.AddOutput(300000, P2trScript(xonly)).AddOutput(700000, P2trScript(xonly));
        break;
      }
      default: {  // pay-to-witness-key, one or two inputs
        // Even i gives one input and odd i gives two.
        const int inputs = 1 + static_cast<int>(i % 2);
        for (int k = 0; k < inputs; ++k)
          b.AddInput(FakeHash("wpkh" + n + ":" + std::to_string(k)), static_cast<uint32_t>(k), {},
                     {ecdsa_sig, key});
        b.AddOutput(150000, P2wpkhScript(key_hash)).AddOutput(850000, P2wpkhScript(key_hash));
        break;
      }
    }
    txs.push_back(b.Build());
    size += txs.back().size();
  }
  BlockHeader h;
  h.version = 0x20000000;
  h.prev_block = prev;
  h.time = 1700000000;
  h.bits = 0x17034219;
  // The coinbase uses a fixed height of 840000 regardless of prev.
  return AssembleBlock(h, CoinbaseDraft(840000, P2wpkhScript(key_hash)), txs);
}

// Every hash and branch derives from the seed, so equal seeds give equal proofs.
chain::AuxPow FakeAuxPow(std::string_view seed) {
  const std::string n(seed);
  chain::AuxPow pow;
  pow.parent_coinbase =
      Transaction::FromMutable(CoinbaseDraft(1, P2pkhScript(FakeBytes("parent payout" + n, 20))))
          .value()
          .Encode();
  pow.parent_block_hash = FakeHash("parent block" + n);
  pow.coinbase_branch = {FakeHash("coinbase branch 0" + n), FakeHash("coinbase branch 1" + n)};
  pow.aux_branch = {FakeHash("aux branch 0" + n), FakeHash("aux branch 1" + n)};
  pow.aux_index = 1;
  pow.parent_header.version = 0x20000000;
  pow.parent_header.prev_block = FakeHash("parent prev" + n);
  pow.parent_header.time = 1700000000;
  return pow;
}

Bytes EncodeDogeBlock(const chain::Block& block) {
  if (!chain::IsMergeMined(block.header))
    return chain::EncodeDogeBlock(block.header, nullptr, block.transactions);
  // The block's hash hex seeds the proof, so encoding the same block twice yields the same bytes.
  const chain::AuxPow pow = FakeAuxPow(block.HashHex());
  return chain::EncodeDogeBlock(block.header, &pow, block.transactions);
}

Block MakeDogeBlock(size_t target_size, const Hash256& prev, std::string_view seed) {
  const Bytes key = FakePublicKey("doge bench key");
  const Bytes key_hash = Hash160Of(key);
  const Bytes sig = FakeBytes("doge signature", 71);
  Bytes der = sig;
  // Forces the first byte to the DER sequence tag, as ScriptSigNamePinTx also does.
  der[0] = 0x30;
  std::vector<Transaction> txs;
  size_t size = BlockHeader::kSize + 600;  // header, proof, count and coinbase
  for (uint32_t i = 0; size < target_size; ++i) {
    const std::string n = std::string(seed) + std::to_string(i);
    TxBuilder b;
    // Body content length ranges from 100 to 399.
    const std::string body = "{\"content\":\"" + std::string(100 + (i * 37) % 300, 'w') + "\"}";
    // Out of each 20 transactions, one uses the direct form, one a redeem-script spend, and 18 a
    // P2PKH spend.
    if (i % 20 == 0) {  // the direct form, then the signature and the key
      b.AddInput(FakeHash("direct" + n), 0,
                 ScriptBuilder()
                     .Push("zorbit")
                     .Push("create")
                     .Push("application/json")
                     .Push("0")
                     .Push("1.0.0")
                     .Push("/protocols/simplebuzz")
                     .Push(body)
                     .Push(der)
                     .Push(key)
                     .Build());
    } else if (i % 20 == 10) {  // a script-hash spend revealing the envelope in its redeem script
      Envelope env;
      env.path = "/protocols/simplebuzz";
      env.content_type = "application/json";
      env.body = body;
      // The key check runs, the spliced envelope is skipped as an untaken branch, and OP_1 leaves
      // true on the stack.
      const Bytes redeem = ScriptBuilder()
                               .Push(key)
                               .Op(chain::OP_CHECKSIGVERIFY)
                               .Raw(chain::View(EnvelopeScript(env)))
                               .Op(chain::OP_1)
                               .Build();
      // The redeem script is the last push, after the signature.
      b.AddInput(FakeHash("redeem" + n), 0, ScriptBuilder().Push(der).Push(redeem).Build());
    } else {  // pay-to-public-key-hash, one or two inputs
      const int inputs = 1 + static_cast<int>(i % 2);
      for (int k = 0; k < inputs; ++k)
        b.AddInput(FakeHash("p2pkh" + n + ":" + std::to_string(k)), static_cast<uint32_t>(k),
                   ScriptBuilder().Push(der).Push(key).Build());
    }
    b.AddOutput(100000000, P2pkhScript(key_hash)).AddOutput(4200000000, P2pkhScript(key_hash));
    txs.push_back(b.Build());
    size += txs.back().size();
  }
  BlockHeader h;
  h.version = kDogeMergeMinedVersion;
  h.prev_block = prev;
  h.time = 1700000000;
  h.bits = 0x1a01cd2d;
  return AssembleBlock(h, CoinbaseDraft(5000000, P2pkhScript(key_hash)), txs);
}

chain::Transaction BuzzRevealTx(const std::string& seed) {
  Envelope env;
  env.path = "/protocols/buzz";
  env.body = "b" + seed;
  Bytes tapscript = RevealTapscript(env, FakeBytes(seed, 32));
  return TxBuilder()
      .AddInput(FakeHash(seed), 0, {}, RevealWitness(tapscript))
      .AddOutput(546, P2wpkhScript(FakeBytes("owner", 20)))
      .Build();
}

// Builds a single-input transaction whose scriptSig holds the direct-form pushes for an /info/name
// PIN, followed by the signature and key. Its layout is the same as MakeDogeBlock's direct form
// but with text/plain content.
chain::Transaction ScriptSigNamePinTx(std::string_view seed, std::string_view name) {
  const std::string tag(seed);
  Bytes sig = FakeBytes("doge sig" + tag, 71);
  sig[0] = 0x30;  // a DER signature's first byte
  const Bytes script_sig = ScriptBuilder()
                               .Push("zorbit")
                               .Push("create")
                               .Push("text/plain")
                               .Push("0")
                               .Push("1.0.0")
                               .Push("/info/name")
                               .Push(name)
                               .Push(sig)
                               .Push(FakePublicKey("doge key" + tag))
                               .Build();
  return TxBuilder()
      .AddInput(FakeHash("doge fund" + tag), 1, script_sig)
      .AddOutput(100000000, P2pkhScript(FakeBytes("doge owner" + tag, 20)))
      .Build();
}

}  // namespace kiv::testing
