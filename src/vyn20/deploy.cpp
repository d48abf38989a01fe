/*
 * Turns a deploy PIN into a token definition, a deploy output record and, when there is a premine,
 * a premine output record, then stages them into the writes. deployHandle calls
 * CreateVyn20DeployPin, which decodes the content, runs ValidateDeploy and fills a DeployOutcome.
 * A failed check travels in the outcome's error, while the Result's own error is kept for failures
 * to retry with the block. With a premine, ValidateDeploy fetches the genesis transaction and
 * takes output 1 as the premine's address and value. deployHandle saves the definition, then the
 * records, then credits the premine to its owner's balance and to the token's record count.
 */
#include "vyn20/deploy.h"

#include "common/strings.h"
#include "vyn20/history.h"
#include "vyn20/payload.h"
#include "vyn20/tick_ops.h"
#include "vyn20/utxo_ops.h"

namespace kiv::vyn20 {
namespace {

// One shared message for every range and consistency failure, so the text does not say which field
// failed.
constexpr char kBadParameters[] = "incorrect deployment parameters";
// The upper bound for the amount per mint and for the mint count, each checked on its own before
// the supply's digit limit.
constexpr int64_t kMaxPerField = 999999999999;
// The most digits the total supply (amount per mint times mint count) may have.
constexpr size_t kMaxSupplyDigits = 12;

}  // namespace

// The body's bytes are copied as they are; no text encoding is checked.
std::string ContentText(const pin::PinInscription& pin) {
  const Bytes& b = pin::BytesOf(pin.ContentBody);
  return std::string(b.begin(), b.end());
}

// A failed check sets *failure and returns an ok, empty target, so callers check the Result first
// and *failure second. *failure is left untouched on success, so it must start as OK.
Result<PremineTarget> ValidateDeploy(const LedgerEnv& env, const TokenWrites& w,
                                     const std::string& content, const pin::PinInscription& pin,
                                     Status* failure) {
  auto fail = [failure](std::string msg) -> Result<PremineTarget> {
    *failure = Status::InvalidArgument(std::move(msg));
    return PremineTarget{};
  };
  auto low = DecodeDeployLow(content);
  if (!low.ok()) return fail("deploy content format error, it needs to be a JSON string");
  const Vyn20DeployLow& d = *low;
  // The bounds count bytes of the tick as written, before it is upper-cased.
  if (d.Tick.size() < 2 || d.Tick.size() > 24) return fail("the length must be between 2 and 24");
  // Only the upper bound is checked, so an empty token name passes.
  if (d.TokenName.size() > 48) return fail("the length must be between 1 and 48");
  if (!d.Decimals.empty()) {
    auto dec = ParseInt64(d.Decimals);
    if (!dec.ok()) return fail(dec.status().message());
    if (*dec < 0 || *dec > 12) return fail(kBadParameters);
  }
  auto amt = ParseInt64(d.AmtPerMint);
  if (!amt.ok()) return fail(amt.status().message());
  if (*amt < 1 || *amt > kMaxPerField) return fail(kBadParameters);
  auto mints = ParseInt64(d.MintCount);
  if (!mints.ok()) return fail(mints.status().message());
  if (*mints < 1 || *mints > kMaxPerField) return fail(kBadParameters);
  int64_t premine = 0;
  // An absent premine is 0; a negative value passes here and later yields an empty target.
  if (!d.PremineCount.empty()) {
    auto p = ParseInt64(d.PremineCount);
    if (!p.ok()) return fail(p.status().message());
    premine = *p;
  }
  // Example: a mint count of 100 with a premine of 150 fails.
  if (*mints < premine) return fail(kBadParameters);
  // The pay amount and pay address are given together or not at all, and the amount must parse.
  if (!d.PayCheck.PayAmount.empty() || !d.PayCheck.PayTo.empty()) {
    if (d.PayCheck.PayAmount.empty() || d.PayCheck.PayTo.empty() ||
        !ParseInt64(d.PayCheck.PayAmount).ok())
      return fail(kBadParameters);
  }
  const std::string tick = ToUpper(d.Tick);
  // The lookup uses the upper-cased tick, so "abc" and "ABC" collide. NotFound and InvalidArgument
  // both leave the tick free.
  auto existing = GetVyn20TickInfo(w, "", tick);
  if (existing.ok() && existing->Tick == tick) return fail("tick already exists");
  if (!existing.ok() && !existing.status().IsNotFound() &&
      existing.status().code() != StatusCode::kInvalidArgument)
    return existing.status();  // the store could not answer: try the block again
  // Without a premine there is no supply check and no chain fetch.
  if (premine <= 0) return PremineTarget{};
  // Exact: two factors of up to 12 digits overflow 64 bits.
  const Decimal supply = Decimal(*amt) * Decimal(*mints);
  // Example: 999999 × 1000000 = 999999000000 has 12 digits and passes; 1000000 × 1000000 has 13
  // and fails.
  if (supply.String().size() > kMaxSupplyDigits) return fail(kBadParameters);
  auto tx = env.get_tx(pin.ChainName, pin.GenesisTransaction);
  if (!tx.ok()) {
    if (IsRetryable(tx.status())) return tx.status();
    return fail("failed to retrieve transaction information");
  }
  // The premine is output 1 of the genesis transaction, and the PIN must sit at offset 0.
  if (tx->outputs().size() < 2 || pin.Offset != 0) return fail("tx error");
  return PremineTarget{outputAddress(env, pin.ChainName, *tx, 1),
                       static_cast<uint64_t>(tx->outputs()[1].value)};
}

Result<DeployOutcome> CreateVyn20DeployPin(const LedgerEnv& env, const TokenWrites& w,
                                           const pin::PinInscription& pin) {
  DeployOutcome out;
  const std::string content = ContentText(pin);
  auto decoded = DecodeDeploy(content);
  if (!decoded.ok()) {
    out.error = decoded.status();
    return out;
  }
  const Vyn20Deploy& d = *decoded;
  int64_t premine = 0;
  if (!d.PremineCount.empty()) {
    auto p = ParseInt64(d.PremineCount);
    if (!p.ok()) {
      out.error = p.status();
      return out;
    }
    premine = *p;
  }
  auto mints = ParseInt64(d.MintCount);
  auto amt = ParseInt64(d.AmtPerMint);
  if (!mints.ok() || !amt.ok()) {
    out.error = !mints.ok() ? mints.status() : amt.status();
    return out;
  }
  // Example: a mint count of 5 with a premine of 10 returns an outcome whose error is OK and whose
  // fields are empty. deployHandle then stages nothing and returns false.
  const int64_t mint_count = std::max<int64_t>(*mints, 0);
  if (mint_count < premine) return out;  // ignored without a message

  Status failure;
  auto target = ValidateDeploy(env, w, content, pin, &failure);
  // The Result's error is a failure to retry; a failed check becomes the outcome's error.
  if (!target.ok()) return target.status();
  if (!failure.ok()) {
    out.error = failure;
    return out;
  }

  Vyn20DeployInfo& def = out.definition;
  def.Tick = ToUpper(d.Tick);
  def.TokenName = d.TokenName;
  def.Decimals = d.Decimals;
  def.AmtPerMint = d.AmtPerMint;
  def.BeginHeight = d.BeginHeight;
  def.EndHeight = d.EndHeight;
  def.Metadata = d.Metadata;
  def.DeployType = d.DeployType;
  def.PinCheck = d.PinCheck;
  def.PayCheck = d.PayCheck;
  def.MintCount = static_cast<uint64_t>(mint_count);
  // A negative premine is stored as 0.
  def.PremineCount = static_cast<uint64_t>(std::max<int64_t>(premine, 0));
  def.DeployTime = pin.Timestamp;
  def.Vyn20Id = pin.Id;
  def.PinNumber = pin.Number;
  def.Chain = pin.ChainName;
  def.Address = pin.Address;
  def.Zorbit = pin.Zorbit;

  // The deploy record's AmtChange keeps its default; deployHandle sets its Chain.
  Vyn20Utxo rec;
  rec.Tick = def.Tick;
  rec.Vyn20Id = rec.PinId = pin.Id;
  rec.BlockHeight = pin.GenesisHeight;
  rec.VynOption = "deploy";
  rec.FromAddress = pin.CreateAddress;
  rec.ToAddress = pin.Address;
  rec.TxPoint = pin.Output;
  rec.PinContent = content;
  rec.Timestamp = pin.Timestamp;
  rec.PointValue = static_cast<uint64_t>(pin.OutputValue);
  rec.Verify = true;
  rec.Status = kAvailable;
  out.deploy = rec;

  if (!target->address.empty() && premine > 0) {
    Vyn20Utxo pre;
    pre.Verify = true;
    pre.BlockHeight = pin.GenesisHeight;
    pre.VynOption = "pre-mint";
    pre.FromAddress = pin.Address;
    pre.ToAddress = target->address;
    // The point names output 1, the output whose address and value ValidateDeploy returned.
    pre.TxPoint = pin.GenesisTransaction + ":1";
    pre.Timestamp = pin.Timestamp;
    pre.PointValue = target->value;
    pre.Vyn20Id = pin.Id;
    pre.Tick = def.Tick;
    pre.Chain = pin.ChainName;
    // Example: 1000 per mint with a premine of 5 gives 5000 tokens.
    pre.AmtChange = *amt < 0 ? Decimal() : Decimal(premine) * Decimal(*amt);
    pre.Status = kAvailable;
    out.premine = pre;
    // TotalMinted counts mints, not tokens: 5 in the example above.
    def.TotalMinted = static_cast<uint64_t>(premine);
  }
  return out;
}

Result<bool> deployHandle(const LedgerEnv& env, TokenWrites& w, const pin::PinInscription& pin) {
  auto made = CreateVyn20DeployPin(env, w, pin);
  if (!made.ok()) return made.status();
  // A failed check stages nothing.
  if (!made->error.ok()) return false;
  std::vector<Vyn20Utxo> records;
  if (made->deploy && !made->deploy->Vyn20Id.empty()) {
    made->deploy->Chain = pin.ChainName;
    records.push_back(*made->deploy);
  }
  if (made->premine && !made->premine->Vyn20Id.empty()) records.push_back(*made->premine);
  const Vyn20DeployInfo& def = made->definition;
  // The silent early return leaves Tick empty, so no definition is saved on that path.
  if (!def.Tick.empty() && !def.Vyn20Id.empty()) SaveVyn20Tick(w, {def});
  if (records.empty()) return false;
  SaveVyn20Pin(w, records);
  if (made->premine) {
    // The premine is held like any other output, so it counts in its owner's balance.
    const Vyn20Utxo& pre = *made->premine;
    BalanceChange c;
    c.balance = pre.AmtChange;
    c.utxo_count = 1;
    c.last_tx = pin.GenesisTransaction;
    c.last_height = pre.BlockHeight;
    c.last_time = pre.Timestamp;
    KIV_RETURN_IF_ERROR(
        UpdateVyn20AccountBalance(w, pre.Chain, pre.ToAddress, pre.Vyn20Id, pre.Tick, c));
    // A premine record counts among the token's records of its block.
    KIV_RETURN_IF_ERROR(UpdateVyn20TickHolder(w, def.Vyn20Id, 1));
  }
  return true;
}

}  // namespace kiv::vyn20
