// The small XML documents of UPnP gateways (device descriptions, SOAP answers) as a tree of
// elements named by their local names, namespace prefixes dropped: the gateways disagree on
// prefixes, never on local names. Only bounded input is parsed, and nesting is bounded too.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace kiv::p2p {

struct XmlNode {
  std::string name;  // local name
  std::string text;  // character data directly inside, untrimmed
  std::vector<XmlNode> children;

  // The first child named `name`, or null.
  const XmlNode* Child(std::string_view name) const;
  // The child's text, trimmed; empty without such a child.
  std::string ChildText(std::string_view name) const;
  // Every element below this one named `name`, in document order.
  void FindAll(std::string_view name, std::vector<const XmlNode*>& out) const;
};

inline constexpr size_t kMaxXmlDepth = 32;

// The document's root element.
Result<XmlNode> ParseXml(std::string_view text);

// `text` with the five XML special characters escaped, for element content.
std::string XmlEscape(std::string_view text);

}  // namespace kiv::p2p
