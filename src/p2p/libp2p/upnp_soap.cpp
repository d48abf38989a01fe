/*
 * Builds and reads UPnP SOAP messages. SoapRequestBody writes an envelope whose action element
 * sits in the service's namespace, with one child element per argument in the order given.
 * ParseSoapAnswer turns a reply into the action's output arguments or a Status. It checks size,
 * XML parsing, any UPnPError and the HTTP status, in that order.
 */
#include "p2p/libp2p/upnp_soap.h"

#include "p2p/libp2p/upnp_xml.h"

namespace kiv::p2p {

std::string SoapRequestBody(std::string_view service_type, std::string_view action,
                            const SoapArgs& args) {
  std::string body =
      "<?xml version=\"1.0\"?>\r\n"
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>";
  // The service type and argument values go through XmlEscape; the u: prefix binds the action
  // element to the service type namespace.
  body += "<u:" + std::string(action) + " xmlns:u=\"" + XmlEscape(service_type) + "\">";
  for (const auto& [name, value] : args) {
    body += "<" + name + ">" + XmlEscape(value) + "</" + name + ">";
  }
  body += "</u:" + std::string(action) + "></s:Body></s:Envelope>\r\n";
  return body;
}

std::string SoapActionHeader(std::string_view service_type, std::string_view action) {
  return "\"" + std::string(service_type) + "#" + std::string(action) + "\"";
}

Result<std::map<std::string, std::string>> ParseSoapAnswer(std::string_view action,
                                                            unsigned http_status,
                                                            std::string_view body) {
  const std::string what = "upnp: " + std::string(action);
  if (body.size() > kMaxSoapAnswerBytes) return Status::Corruption(what + ": answer too large");
  Result<XmlNode> root = ParseXml(body);
  if (!root.ok()) {
    // When the body does not parse and the status is not 200, the HTTP status is reported instead
    // of the XML error.
    if (http_status != 200) {
      return Status::Unavailable(what + " failed with HTTP status " + std::to_string(http_status));
    }
    return root.status().Wrap(what);
  }
  std::vector<const XmlNode*> found;
  // A UPnPError is looked for before the HTTP status is checked, so its code and description are
  // reported whatever the status.
  root->FindAll("UPnPError", found);
  if (!found.empty()) {
    const std::string code = found[0]->ChildText("errorCode");
    const std::string description = found[0]->ChildText("errorDescription");
    return Status::Unavailable(what + " refused: " + code +
                               (description.empty() ? "" : " " + description));
  }
  if (http_status != 200) {
    return Status::Unavailable(what + " failed with HTTP status " + std::to_string(http_status));
  }
  found.clear();
  // The answer element must be named after the action, for example AddPortMappingResponse for
  // AddPortMapping.
  root->FindAll(std::string(action) + "Response", found);
  if (found.empty()) return Status::Corruption(what + ": the answer is for another action");
  std::map<std::string, std::string> out;
  for (const XmlNode& arg : found[0]->children) out[arg.name] = found[0]->ChildText(arg.name);
  return out;
}

}  // namespace kiv::p2p
