/*
 * Builds, parses and prints peer IDs, each stored as raw multihash bytes. FromPublicKey puts a
 * short serialised key inline as an identity multihash and hashes a longer one with SHA-256.
 * FromBytes, Parse and ExtractPublicKey all pass their input through SplitMultihash, so every
 * stored ID has a supported hash code and a digest whose length matches its header. Text comes in
 * either as legacy base58btc or as a CIDv1 in multibase, and goes out in either form.
 */
#include "p2p/libp2p/peer_id.h"

#include "common/base58.h"
#include "common/hash.h"
#include "p2p/libp2p/key_codec.h"
#include "p2p/libp2p/multibase.h"
#include "p2p/libp2p/varint.h"

namespace kiv::p2p {
namespace {

constexpr uint64_t kIdentityHash = 0x00;
constexpr uint64_t kSha256Hash = 0x12;
constexpr uint64_t kCidVersion1 = 1;
constexpr uint64_t kLibp2pKeyCodec = 0x72;
// Longer keys are hashed; an identity digest larger than this is not a key anyone produces.
constexpr size_t kMaxIdentityDigest = 42;
// Equal to kMaxIdentityDigest, so an identity ID built by FromPublicKey always passes
// SplitMultihash when it is read back.
constexpr size_t kMaxInlineKey = 42;

struct Multihash {
  uint64_t code;
  std::span<const uint8_t> digest;
};

// Reads the hash code varint and the length varint, then requires the length to equal exactly what
// remains, so trailing bytes are rejected as well. For example, kSha256Hash, length 32 and then 32
// bytes yields a view of those 32 bytes.
Result<Multihash> SplitMultihash(std::span<const uint8_t> in) {
  auto code = DecodeUvarint(in);
  if (!code.ok()) return code.status().Wrap("multihash code");
  in = in.subspan(code->size);
  auto len = DecodeUvarint(in);
  if (!len.ok()) return len.status().Wrap("multihash length");
  in = in.subspan(len->size);
  if (len->value != in.size()) return Status::InvalidArgument("multihash length mismatch");
  if (code->value == kIdentityHash) {
    if (in.size() > kMaxIdentityDigest) {
      return Status::InvalidArgument("identity multihash too long");
    }
  } else if (code->value == kSha256Hash) {
    if (in.size() != 32) return Status::InvalidArgument("sha2-256 multihash must be 32 bytes");
  } else {
    return Status::InvalidArgument("unsupported multihash code " + std::to_string(code->value));
  }
  return Multihash{code->value, in};
}

}  // namespace

PeerId PeerId::FromPublicKey(const Ed25519PublicKey& key) {
  const Bytes serialised = MarshalPublicKey(key);
  PeerId id;
  if (serialised.size() <= kMaxInlineKey) {
    AppendUvarint(id.multihash_, kIdentityHash);
    AppendUvarint(id.multihash_, serialised.size());
    id.multihash_.insert(id.multihash_.end(), serialised.begin(), serialised.end());
  } else {
    const Hash256 digest = Sha256(serialised);
    AppendUvarint(id.multihash_, kSha256Hash);
    AppendUvarint(id.multihash_, digest.size());
    id.multihash_.insert(id.multihash_.end(), digest.begin(), digest.end());
  }
  return id;
}

Result<PeerId> PeerId::FromBytes(std::span<const uint8_t> multihash) {
  auto split = SplitMultihash(multihash);
  if (!split.ok()) return split.status().Wrap("invalid peer ID");
  PeerId id;
  // The whole multihash is stored, not just the digest; the split is used only to validate it.
  id.multihash_.assign(multihash.begin(), multihash.end());
  return id;
}

Result<PeerId> PeerId::Parse(std::string_view text) {
  const std::string quoted = "invalid peer ID \"" + std::string(text) + "\"";
  // Text with one of these prefixes is read as a bare base58btc multihash; anything else is read
  // as multibase CID text.
  if (text.starts_with("1") || text.starts_with("Qm")) {
    auto raw = Base58Decode(text);
    if (!raw.ok()) return raw.status().Wrap(quoted);
    auto id = FromBytes(*raw);
    if (!id.ok()) return Status::InvalidArgument(quoted);
    return id;
  }
  auto raw = MultibaseDecode(text);
  if (!raw.ok()) return raw.status().Wrap(quoted);
  std::span<const uint8_t> rest(*raw);
  auto version = DecodeUvarint(rest);
  // A CID here is a version varint, then a codec varint, then the multihash; each part is checked
  // in turn before FromBytes validates the rest.
  if (!version.ok() || version->value != kCidVersion1) {
    return Status::InvalidArgument(quoted + ": not a CIDv1");
  }
  rest = rest.subspan(version->size);
  auto codec = DecodeUvarint(rest);
  if (!codec.ok() || codec->value != kLibp2pKeyCodec) {
    return Status::InvalidArgument(quoted + ": CID codec is not libp2p-key");
  }
  auto id = FromBytes(rest.subspan(codec->size));
  if (!id.ok()) return id.status().Wrap(quoted);
  return id;
}

std::string PeerId::ToString() const {
  return Base58Encode(multihash_);
}

std::string PeerId::ToCidString() const {
  Bytes cid;
  AppendUvarint(cid, kCidVersion1);
  AppendUvarint(cid, kLibp2pKeyCodec);
  cid.insert(cid.end(), multihash_.begin(), multihash_.end());
  return MultibaseBase32Encode(cid);
}

std::optional<Ed25519PublicKey> PeerId::ExtractPublicKey() const {
  auto split = SplitMultihash(multihash_);
  // Only an identity multihash carries the key. A SHA-256 ID yields nothing, and so does an inline
  // key that UnmarshalPublicKey rejects.
  if (!split.ok() || split->code != kIdentityHash) return std::nullopt;
  auto key = UnmarshalPublicKey(split->digest);
  if (!key.ok()) return std::nullopt;
  return *key;
}

}  // namespace kiv::p2p
