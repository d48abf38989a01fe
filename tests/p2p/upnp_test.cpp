// UPnP port mapping: the description and SOAP codecs, and the port mapper against a small UPnP
// gateway on loopback (SSDP answers, a device description, SOAP control), reached because a
// NAT-PMP service that never answers comes first: the mapped address is told, renewed at half
// its lease and removed on stop; refusals and devices that point elsewhere leave one clear line
// and nothing mapped; a search nobody answers, or one that cannot be sent, leaves only the
// "no gateway" line.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <map>

#include "p2p/libp2p/upnp_description.h"
#include "p2p/libp2p/upnp_soap.h"
#include "p2p/netns_lab.h"
#include "p2p/port_mapping.h"
#include "p2p/swarm_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace kiv::p2p {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using asio::ip::udp;

// Every socket in these tests binds here; the description parser also takes this as the address of
// the device that answered.
const auto kLoopback = asio::ip::make_address_v4("127.0.0.1");
// With as_tuple, co_await yields the error code and result instead of throwing, so each loop
// checks the code itself.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// Builds a gateway description in which the root device lists an unrelated service with control
// URL /l3f, and the wanted service sits two device levels lower. A parser must therefore search
// nested devices and choose by service type, not take the first service. URLBase is written only
// when given.
std::string Description(const std::string& service_type, const std::string& control_url,
                        const std::string& url_base = "") {
  return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\">" +
         (url_base.empty() ? "" : "<URLBase>" + url_base + "</URLBase>") +
         "<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
         "<serviceList><service><serviceType>urn:schemas-upnp-org:service:Layer3Forwarding:1"
         "</serviceType><controlURL>/l3f</controlURL></service></serviceList>"
         "<deviceList><device><deviceList><device><serviceList><service><serviceType>" +
         service_type + "</serviceType><controlURL>" + control_url +
         "</controlURL></service></serviceList></device></deviceList></device></deviceList>"
         "</device></root>";
}

constexpr char kWanIp[] = "urn:schemas-upnp-org:service:WANIPConnection:1";

struct DescriptionCase {
  std::string name;
  std::string xml;
  // An empty want_control means the case must fail, with want_error somewhere in the message.
  std::string want_control;  // empty: refused
  std::string want_error;
};

TEST(UpnpDescriptionTest, FindsTheWanControlUrlOnTheDeviceOnly) {
  const HttpUrl location = *ParseHttpUrl("http://127.0.0.1:5000/igd/rootDesc.xml");
  const std::vector<DescriptionCase> cases = {
      {"host-relative", Description(kWanIp, "/ctl/IPConn"), "http://127.0.0.1:5000/ctl/IPConn", ""},
      {"path-relative", Description(kWanIp, "ctl"), "http://127.0.0.1:5000/igd/ctl", ""},
      {"url base", Description(kWanIp, "/ctl", "http://127.0.0.1:6000/"), "http://127.0.0.1:6000/ctl", ""},
      {"ppp", Description("urn:schemas-upnp-org:service:WANPPPConnection:1", "/ppp"),
       "http://127.0.0.1:5000/ppp", ""},
      {"control elsewhere", Description(kWanIp, "http://127.0.0.2:5000/ctl"), "",
       "is not on the device that answered"},
      {"url base elsewhere", Description(kWanIp, "/ctl", "http://127.0.0.2:5000/"), "",
       "is not on the device that answered"},
      {"host name", Description(kWanIp, "http://localhost:5000/ctl"), "",
       "is not on the device that answered"},
      {"no wan service", Description("urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1", "/c"),
       "", "no WAN connection service"},
      {"not xml", "<root><device>", "", "xml"},
  };
  for (const DescriptionCase& c : cases) {
    auto service = ParseDeviceDescription(c.xml, location, kLoopback);
    if (c.want_control.empty()) {
      ASSERT_FALSE(service.ok()) << c.name;
      EXPECT_NE(service.status().message().find(c.want_error), std::string::npos)
          << c.name << ": " << service.status().message();
    } else {
      ASSERT_TRUE(service.ok()) << c.name << ": " << service.status().message();
      EXPECT_EQ(service->control.ToString(), c.want_control) << c.name;
    }
  }
  // Forty nested open tags are refused with a message about depth instead of being parsed further.
  std::string deep;
  for (int i = 0; i < 40; ++i) deep += "<a>";
  EXPECT_NE(ParseDeviceDescription(deep, location, kLoopback).status().message().find("deeply"),
            std::string::npos);
}

TEST(UpnpSoapTest, AnswersAndFaults) {
  auto ok = ParseSoapAnswer(
      "GetExternalIPAddress", 200,
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
      "<u:GetExternalIPAddressResponse xmlns:u=\"urn:x\"><NewExternalIPAddress> 198.51.100.7 "
      "</NewExternalIPAddress></u:GetExternalIPAddressResponse></s:Body></s:Envelope>");
  ASSERT_TRUE(ok.ok()) << ok.status().message();
  EXPECT_EQ((*ok)["NewExternalIPAddress"], "198.51.100.7");
  // An HTTP 500 with a UPnPError detail becomes one message of the form "action refused: code
  // description".
  auto fault = ParseSoapAnswer("AddPortMapping", 500, std::string(
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault>"
      "<faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
      "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>718</errorCode>"
      "<errorDescription>ConflictInMappingEntry</errorDescription></UPnPError></detail>"
      "</s:Fault></s:Body></s:Envelope>"));
  EXPECT_EQ(fault.status().message(), "upnp: AddPortMapping refused: 718 ConflictInMappingEntry");
  // A non-200 status without a SOAP fault is reported by its status number.
  EXPECT_NE(ParseSoapAnswer("AddPortMapping", 503, "busy").status().message().find("HTTP status 503"),
            std::string::npos);
  // A 200 whose body holds the response element of a different action is refused.
  EXPECT_NE(ParseSoapAnswer("AddPortMapping", 200, "<a><OtherResponse/></a>").status().message()
                .find("another action"),
            std::string::npos);
  // Argument values are XML-escaped, so "T<C>P" is written as T&lt;C&gt;P.
  const std::string body = SoapRequestBody(kWanIp, "DeletePortMapping", {{"NewProtocol", "T<C>P"}});
  EXPECT_NE(body.find("<u:DeletePortMapping xmlns:u=\"" + std::string(kWanIp) + "\">"
                      "<NewProtocol>T&lt;C&gt;P</NewProtocol></u:DeletePortMapping>"),
            std::string::npos);
  // The SOAPAction header is the service type and action joined by '#', in double quotes.
  EXPECT_EQ(SoapActionHeader(kWanIp, "AddPortMapping"), "\"" + std::string(kWanIp) + "#AddPortMapping\"");
}

// A UPnP gateway on 127.0.0.1: answers searches, serves its description and takes SOAP
// actions, recording each; the external address is 198.51.100.7. Anything it serves can be
// changed before the test starts.
class UpnpResponder {
 public:
  // Both sockets bind to port 0, so the location is built from the HTTP port actually assigned.
  // The two loops run detached on the given io_context, so they serve only while the test runs it,
  // and they end once Close makes the pending receive and accept fail.
  explicit UpnpResponder(asio::io_context& io)
      : ssdp_(io, udp::endpoint(kLoopback, 0)), http_(io, tcp::endpoint(kLoopback, 0)) {
    const std::string base = "http://127.0.0.1:" + std::to_string(http_.local_endpoint().port());
    location = base + "/rootDesc.xml";
    description = Description(kWanIp, "/ctl");
    asio::co_spawn(io, AnswerSearches(), asio::detached);
    asio::co_spawn(io, Accept(), asio::detached);
  }
  udp::endpoint ssdp() const { return ssdp_.local_endpoint(); }
  uint16_t http_port() const { return http_.local_endpoint().port(); }
  void Close() {
    ssdp_.close();
    http_.close();
  }

  // Tests change these public fields before starting the mapper. The search loop reads
  // answer_searches and location each time it answers, and the server reads description and faults
  // for each request.
  bool answer_searches = true;
  std::string location;
  std::string description;
  // A value is split at its first space into the error code and the error description.
  std::map<std::string, std::string> faults;  // action -> "code description"
  // Counts only GET requests for /rootDesc.xml.
  size_t description_reads = 0;
  // Holds every POST to /ctl in arrival order, including those answered with a fault.
  std::vector<std::pair<std::string, std::string>> calls;  // action, body

  std::vector<std::string> actions() const {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.first);
    return out;
  }

 private:
  asio::awaitable<void> AnswerSearches() {
    char buf[2048];
    for (;;) {
      udp::endpoint from;
      auto [ec, n] = co_await ssdp_.async_receive_from(asio::buffer(buf), from, kAwait);
      if (ec) co_return;
      // Datagrams that are not discovery requests get no answer, and neither does anything when
      // searches are switched off.
      if (!answer_searches || std::string_view(buf, n).find("ssdp:discover") == std::string::npos) {
        continue;
      }
      const std::string answer =
          "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: "
          "urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\nUSN: uuid:test::igd\r\n"
          "EXT:\r\nLOCATION: " + location + "\r\n\r\n";
      (void)co_await ssdp_.async_send_to(asio::buffer(answer), from, kAwait);
    }
  }

  asio::awaitable<void> Accept() {
    for (;;) {
      auto [ec, socket] = co_await http_.async_accept(kAwait);
      if (ec) co_return;
      // Each connection gets its own coroutine, which serves a single request and then shuts the
      // socket down.
      asio::co_spawn(http_.get_executor(), Serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> Serve(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    auto [ec, n] = co_await http::async_read(stream, buffer, request, kAwait);
    if (ec) co_return;
    http::response<http::string_body> response(http::status::ok, 11);
    response.set(http::field::content_type, "text/xml");
    if (request.method() == http::verb::get && request.target() == "/rootDesc.xml") {
      ++description_reads;
      response.body() = description;
    } else if (request.method() == http::verb::post && request.target() == "/ctl") {
      // The action is the header text after '#' with the closing quote dropped, so
      // "\"...:1#AddPortMapping\"" gives AddPortMapping. Without a '#', find gives npos, npos + 1
      // wraps to 0, and the whole header is kept.
      std::string action(request["SOAPAction"]);
      action = action.substr(action.find('#') + 1);
      if (!action.empty() && action.back() == '"') action.pop_back();
      calls.emplace_back(action, request.body());
      if (auto f = faults.find(action); f != faults.end()) {
        // For "718 ConflictInMappingEntry" this gives code "718" and text
        // "ConflictInMappingEntry".
        const std::string code = f->second.substr(0, f->second.find(' '));
        const std::string text = f->second.substr(f->second.find(' ') + 1);
        response.result(http::status::internal_server_error);
        response.body() =
            "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/"
            "envelope/\"><s:Body><s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError"
            "</faultstring><detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\">"
            "<errorCode>" + code + "</errorCode><errorDescription>" + text +
            "</errorDescription></UPnPError></detail></s:Fault></s:Body></s:Envelope>";
      } else {
        // Only GetExternalIPAddress returns an argument; every other action gets an empty element
        // named after it with "Response" appended.
        const std::string out = action == "GetExternalIPAddress"
                                    ? "<NewExternalIPAddress>198.51.100.7</NewExternalIPAddress>"
                                    : "";
        response.body() =
            "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/"
            "envelope/\"><s:Body><u:" + action + "Response xmlns:u=\"" + kWanIp + "\">" + out +
            "</u:" + action + "Response></s:Body></s:Envelope>";
      }
    } else {
      // Any other method or path gets a 404 with an empty body.
      response.result(http::status::not_found);
    }
    response.prepare_payload();
    (void)co_await http::async_write(stream, response, kAwait);
    // The error from this shutdown is written into ec and ignored; the coroutine ends right after.
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  }

  udp::socket ssdp_;
  tcp::acceptor http_;
};

class UpnpMappingTest : public testing::SwarmFixture {
 protected:
  // NAT-PMP goes to a loopback socket that never answers, so the mapper goes on to UPnP.
  PortMappingOptions Options(const UpnpResponder& gateway) {
    PortMappingOptions o;
    // NAT-PMP requests go to a socket nobody reads, so that attempt gets no answer and the mapper
    // turns to UPnP.
    o.gateway = silent_.local_endpoint();
    // A short first wait and two tries keep the NAT-PMP phase brief, so UPnP starts soon after.
    o.retry.first_wait = 20ms;
    o.retry.tries = 2;
    // The search goes straight to the responder's unicast socket instead of the standard multicast
    // group, which is the default, as the namespace test below checks.
    o.upnp.search.target = gateway.ssdp();
    o.upnp.search.timeout = 600ms;
    o.upnp.search.settle = 50ms;
    o.upnp.exchange_timeout = 2s;
    return o;
  }

  // Bound but never read, so anything sent to it goes unanswered.
  udp::socket silent_{io_, udp::endpoint(kLoopback, 0)};
};

// Returns the text between the first opening and first closing tag of the name, or "<absent>" if
// either is missing, which matches no expected value. For "NewProtocol" (11 characters) the
// opening tag is 13 characters long, hence the + 2.
std::string ArgOf(const std::string& body, const std::string& name) {
  const size_t open = body.find("<" + name + ">");
  const size_t close = body.find("</" + name + ">");
  if (open == std::string::npos || close == std::string::npos) return "<absent>";
  return body.substr(open + name.size() + 2, close - open - name.size() - 2);
}

TEST_F(UpnpMappingTest, MapsTellsRenewsAndRemovesTheListenPort) {
  UpnpResponder gateway(io_);
  auto swarm = NewSwarm();
  const std::string port = swarm->ListenAddrs()[0].components()[1].ValueText();
  PortMappingOptions o = Options(gateway);
  // A 2 s lease is renewed at half its length, so a second AddPortMapping should come about 1 s
  // after the first.
  o.lifetime_s = 2;
  auto mapper = std::make_shared<PortMapper>(swarm, o);
  kiv::testing::LogCapture log;
  Run([&]() -> Awaitable<void> {
    mapper->Start();
    const Multiaddr want = *Multiaddr::Parse("/ip4/198.51.100.7/tcp/" + port);
    // The mapped address is the external address the gateway reported, with the same port as the
    // listen address.
    EXPECT_TRUE(co_await Eventually([&] { return mapper->mapped() == want; }));
    const auto told = swarm->Addrs();
    // The mapper adds the mapped address to the swarm's own address list and must take it out
    // again on Stop.
    EXPECT_NE(std::find(told.begin(), told.end(), want), told.end());
    const auto adds = [&] {
      const auto actions = gateway.actions();
      return std::count(actions.begin(), actions.end(), "AddPortMapping");
    };
    // A lease of 2 s is renewed after 1 s.
    EXPECT_TRUE(co_await Eventually([&] { return adds() >= 2; }, 3s));
    co_await mapper->Stop();
    EXPECT_EQ(mapper->mapped(), std::nullopt);
    const auto after = swarm->Addrs();
    EXPECT_EQ(std::find(after.begin(), after.end(), want), after.end());
    gateway.Close();
  });
  // At least two AddPortMapping calls and the final DeletePortMapping make three calls.
  ASSERT_GE(gateway.calls.size(), 3u);
  for (const auto& [action, body] : gateway.calls) {
    if (action != "AddPortMapping") continue;
    EXPECT_EQ(ArgOf(body, "NewExternalPort"), port);
    EXPECT_EQ(ArgOf(body, "NewInternalPort"), port);
    EXPECT_EQ(ArgOf(body, "NewProtocol"), "TCP");
    EXPECT_EQ(ArgOf(body, "NewInternalClient"), "127.0.0.1");
    // Renewals repeat the same arguments, and the lease sent equals lifetime_s.
    EXPECT_EQ(ArgOf(body, "NewLeaseDuration"), "2");
  }
  // Stop must remove the mapping, and the removal is the last call the gateway sees.
  EXPECT_EQ(gateway.calls.back().first, "DeletePortMapping");
  EXPECT_EQ(ArgOf(gateway.calls.back().second, "NewExternalPort"), port);
  EXPECT_NE(log.text().find("p2p: port mapping: /ip4/198.51.100.7/tcp/" + port + " via UPnP"),
            std::string::npos);
}

struct RefusalCase {
  std::string name;
  std::function<void(UpnpResponder&)> setup;
  // Matched as a substring of the one log line carrying the port mapping prefix.
  std::string want_line;  // the only port mapping line
  // Expected number of description fetches; it is 0 when the mapper must refuse before fetching,
  // or when no gateway answers.
  size_t want_description_reads;
  // SOAP actions expected in order; empty when the mapper must stop before any control call.
  std::vector<std::string> want_actions;
};

TEST_F(UpnpMappingTest, RefusalsAndSilenceMapNothing) {
  const std::string kOther = "http://127.0.0.2:";
  const std::vector<RefusalCase> cases = {
      {"conflict", [](UpnpResponder& g) { g.faults["AddPortMapping"] = "718 ConflictInMappingEntry"; },
       "p2p: port mapping: upnp: AddPortMapping refused: 718 ConflictInMappingEntry, nothing mapped",
       1, {"GetExternalIPAddress", "AddPortMapping"}},
      {"control url on another host",
       [&](UpnpResponder& g) {
         g.description = Description(kWanIp, kOther + std::to_string(g.http_port()) + "/ctl");
       },
       "is not on the device that answered, 127.0.0.1, nothing mapped", 1, {}},
      {"description on another host",
       [&](UpnpResponder& g) { g.location = kOther + std::to_string(g.http_port()) + "/rootDesc.xml"; },
       "is not on the device that answered, 127.0.0.1, nothing mapped", 0, {}},
      {"no wan service",
       [](UpnpResponder& g) { g.description = Description("urn:example:service:Other:1", "/ctl"); },
       "p2p: port mapping: upnp: the device has no WAN connection service, nothing mapped", 1, {}},
      {"description too large",
       [](UpnpResponder& g) { g.description = std::string(kMaxDescriptionBytes + 1, ' '); },
       "answered more than we take, nothing mapped", 1, {}},
      {"no answer", [](UpnpResponder& g) { g.answer_searches = false; },
       "p2p: port mapping: no gateway found, nothing mapped", 0, {}},
  };
  for (const RefusalCase& c : cases) {
    // Each case gets its own gateway, swarm, mapper and log capture, so counts and lines cannot
    // carry over between cases.
    SCOPED_TRACE(c.name);
    UpnpResponder gateway(io_);
    c.setup(gateway);
    auto swarm = NewSwarm();
    auto mapper = std::make_shared<PortMapper>(swarm, Options(gateway));
    kiv::testing::LogCapture log;
    const auto mapping_lines = [&] {
      std::vector<std::string> out;
      for (const std::string& l : log.Lines()) {
        if (l.find("p2p: port mapping:") != std::string::npos) out.push_back(l);
      }
      return out;
    };
    Run([&]() -> Awaitable<void> {
      mapper->Start();
      // Waits up to 3 s for the first mapping line; the "no answer" case needs the 600 ms search
      // timeout to pass first.
      EXPECT_TRUE(co_await Eventually([&] { return !mapping_lines().empty(); }, 3s));
      // The pause gives any later mapping line time to appear, so the count of one below also
      // proves nothing else was logged.
      co_await Sleep(200ms);  // nothing more comes
      co_await mapper->Stop();
      gateway.Close();
    });
    const auto lines = mapping_lines();
    // Exactly one mapping line per case: the refusal is logged once and no retry adds more.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(c.want_line), std::string::npos) << lines[0];
    EXPECT_EQ(mapper->mapped(), std::nullopt);
    EXPECT_EQ(gateway.description_reads, c.want_description_reads);
    EXPECT_EQ(gateway.actions(), c.want_actions);
  }
}

// The node's own search, to the standard multicast group, from a namespace of our own with
// no route out (nothing can leave it): the search cannot be sent, which finds no gateway.
TEST(UpnpNamespaceTest, ASearchWithNoRouteOutFindsNoGateway) {
  // The test is skipped, with the reason, where network namespaces cannot be created.
  if (auto why = testing::NetnsLab::Unavailable()) GTEST_SKIP() << "network namespaces: " << *why;
  testing::NetnsLab lab;
  ASSERT_TRUE(lab.Add("bare").ok());
  kiv::testing::TempDir dir;
  // A route table with only its header row and no routes.
  const std::string table = dir.WriteFile("route", "Iface\tDestination\tGateway\n");
  // Runs an event loop inside the new namespace; entered() reports whether entering it worked.
  testing::NetnsLoop loop(lab.Path("bare"));
  ASSERT_TRUE(loop.entered().ok());
  kiv::testing::LogCapture log;
  loop.Do<void>([&]() -> Awaitable<void> {
    SwarmOptions o;
    o.identity = *Ed25519PrivateKey::Generate();
    o.listen_addrs = {*Multiaddr::Parse("/ip4/127.0.0.1/tcp/0")};
    auto swarm = Swarm::Create(co_await asio::this_coro::executor, std::move(o));
    EXPECT_TRUE(swarm.ok());
    if (!swarm.ok()) co_return;
    PortMappingOptions options;
    options.route_table = table;
    // Unlike the fixture, this test keeps the default search target, the standard SSDP multicast
    // endpoint, which has no route out of the bare namespace.
    EXPECT_EQ(options.upnp.search.target, SsdpMulticastEndpoint());
    options.upnp.search.timeout = 300ms;
    auto mapper = std::make_shared<PortMapper>(*swarm, options);
    mapper->Start();
    // 600 ms is twice the search timeout, so the search has had time to fail before Stop.
    asio::steady_timer wait(co_await asio::this_coro::executor, 600ms);
    co_await wait.async_wait(kAwait);
    co_await mapper->Stop();
    (*swarm)->Close();
  });
  std::vector<std::string> lines;
  for (const std::string& l : log.Lines()) {
    if (l.find("p2p: port mapping:") != std::string::npos) lines.push_back(l);
  }
  // Failing to send the search must produce the same single "no gateway" line as a search nobody
  // answers.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("p2p: port mapping: no gateway found, nothing mapped"), std::string::npos);
}

}  // namespace
}  // namespace kiv::p2p
