// Teleports between the fixture's Bitcoin ledger and a Dogecoin side: a token deployed on
// `btc`, arrival PINs in Dogecoin transactions (key-hash outputs), teleport transfers and the
// teleport records read back.
#pragma once

#include <optional>
#include <string>

#include "vyn20/ledger_fixture.h"
#include "vyn20/teleport_records.h"

namespace kiv::vyn20::testing {

class TeleportTest : public LedgerTest {
 protected:
  void SetUp() override;

  // 25 of the token minted to the owner at the height; the output point.
  std::string MintTo(const std::string& owner, const std::string& seed, int64_t height);

  // The Dogecoin address an owner seed is paid at (regtest key hash).
  std::string DogeAddress(const std::string& owner) const;
  // A Dogecoin transaction paying the owners (OP_RETURN for an empty one), served by the fake.
  chain::Transaction DogeTx(const std::string& seed, const std::vector<std::string>& owners);
  // An arrival PIN with the given content at output 0 of a Dogecoin transaction paying owners.
  pin::PinInscription ArrivalPin(const std::string& seed, const std::string& content,
                                 int64_t height, const std::vector<std::string>& owners = {"bob"});
  // An arrival of the whole source output to bob at output 0.
  pin::PinInscription Arrival(const std::string& seed, const std::string& asset, int64_t height,
                              const std::string& amount = "25");
  static std::string ArrivalJson(const std::string& asset, const std::string& amount,
                                 const std::string& tick_id, int64_t location = 0);
  // A teleport transfer of the source by its owner (the PIN's address) naming the coord.
  pin::PinInscription Teleport(const std::string& seed, const std::string& source,
                               const std::string& coord, int64_t height,
                               const std::string& amount = "25", const std::string& chain = "doge",
                               const std::string& owner = "alice");
  std::string TeleportItem(const std::string& coord, const std::string& amount = "25",
                           const std::string& chain = "doge") const;

  Status Doge(int64_t height, const std::vector<pin::PinInscription>& pins);
  // An unconfirmed PIN as the mempool tracker hands it over: stored first.
  Status MempoolStored(const pin::PinInscription& pin);

  std::optional<TeleportTransaction> TeleportTx(const pin::PinInscription& teleport,
                                                const std::string& coord) const;
  std::optional<Vyn20Arrival> ArrivalRecord(const std::string& pin_id) const;
  std::optional<PendingTeleport> Queued(const std::string& coord) const;
  Decimal BalanceAt(const std::string& chain, const std::string& address) const;

  std::string token_;
};

}  // namespace kiv::vyn20::testing
