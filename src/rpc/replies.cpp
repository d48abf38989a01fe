/*
 * Converts the node's JSON values into the typed reply structs. AmountToBaseUnits turns decimal
 * amount texts into exact integers. FieldReader wraps one object and reads named members into
 * struct fields, keeping only the first error, so each Parse function reads every field and then
 * checks once through Finish. Nested objects (scriptSig, scriptPubKey, fees) get their own
 * FieldReader, and their errors are returned at once with the member name prefixed. Numbers may
 * arrive as JSON numbers or as number texts.
 */
#include "rpc/replies.h"

#include <cstdio>
#include <limits>

#include "common/strings.h"

namespace kiv::rpc {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

Status BadAmount(std::string_view text, const char* why) {
  return Status::InvalidArgument("amount \"" + std::string(text) + "\": " + why);
}

}  // namespace

// Collects every mantissa digit into one string, notes where the decimal point falls, and moves
// that position by the exponent; it then keeps the first point+8 digits, padding with zeros.
// "12.5": digits "125", point 2, 10 digits kept gives 1250000000. "1e-8": digits "1", point -7,
// one digit gives 1. A leading '+', ".5" and "5." are refused.
Result<int64_t> AmountToBaseUnits(std::string_view text) {
  size_t i = 0;
  const bool negative = i < text.size() && text[i] == '-';
  if (negative) ++i;
  std::string digits;  // every mantissa digit; the decimal point sits after `point` of them
  while (i < text.size() && IsDigit(text[i])) digits += text[i++];
  if (digits.empty()) return BadAmount(text, "not a number");
  long point = static_cast<long>(digits.size());
  if (i < text.size() && text[i] == '.') {
    ++i;
    size_t before = digits.size();
    while (i < text.size() && IsDigit(text[i])) digits += text[i++];
    if (digits.size() == before) return BadAmount(text, "no digits after the decimal point");
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) exp_negative = text[i++] == '-';
    long exp = 0;
    size_t exp_start = i;
    while (i < text.size() && IsDigit(text[i])) {
      // At most four exponent digits (up to 9999), which keeps `point` small.
      if (i - exp_start >= 4) return BadAmount(text, "exponent out of range");
      exp = exp * 10 + (text[i++] - '0');
    }
    if (i == exp_start) return BadAmount(text, "no digits in the exponent");
    point += exp_negative ? -exp : exp;
  }
  if (i != text.size()) return BadAmount(text, "unexpected characters");

  // Base units are the digits up to the eighth place after the point.
  const long keep = point + 8;
  // A negative amount may reach a magnitude of 2^63, so the int64_t minimum can be represented.
  const uint64_t limit =
      static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
  uint64_t units = 0;
  // When keep is zero or less, no digit reaches the eighth decimal place and the result is 0.
  for (long k = 0; k < keep; ++k) {
    const uint64_t d = k < static_cast<long>(digits.size()) ? digits[k] - '0' : 0;
    // units*10+d stays within limit exactly when units <= floor((limit-d)/10); this test is made
    // before multiplying, so nothing wraps.
    if (units > (limit - d) / 10) return BadAmount(text, "out of range");
    units = units * 10 + d;
  }
  // Negates in unsigned arithmetic, so a magnitude of 2^63 becomes the int64_t minimum; "-0" gives
  // 0.
  if (negative) return static_cast<int64_t>(0 - units);
  return static_cast<int64_t>(units);
}

namespace {

using rapidjson::Value;

// Reads named members of one JSON object; the first problem is kept and later reads are
// skipped, so a parser can read every field and check once.
class FieldReader {
 public:
  explicit FieldReader(const Value& obj) : obj_(obj) {
    // A non-object sets the error at once, so every later Get returns nullptr and all reads are
    // skipped.
    if (!obj.IsObject()) status_ = Status::Corruption("expected an object");
  }

  const Status& status() const { return status_; }

  // The member, or nullptr when it is absent or null.
  const Value* Get(const char* key) {
    if (!status_.ok()) return nullptr;
    auto it = obj_.FindMember(key);
    // A null member is treated like an absent one, so the field keeps its zero value.
    if (it == obj_.MemberEnd() || it->value.IsNull()) return nullptr;
    return &it->value;
  }

  void Text(const char* key, std::string& out) {
    if (const Value* v = Get(key)) {
      if (!v->IsString()) return Fail(key, "expected a string");
      out.assign(v->GetString(), v->GetStringLength());
    }
  }

  void Int(const char* key, int64_t& out) {
    if (const Value* v = Get(key)) Check(key, ParseInteger(*v), out);
  }

  // Reads through int64 and then range-checks: 4294967295 fits, while -1 or 4294967296 is an
  // error.
  void U32(const char* key, uint32_t& out) {
    int64_t wide = 0;
    if (const Value* v = Get(key)) {
      if (!Check(key, ParseInteger(*v), wide)) return;
      if (wide < 0 || wide > std::numeric_limits<uint32_t>::max()) {
        return Fail(key, "out of range");
      }
      out = static_cast<uint32_t>(wide);
    }
  }

  void Flag(const char* key, bool& out) {
    if (const Value* v = Get(key)) {
      if (!v->IsBool()) return Fail(key, "expected true or false");
      out = v->GetBool();
    }
  }

  void Amount(const char* key, int64_t& out) {
    if (const Value* v = Get(key)) Check(key, ReadAmount(*v), out);
  }

  void Strings(const char* key, std::vector<std::string>& out) {
    if (const Value* v = Get(key)) Check(key, ParseStringList(*v), out);
  }

  template <typename T, typename Parse>
  void List(const char* key, std::vector<T>& out, Parse parse) {
    const Value* v = Get(key);
    if (v == nullptr) return;
    if (!v->IsArray()) return Fail(key, "expected an array");
    // The array replaces any earlier contents; on a failing item the error is wrapped with the key
    // and that item's index, for example "vin" and 2.
    out.clear();
    for (const Value& item : v->GetArray()) {
      Result<T> r = parse(item);
      if (!r.ok()) {
        status_ = r.status().Wrap(std::string(key) + "[" + std::to_string(out.size()) + "]");
        return;
      }
      out.push_back(std::move(r).value());
    }
  }

  void Fail(const char* key, const std::string& why) {
    // Only the first failure is kept; later messages are dropped.
    if (status_.ok()) status_ = Status::Corruption(std::string("field \"") + key + "\": " + why);
  }

 private:
  static Result<int64_t> ReadAmount(const Value& v) {
    if (v.IsString()) return AmountToBaseUnits({v.GetString(), v.GetStringLength()});
    if (!v.IsNumber()) return Status::Corruption("expected an amount");
    // A binary value from a plainly parsed document: its nearest 8-decimal text is the amount.
    char buf[64];
    // For example, the double nearest 0.1 prints as "0.10000000" and gives 10000000.
    std::snprintf(buf, sizeof buf, "%.8f", v.GetDouble());
    return AmountToBaseUnits(buf);
  }

  template <typename T>
  bool Check(const char* key, Result<T> r, T& out) {
    // `out` is written only on success; on failure it keeps its previous value.
    if (!r.ok()) {
      Fail(key, r.status().message());
      return false;
    }
    out = std::move(r).value();
    return true;
  }

  const Value& obj_;
  Status status_;
};

template <typename T>
Result<T> Finish(const FieldReader& f, T value) {
  if (!f.status().ok()) return f.status();
  return value;
}

Result<TxInput> ParseTxInput(const Value& v) {
  TxInput in;
  FieldReader f(v);
  f.Text("txid", in.txid);
  f.U32("vout", in.vout);
  f.Text("coinbase", in.coinbase);
  f.U32("sequence", in.sequence);
  f.Strings("txinwitness", in.witness);
  if (const Value* sig = f.Get("scriptSig")) {
    FieldReader s(*sig);
    s.Text("hex", in.script_sig_hex);
    // Returns before Finish, so a bad scriptSig is reported even though the outer reader holds no
    // error.
    if (!s.status().ok()) return s.status().Wrap("scriptSig");
  }
  return Finish(f, std::move(in));
}

Result<TxOutput> ParseTxOutput(const Value& v) {
  TxOutput out;
  FieldReader f(v);
  f.Amount("value", out.value);
  f.U32("n", out.n);
  if (const Value* spk = f.Get("scriptPubKey")) {
    FieldReader s(*spk);
    s.Text("hex", out.script_hex);
    s.Text("type", out.script_type);
    std::string single;
    s.Text("address", single);
    s.Strings("addresses", out.addresses);
    // The single "address" goes first, ahead of any entries from the older "addresses" list.
    if (!single.empty()) out.addresses.insert(out.addresses.begin(), single);
    if (!s.status().ok()) return s.status().Wrap("scriptPubKey");
  }
  return Finish(f, std::move(out));
}

}  // namespace

Result<int64_t> ParseInteger(const Value& v) {
  // Accepts an int64 JSON number or a decimal text, the form used when the document is parsed with
  // numbers as strings. Fractions and values above the int64 maximum are errors.
  if (v.IsInt64()) return v.GetInt64();
  if (v.IsString()) {
    Result<int64_t> r = ParseInt64({v.GetString(), v.GetStringLength()});
    if (r.ok()) return r;
  }
  return Status::Corruption("expected an integer");
}

Result<std::vector<std::string>> ParseStringList(const Value& v) {
  if (!v.IsArray()) return Status::Corruption("expected an array of strings");
  std::vector<std::string> out;
  out.reserve(v.Size());
  for (const Value& item : v.GetArray()) {
    if (!item.IsString()) return Status::Corruption("expected an array of strings");
    out.emplace_back(item.GetString(), item.GetStringLength());
  }
  return out;
}

Result<TxInfo> ParseTxInfo(const Value& v) {
  TxInfo tx;
  FieldReader f(v);
  f.Text("txid", tx.txid);
  f.Text("hash", tx.hash);
  f.Text("hex", tx.hex);
  f.Int("version", tx.version);
  f.Int("size", tx.size);
  f.Int("vsize", tx.vsize);
  f.Int("weight", tx.weight);
  f.Int("locktime", tx.locktime);
  f.List("vin", tx.vin, ParseTxInput);
  f.List("vout", tx.vout, ParseTxOutput);
  f.Text("blockhash", tx.blockhash);
  f.Int("confirmations", tx.confirmations);
  f.Int("time", tx.time);
  f.Int("blocktime", tx.blocktime);
  return Finish(f, std::move(tx));
}

Result<BlockInfo> ParseBlockInfo(const Value& v) {
  BlockInfo b;
  FieldReader f(v);
  f.Text("hash", b.hash);
  f.Int("confirmations", b.confirmations);
  f.Int("height", b.height);
  f.Int("version", b.version);
  f.Text("merkleroot", b.merkleroot);
  f.Int("time", b.time);
  f.Int("mediantime", b.mediantime);
  f.U32("nonce", b.nonce);
  f.Text("bits", b.bits);
  f.Int("size", b.size);
  f.Int("strippedsize", b.strippedsize);
  f.Int("weight", b.weight);
  f.Int("nTx", b.n_tx);
  f.Text("previousblockhash", b.previousblockhash);
  f.Text("nextblockhash", b.nextblockhash);
  // "tx" holds txids (verbosity 1) or whole transactions (verbosity 2).
  if (const Value* tx = f.Get("tx");
      tx != nullptr && tx->IsArray() && !tx->Empty() && (*tx)[0].IsObject()) {
    // An object as the first element means verbosity 2. The transactions are parsed in full and
    // their txids are copied into `tx`, so `tx` is filled the same way at both verbosities.
    f.List("tx", b.txs, ParseTxInfo);
    for (const TxInfo& t : b.txs) b.tx.push_back(t.txid);
  } else {
    // An empty array, txid strings, or a non-array, which ParseStringList reports as an error; if
    // the reader has already failed, Get returned nullptr and this read is skipped.
    f.Strings("tx", b.tx);
  }
  return Finish(f, std::move(b));
}

Result<ChainInfo> ParseChainInfo(const Value& v) {
  ChainInfo c;
  FieldReader f(v);
  f.Text("chain", c.chain);
  f.Int("blocks", c.blocks);
  f.Int("headers", c.headers);
  f.Text("bestblockhash", c.bestblockhash);
  f.Int("mediantime", c.mediantime);
  f.Flag("initialblockdownload", c.initialblockdownload);
  f.Flag("pruned", c.pruned);
  return Finish(f, std::move(c));
}

Result<MempoolEntry> ParseMempoolEntry(const Value& v) {
  MempoolEntry e;
  FieldReader f(v);
  f.Int("vsize", e.vsize);
  f.Int("weight", e.weight);
  f.Int("time", e.time);
  f.Int("height", e.height);
  f.Amount("fee", e.fee);
  if (const Value* fees = f.Get("fees")) {
    FieldReader ff(*fees);
    // "fees.base" is read after "fee", so it wins when both are present; without "base", the value
    // from "fee" stays.
    ff.Amount("base", e.fee);
    if (!ff.status().ok()) return ff.status().Wrap("fees");
  }
  f.Strings("depends", e.depends);
  return Finish(f, std::move(e));
}

}  // namespace kiv::rpc
