/*
 * Converts multiaddrs between their slash-separated text form, their binary form (varint protocol
 * code followed by the value) and a vector of components, and edits them by appending or cutting
 * off trailing components. Parse and FromBytes look each protocol up in the shared protocol table
 * and run the value through ValueFromText or ValueToText, so each stored component can be rendered
 * back to text; ValueText and ToString rely on that. ToBytes writes the same layout FromBytes
 * reads.
 */
#include "p2p/libp2p/multiaddr.h"

#include <algorithm>

#include "p2p/libp2p/varint.h"

namespace kiv::p2p {
namespace {

// Only host names and peer IDs carry a varint length in the binary form; other values have a size
// fixed by their kind.
bool HasLengthPrefix(ValueKind k) {
  return k == ValueKind::kHostName || k == ValueKind::kPeerId;
}

// Zero for kNone and for the length-prefixed kinds, whose size FromBytes takes from the prefix
// instead.
size_t FixedSize(ValueKind k) {
  switch (k) {
    case ValueKind::kIp4:
      return 4;
    case ValueKind::kIp6:
      return 16;
    case ValueKind::kPort:
      return 2;
    default:
      return 0;
  }
}

}  // namespace

std::string MultiaddrComponent::ValueText() const {
  auto text = ValueToText(*protocol_, value_);
  return text.ok() ? *text : std::string();  // components are validated when built
}

Result<Multiaddr> Multiaddr::Parse(std::string_view text) {
  if (text.empty()) return Status::InvalidArgument("empty multiaddr");
  if (text[0] != '/') return Status::InvalidArgument("multiaddr must begin with /");
  std::vector<std::string> parts = Split(text.substr(1), "/");
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();  // one trailing slash
  std::vector<MultiaddrComponent> out;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& name = parts[i];
    if (name.empty()) return Status::InvalidArgument("empty protocol name in multiaddr");
    const MultiaddrProtocol* p = ProtocolByName(name);
    if (!p) return Status::InvalidArgument("unknown protocol \"" + name + "\"");
    std::string_view value_text;
    if (p->kind != ValueKind::kNone) {
      // The value is the next part, so i moves past it; a protocol name at the end with no value
      // fails.
      if (++i == parts.size()) {
        return Status::InvalidArgument("protocol " + name + " needs a value");
      }
      value_text = parts[i];
    }
    auto value = ValueFromText(*p, value_text);
    if (!value.ok()) return value.status();
    out.emplace_back(*p, std::move(value).value());
  }
  return Multiaddr(std::move(out));
}

Result<Multiaddr> Multiaddr::FromBytes(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return Status::InvalidArgument("empty multiaddr");
  std::vector<MultiaddrComponent> out;
  while (!bytes.empty()) {
    auto code = DecodeUvarint(bytes);
    if (!code.ok()) return code.status().Wrap("multiaddr protocol code");
    bytes = bytes.subspan(code->size);
    const MultiaddrProtocol* p = ProtocolByCode(code->value);
    if (!p) {
      return Status::InvalidArgument("unknown multiaddr protocol code " +
                                     std::to_string(code->value));
    }
    size_t size = FixedSize(p->kind);
    if (HasLengthPrefix(p->kind)) {
      auto len = DecodeUvarint(bytes);
      if (!len.ok()) return len.status().Wrap(std::string(p->name) + " value length");
      bytes = bytes.subspan(len->size);
      // Checked against the bytes left after the prefix, so a length larger than the input fails
      // before anything is copied.
      if (len->value > bytes.size()) {
        return Status::Corruption(std::string(p->name) + " value runs past the end");
      }
      size = len->value;
    }
    if (size > bytes.size()) {
      return Status::Corruption(std::string(p->name) + " value runs past the end");
    }
    Bytes value(bytes.begin(), bytes.begin() + size);
    bytes = bytes.subspan(size);
    // The text is discarded; the call only checks that the bytes form a valid value, such as
    // exactly 4 bytes for ip4.
    auto check = ValueToText(*p, value);
    if (!check.ok()) return check.status();
    out.emplace_back(*p, std::move(value));
  }
  return Multiaddr(std::move(out));
}

std::string Multiaddr::ToString() const {
  std::string out;
  for (const auto& c : components_) {
    out += '/';
    out += c.name();
    if (c.protocol().kind != ValueKind::kNone) {
      out += '/';
      out += c.ValueText();
    }
  }
  return out;
}

Bytes Multiaddr::ToBytes() const {
  Bytes out;
  for (const auto& c : components_) {
    AppendUvarint(out, c.code());
    if (HasLengthPrefix(c.protocol().kind)) AppendUvarint(out, c.value().size());
    out.insert(out.end(), c.value().begin(), c.value().end());
  }
  return out;
}

std::optional<std::string> Multiaddr::ValueForProtocol(uint64_t code) const {
  for (const auto& c : components_) {
    if (c.code() == code) return c.ValueText();
  }
  return std::nullopt;
}

Multiaddr Multiaddr::Encapsulate(const Multiaddr& inner) const {
  std::vector<MultiaddrComponent> out = components_;
  out.insert(out.end(), inner.components_.begin(), inner.components_.end());
  return Multiaddr(std::move(out));
}

Multiaddr Multiaddr::Decapsulate(const Multiaddr& tail) const {
  if (tail.empty() || tail.components_.size() > components_.size()) return *this;
  // Tries start positions from the last possible one down to 0, so the last occurrence wins.
  // Example: components ip4, tcp, p2p with tail tcp try starts 2 then 1, match at 1 and leave just
  // ip4.
  for (size_t start = components_.size() - tail.components_.size() + 1; start-- > 0;) {
    if (std::equal(tail.components_.begin(), tail.components_.end(), components_.begin() + start)) {
      return Multiaddr({components_.begin(), components_.begin() + start});
    }
  }
  return *this;
}

Multiaddr Multiaddr::DecapsulateCode(uint64_t code) const {
  // Scans from the end, so the last component with the code is cut off along with everything after
  // it.
  for (size_t i = components_.size(); i-- > 0;) {
    if (components_[i].code() == code) {
      return Multiaddr({components_.begin(), components_.begin() + i});
    }
  }
  return *this;
}

}  // namespace kiv::p2p
