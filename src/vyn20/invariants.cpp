#include "vyn20/invariants.h"

#include <map>
#include <tuple>

#include "common/strings.h"
#include "vyn20/keys.h"
#include "vyn20/records.h"
#include "vyn20/utxo_ops.h"

namespace kiv::vyn20 {
namespace {

using Account = std::tuple<std::string, std::string, std::string>;  // chain, address, token

struct Sum {
  Decimal amount;
  int count = 0;
};

}  // namespace

std::vector<std::string> CheckLedgerInvariants(const store::KvStore& vyn) {
  std::vector<std::string> bad;
  auto decode_error = [&bad](std::string_view key, const Status& s) {
    bad.push_back("cannot decode " + std::string(key) + ": " + s.message());
  };

  // Available and held entries: each the record of its point and token, in the state its
  // family stands for, and counted in its owner's holdings. A held output (a confirmed one an
  // unconfirmed operation consumes) is still its owner's until that operation's block.
  std::map<Account, Sum> available;
  auto check_entries = [&](const std::string& family, const std::string& prefix,
                           std::string (*key)(std::string_view, std::string_view,
                                              std::string_view, std::string_view),
                           bool (*in_state)(const Vyn20Utxo&)) {
    (void)vyn.ScanPrefix(
        prefix, store::Direction::kForward, [&](std::string_view k, std::string_view v) {
          auto r = json::Decode<Vyn20Utxo>(v);
          if (!r.ok()) {
            decode_error(k, r.status());
            return true;
          }
          if (std::string(k) != key(r->Chain, r->ToAddress, r->Vyn20Id, r->TxPoint))
            bad.push_back(family + " entry under a foreign key: " + std::string(k));
          auto point = vyn.Get(keys::PointToken(r->TxPoint, r->Vyn20Id));
          if (!point.ok() || *point != v)
            bad.push_back(family + " entry differs from its point record: " + std::string(k));
          if (!in_state(*r)) bad.push_back(family + " entry in another state: " + std::string(k));
          // A deploy's marker output holds no tokens and counts nowhere.
          if (r->AmtChange.IsZero()) return true;
          Sum& s = available[{r->Chain, r->ToAddress, r->Vyn20Id}];
          s.amount += r->AmtChange.Abs();  // a held record carries its amount negated
          ++s.count;
          return true;
        });
  };
  check_entries("available", "available_utxo_", keys::Available,
                [](const Vyn20Utxo& r) { return r.Status == kAvailable; });
  check_entries("held", "vyn20_held_", keys::Held, HeldByUnconfirmed);

  // Point records that are available have their available entry, held ones their held entry.
  std::map<std::string, Decimal> supply;
  (void)vyn.ScanPrefix(
      "vyn20_pt_", store::Direction::kForward, [&](std::string_view k, std::string_view v) {
        auto r = json::Decode<Vyn20Utxo>(v);
        if (!r.ok()) {
          decode_error(k, r.status());
          return true;
        }
        if (r->Status == kMempoolPending && !r->OperationTx.empty() &&
            !vyn.Get(keys::Pending(r->Chain, r->OperationTx, r->TxPoint)).ok())
          bad.push_back("pending record without its pending entry: " + std::string(k));
        // An output an unconfirmed operation holds, or a teleport locks, still carries its
        // tokens; the unconfirmed operation's own outputs are not counted until it confirms.
        if (HeldByUnconfirmed(*r) &&
            !vyn.Get(keys::Held(r->Chain, r->ToAddress, r->Vyn20Id, r->TxPoint)).ok())
          bad.push_back("held point record without its entry: " + std::string(k));
        if ((r->Status == kMempoolPending && r->BlockHeight != -1) ||
            r->Status == kTeleportPending) {
          supply[r->Vyn20Id] += r->AmtChange.Abs();
          return true;
        }
        if (r->Status != kAvailable || r->ToAddress.empty()) return true;
        supply[r->Vyn20Id] += r->AmtChange;
        if (!vyn.Get(keys::Available(r->Chain, r->ToAddress, r->Vyn20Id, r->TxPoint)).ok())
          bad.push_back("available point record without its entry: " + std::string(k));
        return true;
      });

  // Balances equal the sums of their accounts' available and held outputs.
  std::map<Account, bool> seen;
  (void)vyn.ScanPrefix(
      "balance_", store::Direction::kForward, [&](std::string_view k, std::string_view v) {
        auto b = json::Decode<Vyn20AccountBalance>(v);
        if (!b.ok()) {
          decode_error(k, b.status());
          return true;
        }
        const Account a{b->Chain, b->Address, b->TickId};
        seen[a] = true;
        const Sum s = available.count(a) ? available[a] : Sum{};
        if (b->Balance != s.amount || b->UtxoCount != s.count)
          bad.push_back("balance " + std::string(k) + " is " + b->Balance.String() + " in " +
                        std::to_string(b->UtxoCount) + " outputs, available " + s.amount.String() +
                        " in " + std::to_string(s.count));
        return true;
      });
  for (const auto& [a, s] : available) {
    if (!seen.count(a) && !s.amount.IsZero())
      bad.push_back("no balance for " + std::get<1>(a) + " of " + std::get<2>(a) + " holding " +
                    s.amount.String());
  }

  // Every token's outputs hold what its definition says was minted, the premine included.
  (void)vyn.ScanPrefix(
      "vyn20_tick_", store::Direction::kForward, [&](std::string_view k, std::string_view v) {
        if (k.rfind("vyn20_tick_name_", 0) == 0) return true;
        auto d = json::Decode<Vyn20DeployInfo>(v);
        if (!d.ok()) {
          decode_error(k, d.status());
          return true;
        }
        auto per = Decimal::Parse(d->AmtPerMint);
        const Decimal want = per.ok() ? Decimal(d->TotalMinted) * *per : Decimal();
        const Decimal got = supply.count(d->Vyn20Id) ? supply[d->Vyn20Id] : Decimal();
        if (want != got)
          bad.push_back("supply of " + d->Tick + " is " + got.String() + ", minted " +
                        want.String());
        return true;
      });
  return bad;
}

}  // namespace kiv::vyn20
