/*
 * Talks to a UPnP gateway over HTTP. UpnpDiscover runs an SSDP search, then fetches each answering
 * device's description in turn until one yields a WAN connection service, and returns it as a
 * UpnpGateway. The action functions take that gateway and go through SoapCall, which builds the
 * SOAP envelope and hands it to Exchange. Exchange opens a fresh connection for every request
 * under a single deadline, with bounded header and body sizes. It also records our end of the
 * connection, which later becomes the internal client of a port mapping.
 */
#include "p2p/libp2p/upnp_client.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <functional>

#include "p2p/libp2p/upnp_soap.h"

namespace kiv::p2p {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

// The header cap applies to every answer; the body cap is chosen per call, either the description
// limit or the SOAP answer limit.
constexpr size_t kMaxHeaderBytes = 8 * 1024;
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

struct HttpAnswer {
  unsigned status = 0;
  std::string body;
  asio::ip::address local;  // our end of the connection
};

// One request on a fresh connection to `url`, answered within `timeout` with at most
// `body_limit` bytes of body. `fill` sets method, headers and body.
Awaitable<Result<HttpAnswer>> Exchange(asio::any_io_executor executor, const HttpUrl& url,
                                       std::function<void(http::request<http::string_body>&)> fill,
                                       size_t body_limit, std::chrono::milliseconds timeout) {
  using R = Result<HttpAnswer>;
  boost::system::error_code ec;
  // Only an IPv4 literal is accepted, with no DNS lookup, so the connection goes to exactly the
  // address callers have already checked against the device.
  const auto address = asio::ip::make_address_v4(url.host, ec);
  if (ec) co_return R(Status::InvalidArgument("upnp: not an IPv4 host: " + url.host));
  beast::tcp_stream stream(executor);
  stream.expires_after(timeout);  // one deadline for the connect, the request and the answer
  auto [connect_ec] = co_await stream.async_connect(tcp::endpoint(address, url.port), kAwait);
  // A Beast timeout becomes Timeout; any other error becomes IOError naming the URL.
  const auto failed = [&](const boost::system::error_code& e) {
    if (e == beast::error::timeout) {
      return Status::Timeout("upnp: " + url.ToString() + " did not answer in time");
    }
    return Status::IOError("upnp: " + url.ToString() + ": " + e.message());
  };
  if (connect_ec) co_return R(failed(connect_ec));
  HttpAnswer answer;
  // This is the address the gateway sees us as. UpnpAddTcpMapping later sends it as
  // NewInternalClient.
  answer.local = stream.socket().local_endpoint(ec).address();
  http::request<http::string_body> request;
  request.version(11);
  request.target(url.target);
  request.set(http::field::host, url.host + ":" + std::to_string(url.port));
  // With one request per connection and "Connection: close", the read ends with this answer and no
  // keep-alive state is left behind.
  request.set(http::field::connection, "close");
  fill(request);
  // prepare_payload sets Content-Length from whatever body fill wrote, so it must run after fill.
  request.prepare_payload();
  auto [write_ec, written] = co_await http::async_write(stream, request, kAwait);
  if (write_ec) co_return R(failed(write_ec));
  // The buffer holds a full header plus the body limit. For SOAP answers that is 8 KiB + 16 KiB =
  // 24 KiB.
  beast::flat_buffer buffer(kMaxHeaderBytes + body_limit);
  http::response_parser<http::string_body> parser;
  parser.header_limit(kMaxHeaderBytes);
  parser.body_limit(body_limit);
  auto [read_ec, read] = co_await http::async_read(stream, buffer, parser, kAwait);
  // All three size errors are reported as Corruption rather than IOError, so an oversized answer
  // can be told apart from a network failure.
  if (read_ec == http::error::body_limit || read_ec == http::error::header_limit ||
      read_ec == http::error::buffer_overflow) {
    co_return R(Status::Corruption("upnp: " + url.ToString() + " answered more than we take"));
  }
  if (read_ec) co_return R(failed(read_ec));
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  // A non-200 status is not an error here. Describe requires 200, while ParseSoapAnswer also reads
  // error bodies sent with other statuses.
  answer.status = parser.get().result_int();
  answer.body = std::move(parser.get().body());
  co_return answer;
}

Awaitable<Result<HttpAnswer>> SoapCall(asio::any_io_executor executor, const UpnpGateway& gateway,
                                       std::string_view action, const SoapArgs& args,
                                       std::chrono::milliseconds timeout) {
  const std::string& type = gateway.service.service_type;
  std::string body = SoapRequestBody(type, action, args);
  std::string header = SoapActionHeader(type, action);
  // The lambda captures body and header by reference. They stay valid because this coroutine's
  // frame lives until Exchange finishes.
  co_return co_await Exchange(
      executor, gateway.service.control,
      [&](http::request<http::string_body>& r) {
        r.method(http::verb::post);
        r.set(http::field::content_type, "text/xml; charset=\"utf-8\"");
        // The header value carries its own quotes, as SoapActionHeader returns it.
        r.set("SOAPAction", header);
        r.body() = body;
      },
      kMaxSoapAnswerBytes, timeout);
}

Awaitable<Result<UpnpGateway>> Describe(asio::any_io_executor executor, const SsdpAnswer& found,
                                        std::chrono::milliseconds timeout) {
  using R = Result<UpnpGateway>;
  Result<HttpUrl> location = ParseHttpUrl(found.location);
  if (!location.ok()) co_return R(location.status());
  // The location must name the device that answered the search before anything is fetched from it.
  if (Status s = CheckSameHost(*location, found.from); !s.ok()) co_return R(s);
  auto answer = co_await Exchange(
      executor, *location, [](http::request<http::string_body>& r) { r.method(http::verb::get); },
      kMaxDescriptionBytes, timeout);
  if (!answer.ok()) co_return R(answer.status());
  if (answer->status != 200) {
    co_return R(Status::Unavailable("upnp: " + location->ToString() + " answered HTTP status " +
                                    std::to_string(answer->status)));
  }
  // ParseDeviceDescription checks the control URL against found.from as well, so both the
  // description and the control endpoint stay on the same device.
  Result<UpnpService> service = ParseDeviceDescription(answer->body, *location, found.from);
  if (!service.ok()) co_return R(service.status());
  // local comes from the connection that read the description.
  co_return UpnpGateway{found.from, answer->local, *service};
}

}  // namespace

Awaitable<Result<UpnpGateway>> UpnpDiscover(asio::any_io_executor executor,
                                            const UpnpOptions& options) {
  using R = Result<UpnpGateway>;
  auto answers = co_await SsdpSearch(executor, options.search);
  if (!answers.ok()) co_return R(answers.status());
  // This NotFound is returned only when the search gives an empty list; otherwise it is replaced
  // by each failure in turn. For example, if the first device times out and the second has no WAN
  // service, the second's Unavailable is returned.
  Status last = Status::NotFound("upnp: no gateway answered the search");
  // Devices are tried one after another in answer order, each with its own exchange timeout, so
  // the worst-case time grows with the number of answers.
  for (const SsdpAnswer& found : *answers) {
    auto gateway = co_await Describe(executor, found, options.exchange_timeout);
    if (gateway.ok()) co_return gateway;
    last = gateway.status();
  }
  co_return R(last);
}

Awaitable<Result<asio::ip::address_v4>> UpnpExternalAddress(asio::any_io_executor executor,
                                                            const UpnpGateway& gateway,
                                                            std::chrono::milliseconds timeout) {
  using R = Result<asio::ip::address_v4>;
  constexpr std::string_view kAction = "GetExternalIPAddress";
  auto answer = co_await SoapCall(executor, gateway, kAction, {}, timeout);
  if (!answer.ok()) co_return R(answer.status());
  auto args = ParseSoapAnswer(kAction, answer->status, answer->body);
  if (!args.ok()) co_return R(args.status());
  boost::system::error_code ec;
  // operator[] yields an empty string when the argument is missing; that fails make_address_v4 and
  // ends in the Corruption branch below.
  auto ip = asio::ip::make_address_v4((*args)["NewExternalIPAddress"], ec);
  if (ec || ip.is_unspecified()) {
    co_return R(Status::Corruption("upnp: the gateway told no external IPv4 address"));
  }
  co_return ip;
}

Awaitable<Status> UpnpAddTcpMapping(asio::any_io_executor executor, const UpnpGateway& gateway,
                                    uint16_t external_port, uint16_t internal_port,
                                    uint32_t lease_s, const std::string& description,
                                    std::chrono::milliseconds timeout) {
  constexpr std::string_view kAction = "AddPortMapping";
  // SoapRequestBody writes these arguments in vector order, so this order is the order sent to the
  // gateway.
  const SoapArgs args = {{"NewRemoteHost", ""},
                         {"NewExternalPort", std::to_string(external_port)},
                         {"NewProtocol", "TCP"},
                         {"NewInternalPort", std::to_string(internal_port)},
                         {"NewInternalClient", gateway.local.to_string()},
                         {"NewEnabled", "1"},
                         {"NewPortMappingDescription", description},
                         {"NewLeaseDuration", std::to_string(lease_s)}};
  auto answer = co_await SoapCall(executor, gateway, kAction, args, timeout);
  if (!answer.ok()) co_return answer.status();
  // Only the status is kept; any output arguments of the answer are discarded.
  co_return ParseSoapAnswer(kAction, answer->status, answer->body).status();
}

Awaitable<Status> UpnpDeleteTcpMapping(asio::any_io_executor executor, const UpnpGateway& gateway,
                                       uint16_t external_port, std::chrono::milliseconds timeout) {
  constexpr std::string_view kAction = "DeletePortMapping";
  // The mapping to remove is named by the same remote host, external port and protocol that the
  // add used.
  const SoapArgs args = {{"NewRemoteHost", ""},
                         {"NewExternalPort", std::to_string(external_port)},
                         {"NewProtocol", "TCP"}};
  auto answer = co_await SoapCall(executor, gateway, kAction, args, timeout);
  if (!answer.ok()) co_return answer.status();
  co_return ParseSoapAnswer(kAction, answer->status, answer->body).status();
}

}  // namespace kiv::p2p
