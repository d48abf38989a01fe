/*
 * Converts Ed25519 keys to and from the protobuf key message, where field 1 holds the key type and
 * field 2 the key bytes. The marshal functions write the Ed25519 type and the raw bytes. The
 * unmarshal functions use KeyData to find both fields and reject other types, then check lengths
 * and build the key. A private key is stored as its seed followed by its public key. Unmarshalling
 * rebuilds the key from the seed and requires every trailing block to equal the derived public
 * key.
 */
#include "p2p/libp2p/key_codec.h"

#include <algorithm>
#include <optional>
#include <string>

#include "p2p/libp2p/protobuf_wire.h"

namespace kiv::p2p {
namespace {

constexpr uint32_t kTypeField = 1;
constexpr uint32_t kDataField = 2;

Bytes MarshalKey(std::span<const uint8_t> data) {
  Bytes out;
  pb::AppendVarintField(out, kTypeField, static_cast<uint64_t>(KeyType::kEd25519));
  pb::AppendBytesField(out, kDataField, data);
  return out;
}

// The key bytes of an Ed25519 key message; `what` names the message in errors.
Result<std::span<const uint8_t>> KeyData(std::span<const uint8_t> message, const char* what) {
  pb::Reader reader(message);
  std::optional<uint64_t> type;
  std::optional<std::span<const uint8_t>> data;
  while (!reader.done()) {
    auto f = reader.Next();
    if (!f.ok()) return f.status().Wrap(std::string("bad ") + what);
    // A repeated field keeps its last occurrence; fields with other numbers or wire types are
    // ignored.
    if (f->number == kTypeField && f->type == pb::WireType::kVarint) type = f->varint;
    if (f->number == kDataField && f->type == pb::WireType::kBytes) data = f->bytes;
  }
  // Absent fields count as corruption, while a well-formed message of another key type is
  // InvalidArgument, so callers can tell malformed input from unsupported input.
  if (!type || !data) return Status::Corruption(std::string(what) + ": missing type or data");
  if (*type != static_cast<uint64_t>(KeyType::kEd25519)) {
    return Status::InvalidArgument(std::string(what) + ": unsupported key type " +
                                   std::to_string(*type));
  }
  return *data;
}

}  // namespace

Bytes MarshalPublicKey(const Ed25519PublicKey& key) {
  return MarshalKey(key.bytes());
}

Result<Ed25519PublicKey> UnmarshalPublicKey(std::span<const uint8_t> data) {
  auto raw = KeyData(data, "public key");
  if (!raw.ok()) return raw.status();
  if (raw->size() != kEd25519KeySize) {
    return Status::Corruption("public key: ed25519 key must be 32 bytes");
  }
  return Ed25519PublicKey::FromBytes(*raw);
}

Bytes MarshalPrivateKey(const Ed25519PrivateKey& key) {
  Bytes data(key.seed().begin(), key.seed().end());
  data.insert(data.end(), key.public_key().bytes().begin(), key.public_key().bytes().end());
  return MarshalKey(data);
}

Result<Ed25519PrivateKey> UnmarshalPrivateKey(std::span<const uint8_t> data) {
  auto raw = KeyData(data, "private key");
  if (!raw.ok()) return raw.status();
  const size_t n = raw->size();
  // Accepts the seed with one copy of the public key (2 × kEd25519KeySize) or with two copies (3
  // ×); any other length fails.
  if (n != 2 * kEd25519KeySize && n != 3 * kEd25519KeySize) {
    return Status::Corruption("private key: ed25519 key must be 64 bytes");
  }
  auto key = Ed25519PrivateKey::FromSeed(raw->first(kEd25519KeySize));
  if (!key.ok()) return key.status();
  const auto& pub = key->public_key().bytes();
  // For a 3 × input, the blocks at kEd25519KeySize and 2 × kEd25519KeySize are each compared with
  // the public key derived from the seed.
  for (size_t off = kEd25519KeySize; off < n; off += kEd25519KeySize) {
    if (!std::equal(pub.begin(), pub.end(), raw->begin() + off)) {
      return Status::Corruption("private key: public half does not match the private half");
    }
  }
  return key;
}

}  // namespace kiv::p2p
