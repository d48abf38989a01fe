// Multiaddresses: self-describing network addresses such as /ip4/1.2.3.4/tcp/4001/p2p/12D3KooW...
// kept as a list of components, with the text and binary forms of the multiaddr format.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "common/strings.h"
#include "p2p/libp2p/multiaddr_protocols.h"

namespace kiv::p2p {

class MultiaddrComponent {
 public:
  MultiaddrComponent(const MultiaddrProtocol& protocol, Bytes value)
      : protocol_(&protocol), value_(std::move(value)) {}

  const MultiaddrProtocol& protocol() const { return *protocol_; }
  uint64_t code() const { return protocol_->code; }
  std::string_view name() const { return protocol_->name; }
  const Bytes& value() const { return value_; }
  std::string ValueText() const;  // as it appears in the text form ("" for no value)

  bool operator==(const MultiaddrComponent& o) const {
    return protocol_->code == o.protocol_->code && value_ == o.value_;
  }

 private:
  const MultiaddrProtocol* protocol_;
  Bytes value_;
};

class Multiaddr {
 public:
  Multiaddr() = default;  // the empty address, what decapsulating everything leaves
  static Result<Multiaddr> Parse(std::string_view text);
  static Result<Multiaddr> FromBytes(std::span<const uint8_t> bytes);

  std::string ToString() const;
  Bytes ToBytes() const;

  bool empty() const { return components_.empty(); }
  const std::vector<MultiaddrComponent>& components() const { return components_; }
  // The value text of the first component of the protocol, if any.
  std::optional<std::string> ValueForProtocol(uint64_t code) const;

  // This address followed by `inner`.
  Multiaddr Encapsulate(const Multiaddr& inner) const;
  // Everything before the last occurrence of `tail`; the address unchanged when it does not
  // occur.
  Multiaddr Decapsulate(const Multiaddr& tail) const;
  // Everything before the last component of the protocol; unchanged when there is none.
  Multiaddr DecapsulateCode(uint64_t code) const;

  bool operator==(const Multiaddr&) const = default;

 private:
  explicit Multiaddr(std::vector<MultiaddrComponent> c) : components_(std::move(c)) {}
  std::vector<MultiaddrComponent> components_;
};

}  // namespace kiv::p2p
