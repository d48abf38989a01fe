// The fake node's JSON-RPC answers, in the node's own shapes and error texts.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>

#include "common/base64.h"
#include "support/fake_chain_node_state.h"

namespace kiv::testing {

// The fault answers with a JSON-RPC error of this code and message; Answer wraps it with the
// request id and the HTTP status from HttpStatusOf.
FakeFault FakeFault::RpcError(int64_t code, std::string message) {
  FakeFault f;
  f.kind = Kind::kRpcError;
  f.code = code;
  f.message = std::move(message);
  return f;
}

// Under this fault Answer returns an answer with only drop set: no status or body is filled in.
FakeFault FakeFault::Drop() {
  FakeFault f;
  f.kind = Kind::kDropConnection;
  return f;
}

// The call still runs normally; Answer copies the delay onto the answer, whether the handler
// succeeds or throws NodeError.
FakeFault FakeFault::Delay(std::chrono::milliseconds delay) {
  FakeFault f;
  f.kind = Kind::kDelay;
  f.delay = delay;
  return f;
}

// The fault answers with this raw HTTP status and body in place of any JSON-RPC envelope.
FakeFault FakeFault::Http(int status, std::string body) {
  FakeFault f;
  f.kind = Kind::kHttpReply;
  f.http_status = status;
  f.body = std::move(body);
  return f;
}

// The expected header is built once as HTTP Basic credentials: "Basic " followed by Base64 of
// user:password. Answer compares it byte for byte.
FakeNodeState::FakeNodeState(FakeChainNodeOptions options)
    : opt(std::move(options)),
      expected_authorization("Basic " + Base64Encode(opt.user + ":" + opt.password)) {}

// The search runs newest first, so the most recently injected fault wins. It must match the method
// (or "*") and, when it names one, the first string parameter. A remaining count of 0 means used
// up, a positive count drops by one per use, and a negative count is never decremented, so that
// fault fires on every match. A copy is returned.
std::optional<FakeFault> FakeNodeState::TakeFault(const std::string& method,
                                                  const std::string& first_param) {
  for (auto it = faults.rbegin(); it != faults.rend(); ++it) {
    if (it->remaining == 0 || (it->method != "*" && it->method != method)) continue;
    if (!it->fault.first_param.empty() && it->fault.first_param != first_param) continue;
    if (it->remaining > 0) --it->remaining;
    return it->fault;
  }
  return std::nullopt;
}

namespace {

using rapidjson::Value;
using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// An error the node answers with; thrown inside this file only and caught in Answer.
struct NodeError {
  int64_t code;
  std::string message;
};

// These codes follow the JSON-RPC numbering the node uses. HttpStatusOf maps the two request-level
// ones to 400 and 404 and every other code to 500.
constexpr int64_t kMiscError = -1;
constexpr int64_t kTypeError = -3;
constexpr int64_t kNotFound = -5;  // RPC_INVALID_ADDRESS_OR_KEY
constexpr int64_t kInvalidParameter = -8;
constexpr int64_t kMethodNotFound = -32601;
constexpr int64_t kInvalidRequest = -32600;
constexpr int64_t kParseError = -32700;

// Sixty-four '0' characters serve as the tip hash of an empty chain and as the chainwork shown
// everywhere.
const std::string kZeroHash(64, '0');

void Str(Writer& w, std::string_view s) {
  w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
}

void KeyStr(Writer& w, const char* key, std::string_view s) {
  w.Key(key);
  Str(w, s);
}

void KeyInt(Writer& w, const char* key, int64_t v) {
  w.Key(key);
  w.Int64(v);
}

// Coins with exactly eight decimals, as a JSON number: 0.29000000.
void KeyAmount(Writer& w, const char* key, int64_t base_units) {
  char buf[48];
  // The magnitude is taken in unsigned arithmetic so that even the most negative int64 negates
  // without overflow. For example, -29000000 gives mag 29000000 and prints as -0.29000000.
  uint64_t mag = base_units < 0 ? 0 - static_cast<uint64_t>(base_units) : base_units;
  int n = std::snprintf(buf, sizeof buf, "%s%" PRIu64 ".%08" PRIu64, base_units < 0 ? "-" : "",
                        mag / 100000000, mag % 100000000);
  w.Key(key);
  // It is written as raw number text so the eight decimals survive; writing a double would drop
  // the trailing zeros.
  w.RawValue(buf, static_cast<size_t>(n), rapidjson::kNumberType);
}

// Serializes compactly; used to echo the request id back exactly as it came, whatever its JSON
// type.
std::string JsonOf(const Value& v) {
  rapidjson::StringBuffer buf;
  Writer w(buf);
  v.Accept(w);
  return std::string(buf.GetString(), buf.GetSize());
}

const char* TypeName(const Value& v) {
  if (v.IsString()) return "string";
  if (v.IsNumber()) return "number";
  if (v.IsBool()) return "bool";
  if (v.IsArray()) return "array";
  if (v.IsObject()) return "object";
  return "null";
}

// Positional parameters of one call.
class Args {
 public:
  Args(const std::string& method, const Value* params) : method_(method), params_(params) {}

  // Positions past the end and JSON-null values both count as absent, so a caller can pass null to
  // skip a positional parameter and get its default.
  const Value* Get(size_t i) const {
    if (params_ == nullptr || i >= params_->Size() || (*params_)[i].IsNull()) return nullptr;
    return &(*params_)[i];
  }
  const Value& Need(size_t i) const {
    const Value* v = Get(i);
    if (v == nullptr)
      throw NodeError{kMiscError, method_ + ": missing parameter " + std::to_string(i + 1)};
    return *v;
  }

  int64_t Int(size_t i) const {
    const Value& v = Need(i);
    // Non-integers and integers outside int64 both throw a type error that names the value's JSON
    // type.
    if (!v.IsInt64()) {
      throw NodeError{kTypeError, std::string("JSON value of type ") + TypeName(v) +
                                      " is not of expected type number"};
    }
    return v.GetInt64();
  }

  // A verbosity: a number, or false/true for 0/1.
  int64_t Level(size_t i, int64_t absent) const {
    const Value* v = Get(i);
    if (v == nullptr) return absent;
    // Booleans map to 1 or 0. Any other present value must be an integer, or Int throws a type
    // error.
    if (v->IsBool()) return v->GetBool() ? 1 : 0;
    return Int(i);
  }

  // A hash parameter, checked as the node checks it.
  std::string Hash(size_t i, const std::string& name) const {
    const Value& v = Need(i);
    if (!v.IsString()) {
      throw NodeError{kTypeError, std::string("JSON value of type ") + TypeName(v) +
                                      " is not of expected type string"};
    }
    std::string s(v.GetString(), v.GetStringLength());
    // The hex check runs before the length check, so "zz" is reported as not hexadecimal rather
    // than as the wrong length. Both letter cases pass.
    for (char c : s) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) {
        throw NodeError{kInvalidParameter, name + " must be hexadecimal string (not '" + s + "')"};
      }
    }
    if (s.size() != 64) {
      throw NodeError{kInvalidParameter, name + " must be of length 64 (not " +
                                             std::to_string(s.size()) + ", for '" + s + "')"};
    }
    return s;
  }

 private:
  // Holds a reference to the caller's method string, so an Args must not outlive it; in Answer
  // both live until Call returns.
  const std::string& method_;
  const Value* params_;
};

// Writes the node's answers from the state; `mu` is held throughout.
class Answerer {
 public:
  explicit Answerer(FakeNodeState& s) : s_(s) {}

  // Dispatch is by exact method name, and unknown names throw method-not-found. If a handler
  // throws NodeError partway, whatever it already wrote to w is discarded, because Answer then
  // sends the error envelope instead.
  void Call(const std::string& method, const Args& a, Writer& w) {
    if (method == "getblockcount") {
      w.Int64(s_.TipHeight());
      return;
    }
    if (method == "getbestblockhash") return Str(w, TipHash());
    if (method == "getblockhash") return Str(w, BlockAt(a.Int(0)).hash);
    if (method == "getblock") return GetBlock(a, w);
    if (method == "getblockheader") return GetBlockHeader(a, w);
    if (method == "getrawtransaction") return GetRawTransaction(a, w);
    if (method == "getrawmempool") return GetRawMempool(a, w);
    if (method == "getmempoolentry") return GetMempoolEntry(a, w);
    if (method == "getblockchaininfo") return GetBlockchainInfo(w);
    throw NodeError{kMethodNotFound, "Method not found"};
  }

 private:
  // An empty chain reports the all-zero hash as its tip.
  std::string TipHash() const { return s_.blocks.empty() ? kZeroHash : s_.blocks.back().hash; }

  // Heights are absolute, and index 0 holds opt.first_height. With first_height 100 and three
  // blocks, heights 100 to 102 are valid and 102 maps to index 2.
  const FakeBlock& BlockAt(int64_t height) const {
    if (height < s_.opt.first_height || height > s_.TipHeight()) {
      throw NodeError{kInvalidParameter, "Block height out of range"};
    }
    return s_.blocks[static_cast<size_t>(height - s_.opt.first_height)];
  }

  // Hashes are looked up as text exactly as given, so letter case must match the stored hash.
  size_t BlockIndex(const std::string& hash) const {
    auto it = s_.block_by_hash.find(hash);
    if (it == s_.block_by_hash.end()) throw NodeError{kNotFound, "Block not found"};
    return it->second;
  }

  int64_t HeightOf(size_t index) const { return s_.opt.first_height + static_cast<int64_t>(index); }
  // The tip itself has one confirmation: with the tip at height 10, the block at height 8 has 3.
  int64_t Confirmations(size_t index) const { return s_.TipHeight() - HeightOf(index) + 1; }

  static int64_t SizeOf(const FakeBlock& b) {
    // A size of zero means unset, and the size falls back to the raw hex length halved.
    return b.size != 0 ? b.size : static_cast<int64_t>(b.hex.size() / 2);
  }

  // The fields getblock and getblockheader share.
  void HeaderFields(size_t index, Writer& w) const {
    const FakeBlock& b = s_.blocks[index];
    char version_hex[16];
    // The cast to unsigned makes a negative version print as eight hex digits.
    std::snprintf(version_hex, sizeof version_hex, "%08x", static_cast<uint32_t>(b.version));
    KeyInt(w, "height", HeightOf(index));
    KeyInt(w, "version", b.version);
    KeyStr(w, "versionHex", version_hex);
    KeyStr(w, "merkleroot", b.merkleroot);
    KeyInt(w, "time", b.time);
    // Median time is not computed; each block reports its own time.
    KeyInt(w, "mediantime", b.time);
    w.Key("nonce");
    w.Uint(b.nonce);
    KeyStr(w, "bits", b.bits);
    w.Key("difficulty");
    w.RawValue("1", 1, rapidjson::kNumberType);
    KeyStr(w, "chainwork", kZeroHash);
    KeyInt(w, "nTx", static_cast<int64_t>(b.txs.size()));
    if (!b.previousblockhash.empty()) KeyStr(w, "previousblockhash", b.previousblockhash);
    // nextblockhash appears only for blocks below the tip.
    if (index + 1 < s_.blocks.size()) KeyStr(w, "nextblockhash", s_.blocks[index + 1].hash);
  }

  void GetBlock(const Args& a, Writer& w) const {
    const size_t index = BlockIndex(a.Hash(0, "blockhash"));
    // The default verbosity is 1, a list of txids; 0 returns the raw hex, and 2 or more returns
    // full transaction objects.
    const int64_t verbosity = a.Level(1, 1);
    const FakeBlock& b = s_.blocks[index];
    if (verbosity <= 0) return Str(w, b.hex);
    const int64_t size = SizeOf(b);
    w.StartObject();
    KeyStr(w, "hash", b.hash);
    KeyInt(w, "confirmations", Confirmations(index));
    KeyInt(w, "size", size);
    // Stripped size is reported equal to the full size; no witness split is computed.
    KeyInt(w, "strippedsize", size);
    KeyInt(w, "weight", b.weight != 0 ? b.weight : 4 * size);
    HeaderFields(index, w);
    w.Key("tx");
    w.StartArray();
    for (const FakeTx& tx : b.txs) {
      if (verbosity >= 2) {
        // Passing nullptr leaves out the per-transaction block fields, since the enclosing block
        // object already carries them.
        WriteTx(tx, nullptr, w);
      } else {
        Str(w, tx.txid);
      }
    }
    w.EndArray();
    w.EndObject();
  }

  void GetBlockHeader(const Args& a, Writer& w) const {
    const size_t index = BlockIndex(a.Hash(0, "blockhash"));
    // Verbosity 0 returns the first 160 hex characters of the raw block, which are its first 80
    // bytes. Any other level, including negative ones, returns the object.
    if (a.Level(1, 1) == 0) return Str(w, std::string_view(s_.blocks[index].hex).substr(0, 160));
    w.StartObject();
    KeyStr(w, "hash", s_.blocks[index].hash);
    KeyInt(w, "confirmations", Confirmations(index));
    HeaderFields(index, w);
    w.EndObject();
  }

  // `block` is the index of the containing block, or nullptr for none (mempool, or inside
  // getblock where the block is known).
  void WriteTx(const FakeTx& tx, const size_t* block, Writer& w) const {
    // A zero size falls back to the hex length halved; a zero vsize then falls back to that size,
    // and a zero weight to four times it.
    const int64_t size = tx.size != 0 ? tx.size : static_cast<int64_t>(tx.hex.size() / 2);
    w.StartObject();
    KeyStr(w, "txid", tx.txid);
    // An empty hash shows the txid as the wtxid.
    KeyStr(w, "hash", tx.hash.empty() ? tx.txid : tx.hash);
    KeyInt(w, "version", tx.version);
    KeyInt(w, "size", size);
    KeyInt(w, "vsize", tx.vsize != 0 ? tx.vsize : size);
    KeyInt(w, "weight", tx.weight != 0 ? tx.weight : 4 * size);
    KeyInt(w, "locktime", tx.locktime);
    w.Key("vin");
    w.StartArray();
    for (const FakeTxInput& in : tx.vin) WriteInput(in, w);
    w.EndArray();
    w.Key("vout");
    w.StartArray();
    for (size_t n = 0; n < tx.vout.size(); ++n) WriteOutput(tx.vout[n], n, w);
    w.EndArray();
    KeyStr(w, "hex", tx.hex);
    if (block != nullptr) {
      const FakeBlock& b = s_.blocks[*block];
      KeyStr(w, "blockhash", b.hash);
      KeyInt(w, "confirmations", Confirmations(*block));
      KeyInt(w, "time", b.time);
      KeyInt(w, "blocktime", b.time);
    }
    w.EndObject();
  }

  static void WriteInput(const FakeTxInput& in, Writer& w) {
    w.StartObject();
    // An empty txid marks a coinbase input, as FakeTxFrom records it.
    if (in.txid.empty()) {
      KeyStr(w, "coinbase", in.coinbase_hex);
    } else {
      KeyStr(w, "txid", in.txid);
      w.Key("vout");
      w.Uint(in.vout);
      w.Key("scriptSig");
      w.StartObject();
      // The asm field is always written empty; only hex carries the script.
      KeyStr(w, "asm", "");
      KeyStr(w, "hex", in.script_sig_hex);
      w.EndObject();
    }
    if (!in.witness_hex.empty()) {
      w.Key("txinwitness");
      w.StartArray();
      for (const std::string& item : in.witness_hex) Str(w, item);
      w.EndArray();
    }
    w.Key("sequence");
    w.Uint(in.sequence);
    w.EndObject();
  }

  void WriteOutput(const FakeTxOutput& out, size_t n, Writer& w) const {
    w.StartObject();
    KeyAmount(w, "value", out.value);
    KeyInt(w, "n", static_cast<int64_t>(n));
    w.Key("scriptPubKey");
    w.StartObject();
    KeyStr(w, "asm", "");
    KeyStr(w, "hex", out.script_hex);
    // The legacy_addresses option selects the older shape, reqSigs 1 plus an addresses array;
    // otherwise a single address field is written. Outputs without an address get neither.
    if (s_.opt.legacy_addresses && !out.address.empty()) KeyInt(w, "reqSigs", 1);
    KeyStr(w, "type", out.script_type);
    if (!out.address.empty()) {
      if (s_.opt.legacy_addresses) {
        w.Key("addresses");
        w.StartArray();
        Str(w, out.address);
        w.EndArray();
      } else {
        KeyStr(w, "address", out.address);
      }
    }
    w.EndObject();
    w.EndObject();
  }

  void GetRawTransaction(const Args& a, Writer& w) const {
    // Error texts name this parameter "parameter 1".
    const std::string txid = a.Hash(0, "parameter 1");
    // The default is raw hex. true or any nonzero number asks for the object form.
    const bool verbose = a.Level(1, 0) != 0;
    const FakeTx* tx = nullptr;
    const size_t* block = nullptr;
    // A transaction found in a block takes precedence over the mempool. block points into the
    // index map's entry, which stays valid while mu is held.
    if (auto it = s_.tx_in_block.find(txid); it != s_.tx_in_block.end()) {
      tx = &s_.blocks[it->second.block].txs[it->second.index];
      block = &it->second.block;
    } else if (auto m = s_.mempool.find(txid); m != s_.mempool.end()) {
      tx = &m->second.tx;
    }
    if (tx == nullptr) {
      throw NodeError{kNotFound,
                      "No such mempool or blockchain transaction. Use gettransaction for "
                      "wallet transactions."};
    }
    if (!verbose) return Str(w, tx->hex);
    WriteTx(*tx, block, w);
  }

  void WriteMempoolEntry(const FakeNodeState::MempoolTx& m, Writer& w) const {
    const int64_t size = m.tx.size != 0 ? m.tx.size : static_cast<int64_t>(m.tx.hex.size() / 2);
    w.StartObject();
    KeyInt(w, "vsize", m.tx.vsize != 0 ? m.tx.vsize : size);
    KeyInt(w, "weight", m.tx.weight != 0 ? m.tx.weight : 4 * size);
    KeyInt(w, "time", m.info.time);
    KeyInt(w, "height", m.height);
    KeyInt(w, "descendantcount", 1);
    KeyInt(w, "ancestorcount", 1);
    KeyStr(w, "wtxid", m.tx.hash.empty() ? m.tx.txid : m.tx.hash);
    w.Key("fees");
    w.StartObject();
    KeyAmount(w, "base", m.info.fee);
    KeyAmount(w, "modified", m.info.fee);
    KeyAmount(w, "ancestor", m.info.fee);
    KeyAmount(w, "descendant", m.info.fee);
    w.EndObject();
    w.Key("depends");
    w.StartArray();
    for (const FakeTxInput& in : m.tx.vin) {
      // depends lists only inputs whose parent transaction is itself in the mempool.
      if (s_.mempool.count(in.txid) != 0) Str(w, in.txid);
    }
    w.EndArray();
    w.EndObject();
  }

  void GetRawMempool(const Args& a, Writer& w) const {
    // A false or absent flag gives an array of txids; true gives an object keyed by txid. Both
    // follow the mempool container's iteration order.
    if (a.Level(0, 0) != 0) {
      w.StartObject();
      for (const auto& [txid, m] : s_.mempool) {
        w.Key(txid.c_str());
        WriteMempoolEntry(m, w);
      }
      w.EndObject();
      return;
    }
    w.StartArray();
    for (const auto& entry : s_.mempool) Str(w, entry.first);
    w.EndArray();
  }

  void GetMempoolEntry(const Args& a, Writer& w) const {
    // Lookup is by the exact hash text; a confirmed transaction is reported as not in the mempool.
    auto m = s_.mempool.find(a.Hash(0, "parameter 1"));
    if (m == s_.mempool.end()) throw NodeError{kNotFound, "Transaction not in mempool"};
    WriteMempoolEntry(m->second, w);
  }

  void GetBlockchainInfo(Writer& w) const {
    w.StartObject();
    KeyStr(w, "chain", s_.opt.chain);
    KeyInt(w, "blocks", s_.TipHeight());
    // headers equals blocks, because the fake never has headers ahead of its blocks.
    KeyInt(w, "headers", s_.TipHeight());
    KeyStr(w, "bestblockhash", TipHash());
    w.Key("difficulty");
    w.RawValue("1", 1, rapidjson::kNumberType);
    // An empty chain reports time 0.
    const int64_t tip_time = s_.blocks.empty() ? 0 : s_.blocks.back().time;
    KeyInt(w, "time", tip_time);
    KeyInt(w, "mediantime", tip_time);
    w.Key("verificationprogress");
    w.RawValue("1", 1, rapidjson::kNumberType);
    w.Key("initialblockdownload");
    w.Bool(false);
    KeyStr(w, "chainwork", kZeroHash);
    KeyInt(w, "size_on_disk", 0);
    w.Key("pruned");
    w.Bool(false);
    KeyStr(w, "warnings", "");
    w.EndObject();
  }

  FakeNodeState& s_;
};

// Request-level errors map to 400 and 404; handler errors and injected RPC errors get 500.
unsigned HttpStatusOf(int64_t code) {
  if (code == kInvalidRequest) return 400;
  if (code == kMethodNotFound) return 404;
  return 500;
}

// The result text is spliced in raw, or null on error; error is null or {code, message}. The id is
// also written raw, so it must already be valid JSON: JsonOf output or "null". A newline ends the
// body.
FakeAnswer Envelope(std::string_view result_json, const NodeError* error, std::string_view id) {
  rapidjson::StringBuffer buf;
  Writer w(buf);
  w.StartObject();
  w.Key("result");
  if (error == nullptr) {
    w.RawValue(result_json.data(), result_json.size(), rapidjson::kObjectType);
  } else {
    w.Null();
  }
  w.Key("error");
  if (error == nullptr) {
    w.Null();
  } else {
    w.StartObject();
    KeyInt(w, "code", error->code);
    KeyStr(w, "message", error->message);
    w.EndObject();
  }
  w.Key("id");
  w.RawValue(id.data(), id.size(), rapidjson::kObjectType);
  w.EndObject();
  FakeAnswer a;
  a.status = error == nullptr ? 200 : HttpStatusOf(error->code);
  a.body.assign(buf.GetString(), buf.GetSize());
  a.body += '\n';
  return a;
}

}  // namespace

// Order matters here: credentials are checked first, then the request is parsed, then the call is
// counted and faults are consulted under mu, then the answer is built. A wrong credential only
// counts an auth failure and returns 401 with the challenge flag and no body; nothing is parsed or
// counted as a call.
FakeAnswer FakeNodeState::Answer(std::string_view authorization, std::string_view body) {
  if (authorization != expected_authorization) {
    ++auth_failures;
    FakeAnswer a;
    a.status = 401;
    a.challenge = true;
    return a;
  }
  rapidjson::Document req;
  // Full-precision parsing keeps large numbers exact.
  req.Parse<rapidjson::kParseFullPrecisionFlag>(body.data(), body.size());
  if (req.HasParseError()) {
    NodeError e{kParseError, "Parse error"};
    return Envelope("", &e, "null");
  }
  // The id is echoed as JSON text whatever its type; a missing id or a non-object request echoes
  // null.
  const std::string id = req.IsObject() && req.HasMember("id") ? JsonOf(req["id"]) : "null";
  if (!req.IsObject() || !req.HasMember("method") || !req["method"].IsString()) {
    NodeError e{kInvalidRequest, "Invalid Request object"};
    return Envelope("", &e, id);
  }
  const std::string method = req["method"].GetString();
  const Value* params = nullptr;
  // An absent or null params means no parameters. Only an array is accepted after that, since Args
  // reads positions only.
  if (auto p = req.FindMember("params"); p != req.MemberEnd() && !p->value.IsNull()) {
    if (!p->value.IsArray()) {
      NodeError e{kInvalidRequest, "Params must be an array or object"};
      return Envelope("", &e, id);
    }
    params = &p->value;
  }

  std::string first_param;
  // Only a string first parameter is recorded; it keys the per-parameter counters and faults that
  // name a first parameter.
  if (params && !params->Empty() && (*params)[0].IsString()) first_param = (*params)[0].GetString();

  // Counting, fault lookup and the whole answer run under mu, so counters, faults and chain state
  // are read together.
  std::lock_guard lock(mu);
  // Calls are counted before faults are taken, so faulted and failing calls are counted too.
  ++calls[method];
  if (!first_param.empty()) ++calls_by_first_param[{method, first_param}];
  ++total_calls;
  std::optional<FakeFault> fault = TakeFault(method, first_param);
  FakeAnswer answer;
  // Error, drop and HTTP faults return at once without running the method; a delay fault falls
  // through and only sets answer.delay.
  if (fault) {
    switch (fault->kind) {
      case FakeFault::Kind::kRpcError: {
        NodeError e{fault->code, fault->message};
        return Envelope("", &e, id);
      }
      case FakeFault::Kind::kDropConnection:
        answer.drop = true;
        return answer;
      case FakeFault::Kind::kHttpReply:
        answer.status = static_cast<unsigned>(fault->http_status);
        answer.body = fault->body;
        return answer;
      case FakeFault::Kind::kDelay:
        break;
    }
  }
  rapidjson::StringBuffer result;
  Writer w(result);
  try {
    Answerer(*this).Call(method, Args(method, params), w);
  } catch (const NodeError& e) {
    answer = Envelope("", &e, id);
    if (fault) answer.delay = fault->delay;
    return answer;
  }
  // The handler's output is spliced in as raw JSON; a delay fault's delay is attached to error and
  // success answers alike.
  answer = Envelope({result.GetString(), result.GetSize()}, nullptr, id);
  if (fault) answer.delay = fault->delay;
  return answer;
}

// ---- chain, faults and counters ----

void FakeChainNode::AddBlock(FakeBlock block) {
  std::lock_guard lock(state_->mu);
  FakeNodeState& s = *state_;
  // A block without previousblockhash is linked to the current tip; the first block keeps it
  // empty, so HeaderFields leaves the field out.
  if (block.previousblockhash.empty() && !s.blocks.empty()) {
    block.previousblockhash = s.blocks.back().hash;
  }
  const size_t index = s.blocks.size();
  // Each txid is indexed to this block's position and dropped from the mempool. A txid seen again
  // is re-pointed to the newest block.
  for (size_t i = 0; i < block.txs.size(); ++i) {
    s.tx_in_block[block.txs[i].txid] = {index, i};
    s.mempool.erase(block.txs[i].txid);
  }
  s.block_by_hash[block.hash] = index;
  s.blocks.push_back(std::move(block));
}

// Popped transactions are not returned to the mempool; an empty chain is left unchanged.
void FakeChainNode::PopBlock() {
  std::lock_guard lock(state_->mu);
  FakeNodeState& s = *state_;
  if (s.blocks.empty()) return;
  const size_t index = s.blocks.size() - 1;
  for (const FakeTx& tx : s.blocks.back().txs) {
    auto it = s.tx_in_block.find(tx.txid);
    // Only entries that point at the popped block are erased; others for the same txid are kept.
    if (it != s.tx_in_block.end() && it->second.block == index) s.tx_in_block.erase(it);
  }
  s.block_by_hash.erase(s.blocks.back().hash);
  s.blocks.pop_back();
}

// Pops down to fork_height, then appends branch in order. Each pop and add takes the lock
// separately, so other threads may see the chain in between.
void FakeChainNode::SwitchBranch(int64_t fork_height, const std::vector<FakeBlock>& branch) {
  while (TipHeight() > fork_height) PopBlock();
  for (const FakeBlock& b : branch) AddBlock(b);
}

int64_t FakeChainNode::TipHeight() const {
  std::lock_guard lock(state_->mu);
  return state_->TipHeight();
}

void FakeChainNode::AddMempoolTx(FakeTx tx, FakeMempoolInfo info) {
  std::lock_guard lock(state_->mu);
  std::string txid = tx.txid;
  // The entry records the tip height at which it entered; adding the same txid again replaces the
  // entry.
  state_->mempool[txid] = FakeNodeState::MempoolTx{std::move(tx), info, state_->TipHeight()};
}

void FakeChainNode::RemoveMempoolTx(const std::string& txid) {
  std::lock_guard lock(state_->mu);
  state_->mempool.erase(txid);
}

void FakeChainNode::InjectFault(const std::string& method, FakeFault fault, int times) {
  std::lock_guard lock(state_->mu);
  // A negative times never runs out (see TakeFault), while zero adds a fault that never fires.
  state_->faults.push_back({method, std::move(fault), times});
}

void FakeChainNode::ClearFaults() {
  std::lock_guard lock(state_->mu);
  state_->faults.clear();
}

int64_t FakeChainNode::CallCount(const std::string& method) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->calls.find(method);
  return it == state_->calls.end() ? 0 : it->second;
}

int64_t FakeChainNode::CallCount(const std::string& method, const std::string& first_param) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->calls_by_first_param.find({method, first_param});
  return it == state_->calls_by_first_param.end() ? 0 : it->second;
}

int64_t FakeChainNode::TotalCalls() const {
  std::lock_guard lock(state_->mu);
  return state_->total_calls;
}

int64_t FakeChainNode::ConnectionsAccepted() const {
  // The connection counters are atomics and are read without taking mu.
  return state_->accepted.load();
}
int64_t FakeChainNode::OpenConnections() const {
  return state_->open.load();
}
int64_t FakeChainNode::AuthFailures() const {
  return state_->auth_failures.load();
}

std::string FakeChainNode::host() const {
  return "127.0.0.1:" + std::to_string(port_);
}
uint16_t FakeChainNode::port() const {
  return port_;
}

ChainConfig FakeChainNode::Config() const {
  ChainConfig c;
  c.RpcHost = host();
  c.RpcUser = state_->opt.user;
  c.RpcPass = state_->opt.password;
  c.RpcHttpPostMode = true;
  // TLS is disabled exactly when the options give no certificate.
  c.RpcDisableTLS = state_->opt.tls_cert_pem.empty();
  return c;
}

}  // namespace kiv::testing
