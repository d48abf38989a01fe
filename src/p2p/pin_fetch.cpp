/*
 * Both ends of the PIN fetch exchange. FetchPin opens a stream under kPinSyncProtocol, writes one
 * PinRequest line, closes its write side and reads one JSON line, which ReadAnswer turns into a
 * record or an error. PinSyncHandler serves the other end: it reads one request under the request
 * deadline, looks the id up through its callback and writes one PinResponse line under the answer
 * deadline. RegisterSyncHandler rereads the configuration's limits for each stream.
 */
#include "p2p/pin_fetch.h"

#include "common/log.h"
#include "p2p/json_line.h"
#include "p2p/stream_deadline.h"
#include "p2p/sync_callbacks.h"

namespace kiv::p2p {
namespace {

using Clock = std::chrono::steady_clock;

// A request is one short id; anything much longer is not one.
constexpr size_t kMaxRequestBytes = 64 * 1024;

// %.3g keeps three significant digits, so 30 s prints as "30 s" and 1.5 s as "1.5 s".
std::string SecondsText(Clock::duration d) {
  return log::Format("%.3g s", std::chrono::duration<double>(d).count());
}

std::span<const uint8_t> BytesOfText(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// What the requester makes of the answer's text.
Result<PinResponse> ReadAnswer(const std::string& text, const std::string& pin_id) {
  PinResponse response;
  // A blank answer is treated as an empty response, so it fails as an empty payload rather than as
  // a decode error.
  if (!TrimSpace(text).empty()) {
    Result<PinResponse> decoded = json::Decode<PinResponse>(text);
    if (!decoded.ok()) return decoded.status();
    response = std::move(decoded).value();
  }
  if (!response.Error.empty()) return Status::Error("peer error: " + response.Error);
  if (!response.Pin) return Status::NotFound("peer returned empty pin payload");
  if (response.Pin->Id != pin_id) {
    return Status::Corruption(
        log::Format("peer sent pin %s for %s", response.Pin->Id.c_str(), pin_id.c_str()));
  }
  return response;
}

}  // namespace

FetchLimits FetchLimitsOf(const P2PSyncConfig& cfg) {
  return {std::chrono::seconds(cfg.FetchTimeoutSeconds),
          static_cast<size_t>(cfg.FetchMaxResponseKB) * 1024};
}

ServeLimits ServeLimitsOf(const P2PSyncConfig& cfg) {
  return {std::chrono::seconds(cfg.ServeRequestTimeoutSeconds),
          std::chrono::seconds(cfg.FetchTimeoutSeconds)};
}

Awaitable<Result<PinResponse>> FetchPin(Host& host, const PeerId& peer, const std::string& pin_id,
                                        FetchLimits limits) {
  // The deadline is fixed before the stream opens, so time spent opening comes out of the
  // exchange's share.
  const Clock::time_point end = Clock::now() + limits.deadline;
  std::vector<std::string> protocols{kPinSyncProtocol};
  Result<std::unique_ptr<PeerStream>> opened = co_await host.NewStream(peer, std::move(protocols));
  if (!opened.ok()) co_return opened.status().Wrap("open stream to " + peer.ToString());
  std::unique_ptr<PeerStream> stream = std::move(opened).value();
  const Status timed_out = Status::Timeout("no answer within " + SecondsText(limits.deadline));
  // Opening used the whole budget, so the exchange is never started.
  if (Clock::now() >= end) co_return timed_out;
  // The exchange: request out, our side closed, one answer in.
  StreamDeadline deadline(*stream, end - Clock::now());
  const std::string request = EncodeLine(PinRequest{pin_id});
  Status sent = co_await stream->WriteAll(BytesOfText(request));
  if (sent.ok()) sent = co_await stream->CloseWrite();
  // A failure after the deadline expired is reported as the timeout, not as the stream's own
  // error.
  if (!sent.ok()) co_return deadline.expired() ? timed_out : sent;
  Result<std::string> text = co_await ReadJsonLine(*stream, limits.max_response_bytes);
  if (deadline.expired()) co_return timed_out;
  if (!text.ok()) co_return text.status();
  // Dropping the stream resets what is still open of it.
  co_return ReadAnswer(*text, pin_id);
}

Host::StreamHandler PinSyncHandler(FetchById fetch, std::function<ServeLimits()> limits) {
  return [fetch = std::move(fetch),
          limits = std::move(limits)](std::unique_ptr<PeerStream> stream) -> Awaitable<void> {
    // Limits are read for each stream; without a provider the defaults of 10 s and 30 s apply.
    const ServeLimits bounds = limits ? limits() : ServeLimits{};
    Result<std::string> text = std::string();
    {
      StreamDeadline deadline(*stream, bounds.request_deadline);
      text = co_await ReadJsonLine(*stream, kMaxRequestBytes);
    }
    Result<PinRequest> request = Status::InvalidArgument("no request");
    if (text.ok()) request = json::Decode<PinRequest>(*text);
    if (!request.ok()) {
      // Only a line that fails to decode gets its write side closed; a read error or expired
      // deadline gets nothing.
      if (text.ok()) {
        Status closed = co_await stream->CloseWrite();
        (void)closed;
      }
      co_return;
    }
    PinResponse response;
    // Without a callback every id is answered as not found.
    Result<PinResponse> found = fetch ? fetch(request->PinId) : Status::NotFound("not found");
    if (found.ok()) {
      response = std::move(found).value();
    } else {
      response.Error = found.status().message();
    }
    const std::string line = EncodeLine(response);
    StreamDeadline deadline(*stream, bounds.answer_deadline);
    Status written = co_await stream->WriteAll(BytesOfText(line));
    if (written.ok()) written = co_await stream->CloseWrite();
    // A failed or late answer resets the stream rather than leaving it half open.
    if (!written.ok()) stream->Abort();
  };
}

void RegisterSyncHandler(Host& host) {
  host.SetStreamHandler(kPinSyncProtocol, PinSyncHandler(
                                              [](const std::string& pin_id) -> Result<PinResponse> {
                                                // The callbacks are looked up on every request, so
                                                // ones installed after registration still take
                                                // effect.
                                                SyncCallbacks callbacks = GetSyncCallbacks();
                                                if (!callbacks.FetchById)
                                                  return Status::NotFound("not found");
                                                return callbacks.FetchById(pin_id);
                                              },
                                              [] { return ServeLimitsOf(GetConfig()); }));
}

}  // namespace kiv::p2p
