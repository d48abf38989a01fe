// The fake node's view of blocks and transactions made with the chain builder: every decoded
// field its verbose answers show, filled from the real objects (txids, scripts, classes and
// addresses under the given network).
#pragma once

#include "chain/block.h"
#include "chain/network.h"
#include "chain/transaction.h"
#include "support/fake_chain_node.h"

namespace kiv::testing {

FakeTx FakeTxFrom(const chain::Transaction& tx,
                  const chain::NetworkParams& net = chain::BitcoinRegtest());
FakeBlock FakeBlockFrom(const chain::Block& block,
                        const chain::NetworkParams& net = chain::BitcoinRegtest());

// The same for the Oxala chain: transactions are named by their Oxala id (GetNewHash) and
// outputs show the Oxala classes and address text.
FakeTx OxalaFakeTxFrom(const chain::Transaction& tx,
                       const chain::NetworkParams& net = chain::OxalaRegtest());
FakeBlock OxalaFakeBlockFrom(const chain::Block& block,
                             const chain::NetworkParams& net = chain::OxalaRegtest());

// The same for a Dogecoin node: the raw block in the Dogecoin serialization (EncodeDogeBlock).
FakeBlock FakeDogeBlockFrom(const chain::Block& block,
                            const chain::NetworkParams& net = chain::DogecoinRegtest().address);

}  // namespace kiv::testing
