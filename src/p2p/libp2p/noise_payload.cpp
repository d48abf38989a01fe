/*
 * Builds and parses the protobuf handshake payload with the field numbers below, and builds the
 * byte string the identity key signs. Decoding walks fields in order, skips any that are not
 * length-delimited or not known, and descends only into the extensions field, for stream muxer
 * names.
 */
#include "p2p/libp2p/noise_payload.h"

#include <algorithm>

#include "p2p/libp2p/protobuf_wire.h"

namespace kiv::p2p {
namespace {

constexpr uint32_t kIdentityKeyField = 1;
constexpr uint32_t kIdentitySigField = 2;
constexpr uint32_t kExtensionsField = 4;
constexpr uint32_t kStreamMuxersField = 2;  // inside NoiseExtensions

}  // namespace

Bytes NoiseSignedData(std::span<const uint8_t, 32> static_public_key) {
  // 24 prefix bytes plus the 32-byte key: 56 bytes in all.
  Bytes data(kNoiseStaticKeyPrefix.size() + static_public_key.size());
  auto end = std::copy(kNoiseStaticKeyPrefix.begin(), kNoiseStaticKeyPrefix.end(), data.begin());
  std::copy(static_public_key.begin(), static_public_key.end(), end);
  return data;
}

Bytes EncodeNoisePayload(const NoiseHandshakePayload& payload) {
  Bytes out;
  pb::AppendBytesField(out, kIdentityKeyField, payload.identity_key);
  pb::AppendBytesField(out, kIdentitySigField, payload.identity_sig);
  // No muxers means no extensions field at all, not an empty one.
  if (!payload.stream_muxers.empty()) {
    Bytes ext;
    for (const auto& m : payload.stream_muxers) pb::AppendStringField(ext, kStreamMuxersField, m);
    pb::AppendBytesField(out, kExtensionsField, ext);
  }
  return out;
}

Result<NoiseHandshakePayload> DecodeNoisePayload(std::span<const uint8_t> data) {
  NoiseHandshakePayload p;
  pb::Reader reader(data);
  while (!reader.done()) {
    auto f = reader.Next();
    if (!f.ok()) return f.status().Wrap("noise handshake payload");
    if (f->type != pb::WireType::kBytes) continue;
    if (f->number == kIdentityKeyField) {
      // A repeated identity field replaces the earlier value, so the last one wins.
      p.identity_key.assign(f->bytes.begin(), f->bytes.end());
    } else if (f->number == kIdentitySigField) {
      p.identity_sig.assign(f->bytes.begin(), f->bytes.end());
    } else if (f->number == kExtensionsField) {
      pb::Reader ext(f->bytes);
      while (!ext.done()) {
        auto e = ext.Next();
        if (!e.ok()) return e.status().Wrap("noise handshake extensions");
        if (e->number == kStreamMuxersField && e->type == pb::WireType::kBytes) {
          // Each stream_muxers entry is appended in wire order; other extension fields, the
          // certificate hashes among them, are ignored.
          p.stream_muxers.emplace_back(e->bytes.begin(), e->bytes.end());
        }
      }
    }
  }
  return p;
}

}  // namespace kiv::p2p
