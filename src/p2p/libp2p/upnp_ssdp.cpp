/*
 * Builds an SSDP M-SEARCH for internet gateways, sends it over UDP to the target endpoint, and
 * collects the answers whose ST names the gateway device type. The search is sent a second time if
 * no answer has arrived by the resend point. It returns early once the first answer's settle
 * period has passed, once max_answers distinct locations are in, or at the timeout.
 * ParseSsdpAnswer does the filtering, and SsdpSearch keeps only the first answer for each
 * LOCATION.
 */
#include "p2p/libp2p/upnp_ssdp.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>

#include "common/strings.h"

namespace kiv::p2p {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace asio::experimental::awaitable_operators;

// The HOST header always names the standard group, even when the caller points the search
// elsewhere.
std::string SsdpSearchRequest(std::string_view search_target, int mx_seconds) {
  return "M-SEARCH * HTTP/1.1\r\n"
         "HOST: 239.255.255.250:1900\r\n"
         "MAN: \"ssdp:discover\"\r\n"
         "MX: " + std::to_string(mx_seconds) + "\r\n"
         "ST: " + std::string(search_target) + "\r\n\r\n";
}

// The status line must begin with "HTTP/1.1 " in any letter case and carry code 200. Header names
// compare case-insensitively, lines without a colon are skipped, and a repeated header keeps its
// last value.
std::optional<std::string> ParseSsdpAnswer(std::string_view datagram) {
  std::vector<std::string> lines = Split(std::string(datagram), "\r\n");
  if (lines.empty() || ToUpper(lines[0].substr(0, 9)) != "HTTP/1.1 " ||
      TrimSpace(std::string_view(lines[0]).substr(9)).substr(0, 3) != "200") {
    return std::nullopt;
  }
  std::optional<std::string> location;
  bool gateway = false;
  for (size_t i = 1; i < lines.size(); ++i) {
    const size_t colon = lines[i].find(':');
    if (colon == std::string::npos) continue;
    const std::string name = ToLower(TrimSpace(std::string_view(lines[i]).substr(0, colon)));
    const std::string value(TrimSpace(std::string_view(lines[i]).substr(colon + 1)));
    if (name == "location") location = value;
    // Only an exact, case-sensitive match with kIgdDeviceType counts.
    if (name == "st") gateway = value == kIgdDeviceType;
  }
  if (!gateway || !location || location->empty()) return std::nullopt;
  return location;
}

Awaitable<Result<std::vector<SsdpAnswer>>> SsdpSearch(asio::any_io_executor executor,
                                                      SsdpSearchOptions options) {
  using R = Result<std::vector<SsdpAnswer>>;
  udp::socket socket(executor);
  boost::system::error_code ec;
  socket.open(udp::v4(), ec);
  if (ec) co_return R(Status::IOError("ssdp: " + ec.message()));
  if (options.target.address().is_multicast()) {
    // The gateway is on our own link: the search goes no further than the next router.
    socket.set_option(asio::ip::multicast::hops(2), ec);
  }
  // MX is the timeout in whole seconds, clamped to 1..5: 3000 ms gives 3, 500 ms gives 0 and then
  // 1, and 10 s gives 5.
  const int mx = static_cast<int>(std::clamp<int64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(options.timeout).count(), 1, 5));
  const std::string request = SsdpSearchRequest(kIgdDeviceType, mx);
  std::vector<SsdpAnswer> answers;
  const auto start = std::chrono::steady_clock::now();
  auto until = start + options.timeout;
  // Sent twice, since a datagram may be lost: now and a third of the way in.
  auto resend_at = start + options.timeout / 3;
  bool resent = false;
  auto [send_ec, sent] = co_await socket.async_send_to(asio::buffer(request), options.target,
                                                       asio::as_tuple(asio::use_awaitable));
  // A search that cannot leave (no route for the multicast group) finds no gateway either.
  if (send_ec) co_return answers;
  char buf[2048];
  while (answers.size() < options.max_answers) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) break;
    // Until the resend has happened, the timer fires at the resend point (1000 ms into a 3000 ms
    // search), not at the deadline.
    asio::steady_timer timer(executor, resent ? until : std::min(until, resend_at));
    udp::endpoint from;
    auto outcome = co_await (
        socket.async_receive_from(asio::buffer(buf), from, asio::as_tuple(asio::use_awaitable)) ||
        timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    // Index 1 means the timer won and the receive was cancelled. The request goes out again only
    // if nothing has answered yet.
    if (outcome.index() == 1) {
      if (!resent && answers.empty() && std::chrono::steady_clock::now() < until) {
        resent = true;
        (void)co_await socket.async_send_to(asio::buffer(request), options.target,
                                            asio::as_tuple(asio::use_awaitable));
      }
      resent = true;
      continue;
    }
    auto [recv_ec, n] = std::get<0>(outcome);
    if (recv_ec) break;
    // Answers from IPv6 senders are dropped, because SsdpAnswer holds an IPv4 address.
    if (!from.address().is_v4()) continue;
    std::optional<std::string> location = ParseSsdpAnswer(std::string_view(buf, n));
    if (!location) continue;
    const auto same = [&](const SsdpAnswer& a) { return a.location == *location; };
    if (std::any_of(answers.begin(), answers.end(), same)) continue;
    answers.push_back({*location, from.address().to_v4()});
    // The first answer pulls the deadline in: an answer at 400 ms with a 300 ms settle ends the
    // search by 700 ms.
    if (answers.size() == 1) until = std::min(until, std::chrono::steady_clock::now() + options.settle);
  }
  co_return answers;
}

}  // namespace kiv::p2p
