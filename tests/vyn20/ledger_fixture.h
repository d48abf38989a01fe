// A token ledger over real stores in a temporary directory, with chain transactions served
// from memory, and builders for token PINs.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "adapter/chain_objects.h"
#include "chain/transaction.h"
#include "store/database.h"
#include "support/chain_builder.h"
#include "support/temp_dir.h"
#include "vyn20/ledger.h"
#include "vyn20/records.h"
#include "vyn20/token_writes.h"

namespace kiv::vyn20::testing {

// One output of a built transaction: paid to the key hash of `owner`, or OP_RETURN when the
// owner is empty.
struct Out {
  std::string owner;
  int64_t value = 546;
};

class LedgerTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // The address an owner seed is paid at (regtest key hash).
  static std::string Address(const std::string& owner);

  // A transaction the fake chain serves.
  chain::Transaction AddTx(const std::string& seed, const std::vector<Out>& outs);
  // One spending the given points ("<txid>:<vout>" of transactions built here).
  chain::Transaction AddSpend(const std::string& seed, const std::vector<std::string>& inputs,
                              const std::vector<Out>& outs);

  // A PIN at output n of tx, owned by that output's owner; height -1 is unconfirmed.
  pin::PinInscription Pin(const chain::Transaction& tx, size_t n, const std::string& path,
                          const std::string& content, int64_t height);

  // A deploy transaction (output 0 the deployer, output 1 the premine receiver) and its PIN.
  pin::PinInscription Deploy(const std::string& seed, const std::string& content, int64_t height,
                             const std::string& premine_owner = "premine");
  // A mint PIN in a transaction of its own with the given outputs (the PIN at output 0).
  pin::PinInscription Mint(const std::string& seed, const std::string& token_id, int64_t height,
                           std::vector<Out> outs = {{"minter"}}, const std::string& vout = "");

  // The transaction with the outputs added, served by the fake chain.
  chain::Transaction Served(kiv::testing::TxBuilder& b, const std::string& seed,
                            const std::vector<Out>& outs);
  // A transfer PIN at output 0 of a transaction spending `inputs`, owned by output 0's owner.
  pin::PinInscription Transfer(const std::string& seed, const std::vector<std::string>& inputs,
                               const std::vector<Out>& outs, const std::string& content,
                               int64_t height);

  // Stores the PINs in the PIN stores, runs the ledger on the block (after the empty blocks
  // between the token sync height and it) and checks the ledger's invariants afterwards. The
  // block holds the PINs' transactions, then `plain`; it spends every input of them.
  Status Block(int64_t height, const std::vector<pin::PinInscription>& pins,
               const std::vector<chain::Transaction>& plain = {});
  // The same on another chain, whose own token sync height leads to the block.
  Status BlockOn(const std::string& chain, int64_t height,
                 const std::vector<pin::PinInscription>& pins,
                 const std::vector<chain::Transaction>& plain = {});
  Status Mempool(const pin::PinInscription& pin);

  Vyn20DeployInfo Tick(const std::string& id) const;
  std::optional<Vyn20Utxo> PointRecord(const std::string& point, const std::string& id) const;
  std::optional<Vyn20Transaction> History(const std::string& point) const;
  std::optional<Vyn20AccountBalance> Balance(const std::string& owner, const std::string& id,
                                             const std::string& chain = "btc") const;
  std::vector<std::string> KeysWithPrefix(const std::string& prefix) const;
  void ExpectInvariants() const;

  store::KvStore& vyn() const { return db_->VynDb(); }

  kiv::testing::TempDir dir_;
  std::unique_ptr<store::Database> db_;
  std::map<std::string, chain::Transaction> txs_;
  std::vector<chain::Transaction> block_txs_;  // the block being run, for plain spends
  bool fetch_unavailable_ = false;
  // The blocks the fake chain serves by height, whatever the chain.
  std::map<int64_t, adapter::ChainBlock> blocks_;
  bool block_unavailable_ = false;
  int64_t fetches_ = 0;
  int64_t start_height_ = 0;
  int64_t now_ = 1800000000;  // the ledger's clock (Unix seconds)
  int opens_ = 0;
  std::unique_ptr<Ledger> ledger_;
};

// Deploy content from its members; empty ones are left out.
std::string DeployJson(const std::string& tick, const std::string& amt, const std::string& count,
                       const std::string& extra = "");

}  // namespace kiv::vyn20::testing
