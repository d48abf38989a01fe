// A small made-up chain for the client tests: blocks of two transactions each, with hashes,
// hex and decoded fields that only need to be consistent with each other.
#pragma once

#include <string>
#include <vector>

#include "common/hash.h"
#include "common/log.h"
#include "common/strings.h"
#include "support/fake_chain_node.h"
#include "support/log_capture.h"

namespace kiv::testing {

// SHA-256 of a readable seed is deterministic, so a test can recompute any sample hash from the
// role and height used to build it.
inline std::string SampleHash(const std::string& seed) {
  return Sha256Hex(seed);
}

inline FakeTxOutput SampleOutput(int64_t value, std::string script_hex, std::string type,
                                 std::string address = "") {
  FakeTxOutput out;
  out.value = value;
  out.script_hex = std::move(script_hex);
  out.script_type = std::move(type);
  out.address = std::move(address);
  return out;
}

// The txid and the hex of the coinbase for height h come from the same seed text. Its single input
// carries coinbase data instead of naming a previous output.
inline FakeTx SampleCoinbase(int64_t height) {
  FakeTx tx;
  tx.txid = SampleHash("coinbase " + std::to_string(height));
  tx.hex = "01000000" + HexEncode("coinbase " + std::to_string(height));
  FakeTxInput in;
  in.coinbase_hex = "03a0bb0d";
  tx.vin.push_back(in);
  tx.vout.push_back(SampleOutput(625000000, "0014aa", "witness_v0_keyhash", "bcrt1qminer"));
  return tx;
}

// A version-2 spend whose txid and witness hash come from different seeds. It has one input with
// two witness items spending output 1 of a funding txid, an output paying value, and a zero-value
// nulldata output.
inline FakeTx SampleSpend(const std::string& seed, int64_t value) {
  FakeTx tx;
  tx.txid = SampleHash("spend " + seed);
  tx.hash = SampleHash("wtx " + seed);
  tx.hex = "02000000" + HexEncode("spend " + seed);
  tx.version = 2;
  FakeTxInput in;
  in.txid = SampleHash("funding " + seed);
  in.vout = 1;
  in.witness_hex = {"3044aa", "02bb"};
  in.sequence = 0xfffffffd;
  tx.vin.push_back(in);
  tx.vout.push_back(SampleOutput(value, "76a914cc88ac", "pubkeyhash", "mpayee"));
  tx.vout.push_back(SampleOutput(0, "6a0568656c6c6f", "nulldata"));
  return tx;
}

// Block h has 160 filler characters followed by its encoded body text, and a time 600 seconds per
// height after a fixed start. It holds two transactions: the coinbase and a spend of 29000000
// units. For h = 2 the time is 1700001200 and the nonce is 15.
inline FakeBlock SampleBlock(int64_t height) {
  FakeBlock b;
  b.hash = SampleHash("block " + std::to_string(height));
  b.hex = std::string(160, 'a') + HexEncode("block body " + std::to_string(height));
  b.time = 1700000000 + height * 600;
  b.merkleroot = SampleHash("merkle " + std::to_string(height));
  b.nonce = static_cast<uint32_t>(height * 7 + 1);
  b.txs = {SampleCoinbase(height), SampleSpend("in block " + std::to_string(height), 29000000)};
  return b;
}

}  // namespace kiv::testing
