/*
 * Parses and checks the URLs and device description a UPnP gateway hands out. ParseHttpUrl accepts
 * only plain http with an optional port. ResolveUrl applies an absolute or relative reference to a
 * base URL, and CheckSameHost requires an IPv4 literal equal to the device that answered.
 * ParseDeviceDescription picks the base (URLBase or the location), chooses the WAN service,
 * resolves its control URL and runs the host check on the result.
 */
#include "p2p/libp2p/upnp_description.h"

#include <charconv>

#include "common/strings.h"
#include "p2p/libp2p/upnp_xml.h"

namespace kiv::p2p {
namespace {

constexpr std::string_view kWanIp = "urn:schemas-upnp-org:service:WANIPConnection:";
constexpr std::string_view kWanPpp = "urn:schemas-upnp-org:service:WANPPPConnection:";

bool StartsWith(std::string_view s, std::string_view prefix) {
  // substr clamps to the string's length, so a string shorter than the prefix simply compares
  // unequal.
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string HttpUrl::ToString() const {
  return "http://" + host + ":" + std::to_string(port) + target;
}

Result<HttpUrl> ParseHttpUrl(std::string_view text) {
  text = TrimSpace(text);
  constexpr std::string_view kScheme = "http://";
  if (ToLower(text.substr(0, kScheme.size())) != kScheme) {
    return Status::InvalidArgument("upnp: not an http URL: " + std::string(text));
  }
  text.remove_prefix(kScheme.size());
  const size_t slash = text.find('/');
  std::string_view authority = text.substr(0, slash);
  HttpUrl url;
  url.target = slash == std::string_view::npos ? "/" : std::string(text.substr(slash));
  if (authority.find('@') != std::string_view::npos) {
    return Status::InvalidArgument("upnp: URL with user information");
  }
  const size_t colon = authority.rfind(':');
  // Without a colon the port keeps its default of 80. With one, the port must be all digits and
  // between 1 and 65535, so "h:" and "h:0" are refused.
  if (colon != std::string_view::npos) {
    std::string_view port = authority.substr(colon + 1);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value == 0 ||
        value > 65535) {
      return Status::InvalidArgument("upnp: bad port in URL: " + std::string(port));
    }
    url.port = static_cast<uint16_t>(value);
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return Status::InvalidArgument("upnp: URL without host");
  url.host = std::string(authority);
  return url;
}

Result<HttpUrl> ResolveUrl(const HttpUrl& base, std::string_view ref) {
  ref = TrimSpace(ref);
  if (ref.empty()) return Status::InvalidArgument("upnp: empty URL");
  // Anything containing "://" is reparsed as absolute, so a scheme other than http fails in
  // ParseHttpUrl.
  if (ref.find("://") != std::string_view::npos) return ParseHttpUrl(ref);
  HttpUrl out = base;
  if (ref.front() == '/') {
    out.target = std::string(ref);
  } else {
    // The query is dropped and the last path segment replaced. For example, base
    // "/desc/root.xml?x=1" with ref "ctl" gives "/desc/ctl".
    std::string path = base.target.substr(0, base.target.find('?'));
    out.target = path.substr(0, path.rfind('/') + 1) + std::string(ref);
  }
  return out;
}

Status CheckSameHost(const HttpUrl& url, const boost::asio::ip::address_v4& device) {
  boost::system::error_code ec;
  auto host = boost::asio::ip::make_address_v4(url.host, ec);
  // A host name is refused even if it would resolve to the device, because it does not parse as an
  // IPv4 address.
  if (ec || host != device) {
    return Status::InvalidArgument("upnp: " + url.ToString() +
                                   " is not on the device that answered, " + device.to_string());
  }
  return Status::OK();
}

Result<UpnpService> ParseDeviceDescription(std::string_view xml, const HttpUrl& location,
                                           const boost::asio::ip::address_v4& device) {
  if (xml.size() > kMaxDescriptionBytes) return Status::InvalidArgument("upnp: description too large");
  Result<XmlNode> root = ParseXml(xml);
  if (!root.ok()) return root.status().Wrap("upnp: device description");
  HttpUrl base = location;
  // A URLBase only changes the base for resolving; the host check falls on the resolved control
  // URL.
  if (std::string url_base = root->ChildText("URLBase"); !url_base.empty()) {
    Result<HttpUrl> parsed = ParseHttpUrl(url_base);
    if (!parsed.ok()) return parsed.status();
    base = *parsed;
  }
  std::vector<const XmlNode*> services;
  root->FindAll("service", services);
  const XmlNode* chosen = nullptr;
  // WANIPConnection wins over WANPPPConnection wherever each appears. Within one kind, the first
  // service in document order with a non-empty controlURL is chosen.
  for (std::string_view kind : {kWanIp, kWanPpp}) {
    for (const XmlNode* s : services) {
      if (StartsWith(s->ChildText("serviceType"), kind) && !s->ChildText("controlURL").empty()) {
        chosen = s;
        break;
      }
    }
    if (chosen) break;
  }
  if (!chosen) return Status::Unavailable("upnp: the device has no WAN connection service");
  UpnpService service;
  service.service_type = chosen->ChildText("serviceType");
  Result<HttpUrl> control = ResolveUrl(base, chosen->ChildText("controlURL"));
  if (!control.ok()) return control.status();
  if (Status s = CheckSameHost(*control, device); !s.ok()) return s;
  service.control = *control;
  return service;
}

}  // namespace kiv::p2p
