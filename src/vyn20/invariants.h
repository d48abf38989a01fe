// Consistency of the token store, for tests and for checking a store by hand: every balance
// equals the sum of its available outputs and of its outputs that unconfirmed operations hold
// (still the owner's until their block), every available or held entry is the record of its
// point and token, and every token's outputs add up to what was minted.
#pragma once

#include <string>
#include <vector>

#include "store/kv.h"

namespace kiv::vyn20 {

// The violations found; empty when the store is consistent.
std::vector<std::string> CheckLedgerInvariants(const store::KvStore& vyn);

}  // namespace kiv::vyn20
