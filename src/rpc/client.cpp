/*
 * Wraps one node's JSON-RPC endpoint over HTTP with Basic authentication. Create checks the
 * options, builds the transport and may open a first connection. Each call method runs Invoke or
 * InvokeText, which count the call in the metrics; these call Send, which numbers the request,
 * builds the JSON-RPC 1.0 body, posts it and resends only unavailable failures. Interpret then
 * turns the HTTP reply into the result document or an RpcFailure. Typed hands the result to a
 * parser, and call failure texts pass through Redact.
 */
#include "rpc/client.h"

#include <rapidjson/stringbuffer.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "common/base64.h"
#include "common/config.h"
#include "common/json_codec.h"
#include "common/log.h"
#include "common/node_metrics.h"
#include "common/strings.h"
#include "rpc/endpoint.h"
#include "rpc/reply_text.h"
#include "rpc/transport.h"

namespace kiv::rpc {

// ---- failures ----

RpcFailure RpcFailure::FromNode(RpcError error) {
  // Node codes other than -5, -8 and -28 stay kError. The status text is "<code>: <message>", so
  // code -8 with "Invalid parameter" gives kInvalidArgument "-8: Invalid parameter", and the raw
  // error is kept in node_error.
  StatusCode code = StatusCode::kError;
  if (error.code == -5) code = StatusCode::kNotFound;  // no such block, transaction, key
  if (error.code == -8) code = StatusCode::kInvalidArgument;
  if (error.code == -28) code = StatusCode::kUnavailable;  // still loading: ask again later
  RpcFailure f;
  f.status = Status(code, std::to_string(error.code) + ": " + error.message);
  f.kind = FailureKind::kNodeError;
  f.node_error = std::move(error);
  return f;
}

// kNodeError and kAuth stay kError. Send decides on resending by kind, not status code, so a TLS
// failure shares the kUnavailable code but is not resent.
RpcFailure RpcFailure::Of(FailureKind kind, std::string message) {
  StatusCode code = StatusCode::kError;
  switch (kind) {
    case FailureKind::kUnavailable:
    case FailureKind::kTls:
      code = StatusCode::kUnavailable;
      break;
    case FailureKind::kTimeout:
      code = StatusCode::kTimeout;
      break;
    case FailureKind::kBadReply:
      code = StatusCode::kCorruption;
      break;
    case FailureKind::kBadRequest:
      code = StatusCode::kInvalidArgument;
      break;
    case FailureKind::kNodeError:
    case FailureKind::kAuth:
      break;
  }
  RpcFailure f;
  f.status = Status(code, std::move(message));
  f.kind = kind;
  return f;
}

// ---- parameters ----

namespace {

std::string JsonText(const rapidjson::Value& v) {
  rapidjson::StringBuffer buf;
  json::Writer w(buf);
  v.Accept(w);
  return std::string(buf.GetString(), buf.GetSize());
}

}  // namespace

Params& Params::Add(std::string_view text) {
  return AddJson(json::QuotedString(text));
}
Params& Params::Add(bool flag) {
  return AddJson(flag ? "true" : "false");
}
// The text is stored as given and unchecked, and Json() inserts it verbatim, so it must already be
// one complete JSON value.
Params& Params::AddJson(std::string_view json_value) {
  items_.emplace_back(json_value);
  return *this;
}

// Each array element is written back as its own item, so "[1,\"a\"]" becomes two items. Anything
// that is not an array is rejected.
Result<Params> Params::FromJson(std::string_view json_array) {
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseFullPrecisionFlag>(json_array.data(), json_array.size());
  if (doc.HasParseError() || !doc.IsArray()) {
    return Status::InvalidArgument("parameters must be a JSON array");
  }
  Params p;
  for (const rapidjson::Value& v : doc.GetArray()) p.AddJson(JsonText(v));
  return p;
}

std::string Params::Json() const {
  return "[" + Join(items_, ",") + "]";
}

// Only the chain "doge" gets auto_reconnect and connect_on_create; the remaining options keep
// their ClientOptions defaults.
ClientOptions OptionsForChain(const ChainConfig& cfg, std::string_view chain) {
  ClientOptions o;
  o.name = std::string(chain);
  o.host = cfg.RpcHost;
  o.user = cfg.RpcUser;
  o.password = cfg.RpcPass;
  o.http_post_mode = cfg.RpcHttpPostMode;
  o.disable_tls = cfg.RpcDisableTLS;
  o.auto_reconnect = chain == "doge";
  o.connect_on_create = chain == "doge";
  return o;
}

// ---- client ----

namespace {

enum class NumberMode { kNumbers, kTexts };

// Short, single-line excerpt of a body that is not JSON, for an error text.
std::string Excerpt(std::string_view body) {
  // The body is cut to 200 bytes before trimming, so a 500-byte HTML page becomes at most 200
  // characters plus "...". Line breaks are replaced with spaces so the error stays on one line.
  std::string out(TrimSpace(body.substr(0, 200)));
  std::replace_if(
      out.begin(), out.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  if (body.size() > 200) out += "...";
  return out;
}

Result<std::string> ParseText(const rapidjson::Value& v) {
  if (!v.IsString()) return Status::Corruption("expected a string");
  return std::string(v.GetString(), v.GetStringLength());
}

}  // namespace

// next_id starts at 1 and is atomic, so Send calls on several threads get distinct request ids.
// The calls and reconnects counters feed Stats.
struct Client::Impl {
  ClientOptions opt;
  Endpoint endpoint;
  std::string credentials_b64;
  std::unique_ptr<detail::Transport> transport;
  std::atomic<uint64_t> next_id{1};
  std::atomic<uint64_t> calls{0};
  std::atomic<uint64_t> reconnects{0};

  // Every text that leaves the client passes here, in case some library or the node echoes
  // a credential back.
  std::string Redact(std::string text) const {
    // Passwords shorter than four characters are not masked. The Base64 form of user:password is
    // masked whenever it is set.
    if (opt.password.size() >= 4) text = ReplaceAll(text, opt.password, "***");
    if (!credentials_b64.empty()) text = ReplaceAll(text, credentials_b64, "***");
    return text;
  }

  RpcFailure InContext(std::string_view method, RpcFailure f) const {
    // Node errors keep their "<code>: <message>" text without the "rpc <method>: " prefix. Every
    // failure then has its status text and node error text redacted.
    if (f.kind != FailureKind::kNodeError) {
      f.status = Status(f.status.code(), "rpc " + std::string(method) + ": " + f.status.message());
    }
    f.status = Status(f.status.code(), Redact(f.status.message()));
    if (f.node_error) f.node_error->message = Redact(f.node_error->message);
    return f;
  }

  RpcResult<rapidjson::Document> Interpret(const detail::HttpReply& reply, uint64_t id,
                                           NumberMode mode) const {
    const std::string who = endpoint.Authority();
    // 401 and 403 are judged before the body is parsed, so they become kAuth whatever the body
    // holds, and they are never resent.
    if (reply.status == 401) {
      return RpcFailure::Of(FailureKind::kAuth, who +
                                                    " rejected the credentials (HTTP 401 "
                                                    "Unauthorized): check rpcUser and rpcPass");
    }
    if (reply.status == 403) {
      return RpcFailure::Of(FailureKind::kAuth,
                            who +
                                " refused access (HTTP 403 Forbidden): the node does not "
                                "allow this client's address");
    }
    rapidjson::Document doc;
    // kTexts keeps numbers as JSON strings, so large integers reach the parsers exactly as
    // written. kNumbers parses them as numbers.
    if (mode == NumberMode::kTexts) {
      doc.Parse<rapidjson::kParseNumbersAsStringsFlag>(reply.body.data(), reply.body.size());
    } else {
      doc.Parse<rapidjson::kParseFullPrecisionFlag>(reply.body.data(), reply.body.size());
    }
    const bool is_rpc_reply = !doc.HasParseError() && doc.IsObject() &&
                              (doc.HasMember("result") || doc.HasMember("error"));
    if (!is_rpc_reply) {
      // A body that is not an RPC reply counts as a bad reply when the status is 200. With any
      // other status it becomes kUnavailable, for example "HTTP 502 Bad Gateway from <authority>:
      // <excerpt>". This runs after Send, so it is not resent.
      if (reply.status == 200) {
        return RpcFailure::Of(FailureKind::kBadReply,
                              "reply from " + who + " is not a JSON-RPC object");
      }
      std::string msg =
          "HTTP " + std::to_string(reply.status) + " " + reply.reason + " from " + who;
      if (!TrimSpace(reply.body).empty()) msg += ": " + Excerpt(reply.body);
      return RpcFailure::Of(FailureKind::kUnavailable, msg);
    }
    // The error member is checked before the HTTP status, so a node error object that arrives with
    // a non-200 status still becomes kNodeError with the node's code. An error object without a
    // readable code or a string message is reported as kBadReply.
    if (auto err = doc.FindMember("error"); err != doc.MemberEnd() && !err->value.IsNull()) {
      const rapidjson::Value& e = err->value;
      Result<int64_t> code = e.IsObject() && e.HasMember("code") ? ParseInteger(e["code"])
                                                                 : Status::Corruption("no code");
      if (!code.ok() || !e.HasMember("message") || !e["message"].IsString()) {
        return RpcFailure::Of(FailureKind::kBadReply,
                              "malformed error object from " + who + ": " + Excerpt(reply.body));
      }
      return RpcFailure::FromNode(RpcError{*code, e["message"].GetString()});
    }
    if (reply.status != 200) {
      return RpcFailure::Of(FailureKind::kBadReply, "HTTP " + std::to_string(reply.status) +
                                                        " from " + who + " without an error");
    }
    // The id is compared only when the reply has one, so a reply without an id is accepted.
    if (auto got = doc.FindMember("id");
        got != doc.MemberEnd() && !detail::IdMatches(got->value, id)) {
      return RpcFailure::Of(FailureKind::kBadReply, "reply id " + JsonText(got->value) + " from " +
                                                        who + " does not answer request id " +
                                                        std::to_string(id));
    }
    // The result becomes the document's root; its memory stays in the document's pool.
    rapidjson::Value result;
    // The swaps move the result without copying it. A reply of {"result":5} leaves a document
    // whose root is 5, and a reply with no result member leaves a null root.
    if (auto r = doc.FindMember("result"); r != doc.MemberEnd()) result.Swap(r->value);
    static_cast<rapidjson::Value&>(doc).Swap(result);
    return doc;
  }

  // Sends the call (again on a new connection, with auto_reconnect, while the node cannot be
  // reached); `id` is the request id.
  RpcResult<detail::HttpReply> Send(std::string_view method, const Params& params, uint64_t* id) {
    // The id is taken once per call, before the loop, so every resend posts the same body with the
    // same id.
    ++calls;
    *id = next_id++;
    std::string body = "{\"jsonrpc\":\"1.0\",\"id\":" + std::to_string(*id) +
                       ",\"method\":" + json::QuotedString(method) +
                       ",\"params\":" + params.Json() + "}";
    // Only kUnavailable failures are resent, and only with auto_reconnect. With reconnect_attempts
    // 3 the body is posted at most four times. The pause doubles each time and is capped at two
    // seconds, so a 250 ms backoff waits 250, 500 and then 1000 ms.
    int retries_left = opt.auto_reconnect ? opt.reconnect_attempts : 0;
    std::chrono::milliseconds pause = opt.reconnect_backoff;
    for (;;) {
      RpcResult<detail::HttpReply> reply = transport->Post(body);
      if (reply.ok()) return reply;
      RpcFailure f = InContext(method, reply.failure());
      if (f.kind != FailureKind::kUnavailable || retries_left-- <= 0) return f;
      ++reconnects;
      log::Printf("[WARN] %s %s; reconnecting in %lld ms", opt.name.c_str(),
                  f.status.message().c_str(), static_cast<long long>(pause.count()));
      std::this_thread::sleep_for(pause);
      pause = std::min<std::chrono::milliseconds>(pause * 2, std::chrono::seconds(2));
    }
  }

  // Every call counts once in the metrics, however often it was sent.
  RpcResult<rapidjson::Document> Invoke(std::string_view method, const Params& params,
                                        NumberMode mode) {
    RpcResult<rapidjson::Document> out = InvokeOnce(method, params, mode);
    metrics::CountRpcCall(opt.name, method, !out.ok());
    return out;
  }
  RpcResult<ReplyText> InvokeText(std::string_view method, const Params& params) {
    RpcResult<ReplyText> out = InvokeTextOnce(method, params);
    metrics::CountRpcCall(opt.name, method, !out.ok());
    return out;
  }

  RpcResult<rapidjson::Document> InvokeOnce(std::string_view method, const Params& params,
                                            NumberMode mode) {
    uint64_t id = 0;
    RpcResult<detail::HttpReply> reply = Send(method, params, &id);
    // Send failures have already been through InContext, so they are returned unchanged to avoid a
    // second prefix.
    if (!reply.ok()) return reply.failure();
    RpcResult<rapidjson::Document> out = Interpret(*reply, id, mode);
    if (out.ok()) return out;
    return InContext(method, out.failure());
  }

  // A call whose result is a text, left in the reply body when it needs no decoding.
  RpcResult<ReplyText> InvokeTextOnce(std::string_view method, const Params& params) {
    uint64_t id = 0;
    RpcResult<detail::HttpReply> reply = Send(method, params, &id);
    if (!reply.ok()) return reply.failure();
    // This is a fast path for large text results. When PlainTextResult finds the result text in a
    // 200 body for this id, ReplyText keeps the body and points at that span, with no JSON parse.
    // Every other reply, node errors included, goes through Interpret.
    if (reply->status == 200) {
      if (auto span = detail::PlainTextResult(reply->body, id)) {
        return ReplyText(std::move(reply->body), span->offset, span->size);
      }
    }
    RpcResult<rapidjson::Document> doc = Interpret(*reply, id, NumberMode::kTexts);
    if (!doc.ok()) return InContext(method, doc.failure());
    Result<std::string> text = ParseText(*doc);
    if (!text.ok()) {
      return InContext(method, RpcFailure::Of(FailureKind::kBadReply,
                                              "unexpected result: " + text.status().message()));
    }
    const size_t size = text->size();
    return ReplyText(std::move(text).value(), 0, size);
  }

  template <typename T>
  RpcResult<T> Typed(std::string_view method, const Params& params,
                     Result<T> (*parse)(const rapidjson::Value&)) {
    // Results are parsed in kTexts mode, so parse functions receive numbers as JSON strings. A
    // parser error becomes kBadReply with the method named in its text.
    RpcResult<rapidjson::Document> doc = Invoke(method, params, NumberMode::kTexts);
    if (!doc.ok()) return doc.failure();
    Result<T> value = parse(*doc);
    if (!value.ok()) {
      return InContext(method, RpcFailure::Of(FailureKind::kBadReply,
                                              "unexpected result: " + value.status().message()));
    }
    return std::move(value).value();
  }
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::~Client() = default;

// The host and limits are checked before anything is built, and each failure is returned wrapped
// with the client's name.
Result<std::unique_ptr<Client>> Client::Create(ClientOptions options) {
  const std::string who = options.name.empty() ? "rpc client" : "rpc client " + options.name;
  Result<Endpoint> ep = ParseEndpoint(options.host, options.disable_tls);
  if (!ep.ok()) return ep.status().Wrap(who);
  if (options.max_connections < 1 || options.connect_timeout.count() <= 0 ||
      options.response_timeout.count() <= 0 || options.reconnect_attempts < 0) {
    return Status::InvalidArgument(who + ": connections and time limits must be positive");
  }

  auto impl = std::make_unique<Impl>();
  impl->opt = std::move(options);
  impl->endpoint = *ep;
  // The Base64 of "user:password" serves both as the Basic authorization value and as a text
  // Redact masks.
  impl->credentials_b64 = Base64Encode(impl->opt.user + ":" + impl->opt.password);

  detail::TransportOptions t;
  t.endpoint = *ep;
  t.authorization = "Basic " + impl->credentials_b64;
  t.tls_verify_peer = impl->opt.tls_verify_peer;
  t.tls_ca_file = impl->opt.tls_ca_file;
  t.connect_timeout = impl->opt.connect_timeout;
  t.response_timeout = impl->opt.response_timeout;
  t.idle_timeout = impl->opt.idle_timeout;
  // Without http_post_mode, the transport gets one connection whatever max_connections says.
  t.max_connections = impl->opt.http_post_mode ? impl->opt.max_connections : 1;
  t.max_reply_bytes = impl->opt.max_reply_bytes;
  Result<std::unique_ptr<detail::Transport>> transport = detail::Transport::Create(std::move(t));
  if (!transport.ok()) return transport.status().Wrap(who);
  impl->transport = std::move(transport).value();

  // A failed first connection is fatal unless auto_reconnect is set. In that case creation
  // succeeds with a warning, and later calls keep resending.
  if (impl->opt.connect_on_create) {
    RpcResult<bool> warm = impl->transport->Warm();
    if (!warm.ok()) {
      std::string why = impl->Redact(warm.status().message());
      if (!impl->opt.auto_reconnect) return Status(warm.status().code(), who + ": " + why);
      log::Printf("[WARN] %s rpc: %s; calls will keep trying", impl->opt.name.c_str(), why.c_str());
    }
  }
  return std::unique_ptr<Client>(new Client(std::move(impl)));
}

RpcResult<rapidjson::Document> Client::Call(std::string_view method, const Params& params) {
  return impl_->Invoke(method, params, NumberMode::kNumbers);
}

RpcResult<std::string> Client::CallText(std::string_view method, const Params& params) {
  // Returns the result written back as compact JSON text; a reply with no result gives "null".
  RpcResult<rapidjson::Document> doc = impl_->Invoke(method, params, NumberMode::kNumbers);
  if (!doc.ok()) return doc.failure();
  return JsonText(*doc);
}

RpcResult<int64_t> Client::GetBlockCount() {
  return impl_->Typed<int64_t>("getblockcount", {}, ParseInteger);
}

RpcResult<std::string> Client::GetBestBlockHash() {
  return impl_->Typed<std::string>("getbestblockhash", {}, ParseText);
}

RpcResult<std::string> Client::GetBlockHash(int64_t height) {
  return impl_->Typed<std::string>("getblockhash", Params().Add(height), ParseText);
}

RpcResult<std::string> Client::GetBlockHex(std::string_view block_hash) {
  // Copies the text out of the reply body that ReplyText holds.
  RpcResult<ReplyText> text = GetBlockHexText(block_hash);
  if (!text.ok()) return text.failure();
  return std::string(text->view());
}

RpcResult<ReplyText> Client::GetBlockHexText(std::string_view block_hash) {
  // Verbosity 0 asks the node for the block as hex text.
  return impl_->InvokeText("getblock", Params().Add(block_hash).Add(0));
}

RpcResult<BlockInfo> Client::GetBlockVerbose(std::string_view block_hash) {
  // Verbosity 1 returns the block fields with its transaction ids.
  return impl_->Typed<BlockInfo>("getblock", Params().Add(block_hash).Add(1), ParseBlockInfo);
}

RpcResult<BlockInfo> Client::GetBlockWithTransactions(std::string_view block_hash) {
  // Verbosity 2 adds the decoded transactions; ParseBlockInfo reads both verbosity 1 and verbosity
  // 2 replies.
  return impl_->Typed<BlockInfo>("getblock", Params().Add(block_hash).Add(2), ParseBlockInfo);
}

RpcResult<BlockInfo> Client::GetBlockHeader(std::string_view block_hash) {
  return impl_->Typed<BlockInfo>("getblockheader", Params().Add(block_hash).Add(true),
                                 ParseBlockInfo);
}

RpcResult<std::string> Client::GetBlockHeaderHex(std::string_view block_hash) {
  return impl_->Typed<std::string>("getblockheader", Params().Add(block_hash).Add(false),
                                   ParseText);
}

RpcResult<std::string> Client::GetRawTransactionHex(std::string_view txid) {
  RpcResult<ReplyText> text = GetRawTransactionHexText(txid);
  if (!text.ok()) return text.failure();
  return std::string(text->view());
}

RpcResult<ReplyText> Client::GetRawTransactionHexText(std::string_view txid) {
  return impl_->InvokeText("getrawtransaction", Params().Add(txid).Add(0));
}

RpcResult<TxInfo> Client::GetRawTransactionVerbose(std::string_view txid) {
  return impl_->Typed<TxInfo>("getrawtransaction", Params().Add(txid).Add(1), ParseTxInfo);
}

RpcResult<std::vector<std::string>> Client::GetRawMempool() {
  // Passing false asks the node for a plain list of transaction ids rather than one object per
  // entry.
  return impl_->Typed<std::vector<std::string>>("getrawmempool", Params().Add(false),
                                                ParseStringList);
}

RpcResult<ChainInfo> Client::GetBlockChainInfo() {
  return impl_->Typed<ChainInfo>("getblockchaininfo", {}, ParseChainInfo);
}

RpcResult<MempoolEntry> Client::GetMempoolEntry(std::string_view txid) {
  return impl_->Typed<MempoolEntry>("getmempoolentry", Params().Add(txid), ParseMempoolEntry);
}

const ClientOptions& Client::options() const {
  return impl_->opt;
}
std::string Client::Authority() const {
  return impl_->endpoint.Authority();
}

// Each counter is read separately, so the four values are not one consistent snapshot while calls
// are running.
ClientStats Client::Stats() const {
  ClientStats s;
  s.calls = impl_->calls.load();
  s.reconnects = impl_->reconnects.load();
  s.connections_opened = impl_->transport->connections_opened();
  s.stale_connections = impl_->transport->stale_connections();
  return s;
}

}  // namespace kiv::rpc
