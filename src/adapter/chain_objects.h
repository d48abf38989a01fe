// The chain-specific block and transaction values that travel through the Chain and Indexer
// contracts without the core looking inside them.
//
// Bitcoin and Dogecoin share the Bitcoin form (chain::Block, chain::Transaction); Oxala has its
// own form without witness data (chain::OxalaBlock, chain::OxalaTransaction). An empty object
// (std::monostate) is what a default-constructed value holds. Every indexer takes out the
// alternative of its own chain and treats any other as an object it cannot read.
#pragma once

#include <string_view>
#include <type_traits>
#include <variant>

#include "chain/block.h"
#include "chain/oxala_tx.h"
#include "chain/transaction.h"

namespace kiv::adapter {

using ChainBlock = std::variant<std::monostate, chain::Block, chain::OxalaBlock>;
using ChainTx = std::variant<std::monostate, chain::Transaction, chain::OxalaTransaction>;

// The Bitcoin form held by the object, or nullptr when it holds another form.
inline const chain::Block* BitcoinBlock(const ChainBlock& b) {
  return std::get_if<chain::Block>(&b);
}
inline const chain::Transaction* BitcoinTx(const ChainTx& tx) {
  return std::get_if<chain::Transaction>(&tx);
}
// The Oxala form held by the object, or nullptr.
inline const chain::OxalaTransaction* OxalaTx(const ChainTx& tx) {
  return std::get_if<chain::OxalaTransaction>(&tx);
}

// The name of a chain object's type, as error texts show it.
template <typename T>
constexpr std::string_view ChainTypeName() {
  if constexpr (std::is_same_v<T, std::monostate>) {
    return "<nil>";
  } else if constexpr (std::is_same_v<T, chain::Transaction>) {
    return "chain.Transaction";
  } else if constexpr (std::is_same_v<T, chain::Block>) {
    return "chain.Block";
  } else if constexpr (std::is_same_v<T, chain::OxalaTransaction>) {
    return "chain.OxalaTransaction";
  } else if constexpr (std::is_same_v<T, chain::OxalaBlock>) {
    return "chain.OxalaBlock";
  } else {
    static_assert(sizeof(T) == 0, "name the new chain object type here");
  }
}

// The type name of whatever the object holds.
template <typename... Ts>
std::string_view HeldTypeName(const std::variant<Ts...>& v) {
  return std::visit([](const auto& x) { return ChainTypeName<std::decay_t<decltype(x)>>(); }, v);
}

}  // namespace kiv::adapter
