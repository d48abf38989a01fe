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

  // Available entries: each the record of its point and token, available, and counted.
  std::map<Account, Sum> available;
  (void)vyn.ScanPrefix(
      "available_utxo_", store::Direction::kForward, [&](std::string_view k, std::string_view v) {
        auto r = json::Decode<Vyn20Utxo>(v);
        if (!r.ok()) {
          decode_error(k, r.status());
          return true;
        }
        if (std::string(k) != keys::Available(r->Chain, r->ToAddress, r->Vyn20Id, r->TxPoint))
          bad.push_back("available entry under a foreign key: " + std::string(k));
        auto point = vyn.Get(keys::PointToken(r->TxPoint, r->Vyn20Id));
        if (!point.ok() || *point != v)
          bad.push_back("available entry differs from its point record: " + std::string(k));
        if (r->Status != kAvailable)
          bad.push_back("available entry not available: " + std::string(k));
        // A deploy's marker output holds no tokens and counts nowhere.
        if (r->AmtChange.IsZero()) return true;
        Sum& s = available[{r->Chain, r->ToAddress, r->Vyn20Id}];
        s.amount += r->AmtChange;
        ++s.count;
        return true;
      });

  // Held entries: each the record of its point and token, a confirmed output an unconfirmed
  // operation holds; still its owner's, so counted with the available ones.
  (void)vyn.ScanPrefix(
      "vyn20_held_", store::Direction::kForward, [&](std::string_view k, std::string_view v) {
        auto r = json::Decode<Vyn20Utxo>(v);
        if (!r.ok()) {
          decode_error(k, r.status());
          return true;
        }
        if (std::string(k) != keys::Held(r->Chain, r->ToAddress, r->Vyn20Id, r->TxPoint))
          bad.push_back("held entry under a foreign key: " + std::string(k));
        auto point = vyn.Get(keys::PointToken(r->TxPoint, r->Vyn20Id));
        if (!point.ok() || *point != v)
          bad.push_back("held entry differs from its point record: " + std::string(k));
        if (!HeldByUnconfirmed(*r)) bad.push_back("held entry not held: " + std::string(k));
        if (r->AmtChange.IsZero()) return true;
        Sum& s = available[{r->Chain, r->ToAddress, r->Vyn20Id}];
        s.amount += r->AmtChange.Abs();
        ++s.count;
        return true;
      });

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
