// Who owns a PIN in a Bitcoin-form transaction, and where a PIN goes when its output is spent.
// Value flows first-in first-out: the n-th base unit of the inputs becomes the n-th base unit
// of the outputs. Shared by the Bitcoin and Dogecoin indexers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/chain.h"
#include "adapter/indexer.h"
#include "chain/network.h"
#include "chain/transaction.h"
#include "common/status.h"
#include "pin/records.h"

namespace kiv::adapter {

// The value of a previous transaction's output, as the chain's node knows it.
class OutputValueSource {
 public:
  virtual ~OutputValueSource() = default;
  virtual Result<int64_t> GetValueByTx(std::string_view txid, uint32_t n) = 0;
};

// Forwards value lookups and keeps the first one that failed transiently
// (IsTransientNodeFailure). The owner rules degrade on any failed lookup; the scan that used
// them learns from this whether their answer is the chain's or the node's absence.
class NodeLookups : public OutputValueSource {
 public:
  explicit NodeLookups(OutputValueSource& values) : values_(values) {}
  Result<int64_t> GetValueByTx(std::string_view txid, uint32_t n) override;
  // Keeps s when it is the first transient failure seen.
  void Note(const Status& s);
  // The first transient failure; OK when there was none.
  const Status& failure() const { return failure_; }

 private:
  OutputValueSource& values_;
  Status failure_;
};

// How a chain writes the address of an output script ("" when it has none).
using AddressRule = std::function<std::string(chain::ByteView script)>;
// The standard address text under the network (chain::ScriptAddress).
AddressRule NetworkAddressRule(const chain::NetworkParams& net);

struct PinOwner {
  std::string address;  // "" when no owner was found
  uint32_t output = 0;
  uint64_t offset = 0;  // from the PIN's position to the end of the owner output
};

// What the owner of an input's PIN is when a preceding input's value cannot be fetched.
enum class ValueFailure {
  kNoOwner,     // empty address, output 0, offset 0
  kOutputZero,  // output 0 and its address, offset 0, when the node answered that the output
                // does not exist; a transient failure (IsTransientNodeFailure) gives no owner,
                // and the scan that noted it reads the block again
};

// The owner of a PIN carried by input k: output 0 for a transaction with one input or one
// output, or k = 0; otherwise the output whose running total first exceeds the value of
// inputs 0 to k-1 (one node call per preceding input).
PinOwner GetPinOwner(const chain::Transaction& tx, size_t k, OutputValueSource& values,
                     const chain::NetworkParams& net,
                     ValueFailure on_failure = ValueFailure::kNoOwner);

// The owner of an OP_RETURN PIN: the last output with a standard script and an address.
PinOwner GetOpReturnPinOwner(const chain::Transaction& tx, const chain::NetworkParams& net);

// Where the PIN on `outpoint` went in the spending transaction (txid: its id). A PIN that went
// to the fee gives a record with every field empty; a failed value lookup is "get value error".
Result<pin::PinTransferInfo> GetOWnerAddress(std::string_view outpoint,
                                             const chain::Transaction& tx, std::string_view txid,
                                             OutputValueSource& values,
                                             const chain::NetworkParams& net);
Result<pin::PinTransferInfo> GetOWnerAddress(std::string_view outpoint,
                                             const chain::Transaction& tx, std::string_view txid,
                                             OutputValueSource& values, const AddressRule& address);

// A meltdown merges at least three 546-unit PIN outputs of one owner into a single output of
// that owner. Every input that spends a PIN output of the map worth exactly 546 must belong to
// the output's address; other inputs do not count.
bool IsMeltdownTransaction(const chain::Transaction& tx, const PinOwners& owners,
                           OutputValueSource& values, const chain::NetworkParams& net);
bool IsMeltdownTransaction(const chain::Transaction& tx, const PinOwners& owners,
                           OutputValueSource& values, const AddressRule& address);

// The id a chain names a transaction by; an error when it cannot be computed.
using TxIdRule = std::function<Result<std::string>(const chain::Transaction& tx)>;

// Where the PINs on the given outputs went in txs: for every input spending one of them, the
// record of GetOWnerAddress (with the spending transaction's id from txid_of) and the meltdown
// flag. Outpoints whose spender has no id or whose record cannot be built are left out; a
// lookup that failed transiently is the error.
Result<PinMoves> FindPinMoves(const std::vector<chain::Transaction>& txs, const PinOwners& owners,
                              NodeLookups& lookups, const AddressRule& address,
                              const TxIdRule& txid_of);

// The display text of an input's previous outpoint, "<txid>:<vout>".
inline std::string OutPointText(const chain::OutPoint& p) {
  return p.ToString();
}

}  // namespace kiv::adapter
