/*
 * Turns a UPnP XML document into an XmlNode tree with expat. Builder holds the tree, the stack of
 * open elements and the first error, and the three callbacks reach it through expat's user data.
 * ParseXml wires the callbacks, runs one XML_Parse over the whole text and moves the root out. The
 * XmlNode lookups then walk the finished tree by local name.
 */
#include "p2p/libp2p/upnp_xml.h"

#include <expat.h>

#include <memory>

#include "common/strings.h"

namespace kiv::p2p {
namespace {

// Expat reaches this through user data; open holds the elements from the root down to the one
// being filled.
struct Builder {
  XML_Parser parser = nullptr;
  XmlNode root;
  bool has_root = false;
  std::vector<XmlNode*> open;
  std::string error;

  // Only the first reason is kept. Stopping the parser makes XML_Parse report an error, which
  // ParseXml turns into this message.
  void Fail(std::string why) {
    if (error.empty()) error = std::move(why);
    XML_StopParser(parser, XML_FALSE);
  }
};

// Strips any prefix: "s:Envelope" becomes "Envelope", and a name without a colon stays as it is.
std::string LocalName(const XML_Char* name) {
  std::string_view n(name);
  const size_t colon = n.rfind(':');
  return std::string(colon == std::string_view::npos ? n : n.substr(colon + 1));
}

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char**) {
  auto* b = static_cast<Builder*>(data);
  // With 32 elements already open, a 33rd fails the whole parse.
  if (b->open.size() >= kMaxXmlDepth) return b->Fail("xml: nested too deeply");
  XmlNode* node;
  if (b->open.empty()) {
    // The root has closed already, so this would be a second top-level element.
    if (b->has_root) return b->Fail("xml: more than one root element");
    b->has_root = true;
    node = &b->root;
  } else {
    // Only the innermost open element grows, so the pointers to its ancestors stay valid.
    node = &b->open.back()->children.emplace_back();
  }
  node->name = LocalName(name);
  b->open.push_back(node);
}

void XMLCALL OnEnd(void* data, const XML_Char*) {
  auto* b = static_cast<Builder*>(data);
  if (!b->open.empty()) b->open.pop_back();
}

// Expat may deliver one run of text in several pieces. Text on both sides of a child element is
// joined into the parent's text.
void XMLCALL OnText(void* data, const XML_Char* s, int len) {
  auto* b = static_cast<Builder*>(data);
  if (!b->open.empty()) b->open.back()->text.append(s, static_cast<size_t>(len));
}

}  // namespace

// A linear scan that returns the first match in document order.
const XmlNode* XmlNode::Child(std::string_view want) const {
  for (const XmlNode& c : children) {
    if (c.name == want) return &c;
  }
  return nullptr;
}

std::string XmlNode::ChildText(std::string_view want) const {
  const XmlNode* c = Child(want);
  return c ? std::string(TrimSpace(c->text)) : std::string();
}

// Depth-first, with each child put in before its own descendants; this node itself is never added.
void XmlNode::FindAll(std::string_view want, std::vector<const XmlNode*>& out) const {
  for (const XmlNode& c : children) {
    if (c.name == want) out.push_back(&c);
    c.FindAll(want, out);
  }
}

Result<XmlNode> ParseXml(std::string_view text) {
  std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate(nullptr),
                                                                  XML_ParserFree);
  if (!parser) return Status::Error("xml: no parser");
  Builder b;
  b.parser = parser.get();
  XML_SetUserData(parser.get(), &b);
  XML_SetElementHandler(parser.get(), OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser.get(), OnText);
  // XML_Parse takes an int length, so larger input is refused before the cast.
  if (text.size() > static_cast<size_t>(INT32_MAX)) return Status::InvalidArgument("xml: too large");
  if (XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE) ==
      XML_STATUS_ERROR) {
    // A callback's own reason takes priority over expat's generic error text.
    if (!b.error.empty()) return Status::Corruption(b.error);
    return Status::Corruption(std::string("xml: ") +
                              XML_ErrorString(XML_GetErrorCode(parser.get())));
  }
  if (!b.has_root) return Status::Corruption("xml: no root element");
  return std::move(b.root);
}

// Every character is escaped, both quote kinds included, so the result also fits inside attribute
// values.
std::string XmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace kiv::p2p
