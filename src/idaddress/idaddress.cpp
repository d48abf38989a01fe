/*
 * Turns Bitcoin-family addresses into identity addresses. ConvertFromBitcoin tries Base58Check
 * first and falls back to bech32 only when that decoding fails, then maps the version byte, or the
 * witness version and program length, to an AddressVersion. EncodeIDAddress checks the payload
 * size for that version, regroups the bytes into 5-bit values and bech32-encodes them under "id"
 * plus the version's letter. Every failure produced here is InvalidArgument.
 */
#include "idaddress/idaddress.h"

#include <algorithm>
#include <cstring>

#include "common/base58.h"
#include "common/bech32.h"
#include "common/hash.h"
#include "common/log.h"

namespace kiv::idaddress {
namespace {

// Indexed by AddressVersion, so its six letters bound the valid versions to 0 through 5.
constexpr char kLetters[] = "qpzryt";  // by AddressVersion
constexpr size_t kChecksumLength = 6;

Status Fail(std::string text) {
  return Status::InvalidArgument(std::move(text));
}

Status CheckPayload(AddressVersion version, const Bytes& payload) {
  const int size = static_cast<int>(payload.size());
  switch (version) {
    case kPubKeyHash:
    case kScriptHash:
    case kWitnessKeyHash:
      if (size != 20)
        return Fail(
            log::Format("invalid data length for version %d: expected 20, got %d", version, size));
      return Status::OK();
    case kWitnessScriptHash:
    case kTaproot:
      if (size != 32)
        return Fail(
            log::Format("invalid data length for version %d: expected 32, got %d", version, size));
      return Status::OK();
    case kMultisig: {
      if (size < 2) return Fail("invalid multisig data: too short");
      // m and n are the first two payload bytes; example: m=2, n=3 needs exactly 3 * 33 + 2 = 101
      // bytes.
      const int m = payload[0], n = payload[1];
      if (m == 0 || n == 0 || n < m || n >= 16)
        return Fail(log::Format("invalid multisig parameters: m=%d, n=%d", m, n));
      if (size != n * 33 + 2)
        return Fail(
            log::Format("invalid multisig data length: expected %d, got %d", n * 33 + 2, size));
      return Status::OK();
    }
    default:
      return Fail(log::Format("unknown version: %d", version));
  }
}

}  // namespace

Result<std::string> EncodeIDAddress(AddressVersion version, const Bytes& payload) {
  // Checked before kLetters is indexed; version 3 yields the prefix "idr".
  if (version >= std::strlen(kLetters)) return Fail(log::Format("invalid version: %d", version));
  KIV_RETURN_IF_ERROR(CheckPayload(version, payload));
  Result<std::vector<uint8_t>> data = bech32::ConvertBits(payload, 8, 5, true);
  if (!data.ok()) return data.status();
  const std::string hrp = std::string("id") + kLetters[version];
  return bech32::Encode(hrp, *data, bech32::Variant::kBech32);
}

Result<Bytes> Base58Decode(std::string_view text) {
  Result<Bytes> b = kiv::Base58Decode(text);
  if (!b.ok()) return Fail("invalid base58 string");
  return b;
}

Result<Base58Check> Base58CheckDecode(std::string_view text) {
  Result<Bytes> raw = Base58Decode(text);
  if (!raw.ok()) return raw.status();
  if (raw->size() < 5) return Fail("decoded data too short");
  // The last four bytes are the checksum and must equal the first four bytes of the double SHA-256
  // of everything before them; the first byte of that body is the version.
  const size_t body = raw->size() - 4;
  const Hash256 check = DoubleSha256(raw->data(), body);
  if (!std::equal(check.begin(), check.begin() + 4, raw->begin() + static_cast<long>(body)))
    return Fail("checksum mismatch");
  Base58Check out;
  out.version = (*raw)[0];
  out.payload.assign(raw->begin() + 1, raw->begin() + static_cast<long>(body));
  return out;
}

Result<Bech32Address> Bech32Decode(std::string_view text) {
  const std::string s = ToLower(text);
  // The last '1' splits prefix from data because the prefix may itself contain a '1'; the data
  // part must hold at least the six checksum values.
  const size_t sep = s.rfind('1');
  if (sep == std::string::npos || sep < 1 || s.size() - sep - 1 < kChecksumLength || s.size() > 90)
    return Fail("invalid bech32 address format");
  Bech32Address out;
  out.hrp = s.substr(0, sep);
  std::vector<uint8_t> values;
  for (size_t i = sep + 1; i < s.size(); ++i) {
    const char* p = std::strchr(bech32::kCharset, s[i]);
    // strchr also matches the string's terminating NUL, so a NUL byte is turned away here instead
    // of getting an index past the alphabet.
    if (p == nullptr || s[i] == '\0') return Fail("invalid bech32 character");
    values.push_back(static_cast<uint8_t>(p - bech32::kCharset));
  }
  const std::optional<bech32::Variant> variant = bech32::ChecksumVariant(out.hrp, values);
  if (!variant) return Fail("invalid bech32 checksum");
  out.variant =
      *variant == bech32::Variant::kBech32m ? Bech32Variant::kBech32m : Bech32Variant::kBech32;
  // The checks above leave at least six values, so dropping the checksum is in range; what remains
  // may still be empty, which is tested next.
  const std::vector<uint8_t> data(values.begin(), values.end() - kChecksumLength);
  if (data.empty()) return Fail("invalid bech32 data length");
  out.witness_version = data[0];
  Result<std::vector<uint8_t>> program =
      bech32::ConvertBits(std::vector<uint8_t>(data.begin() + 1, data.end()), 5, 8, false);
  if (!program.ok()) return Fail("invalid padding");
  out.program = std::move(program).value();
  if (out.program.size() < 2 || out.program.size() > 40)
    return Fail("invalid witness program length");
  if (out.witness_version == 0 && out.variant != Bech32Variant::kBech32)
    return Fail("witness version 0 must use bech32");
  if (out.witness_version != 0 && out.variant != Bech32Variant::kBech32m)
    return Fail("witness version 1+ must use bech32m");
  return out;
}

Result<std::string> ConvertFromLegacy(uint8_t version, const Bytes& payload) {
  switch (version) {
    case 0x00:  // Bitcoin, Dogecoin (0x1e) and testnet (0x6f) key hashes
    case 0x1e:
    case 0x6f:
      return EncodeIDAddress(kPubKeyHash, payload);
    case 0x05:  // script hashes
    case 0x16:
    case 0xc4:
      return EncodeIDAddress(kScriptHash, payload);
    default:
      return Fail(log::Format("unsupported version byte: 0x%02x", version));
  }
}

Result<std::string> ConvertFromBitcoin(std::string_view address) {
  // A Base58Check address with an unsupported version byte returns that error here and is not
  // retried as bech32.
  if (Result<Base58Check> legacy = Base58CheckDecode(address); legacy.ok()) {
    return ConvertFromLegacy(legacy->version, legacy->payload);
  }
  Result<Bech32Address> segwit = Bech32Decode(address);
  if (!segwit.ok()) {
    return Fail(log::Format("unsupported address format: %s", std::string(address).c_str()));
  }
  // The prefix was lowered by Bech32Decode, so an upper-case address of either network also
  // matches.
  if (segwit->hrp != "bc" && segwit->hrp != "tb")
    return Fail(log::Format("unsupported network: %s", segwit->hrp.c_str()));
  const int size = static_cast<int>(segwit->program.size());
  // Example: a version-0 program of 32 bytes becomes a kWitnessScriptHash identity with the prefix
  // "idr".
  switch (segwit->witness_version) {
    case 0:
      if (size == 20) return EncodeIDAddress(kWitnessKeyHash, segwit->program);
      if (size == 32) return EncodeIDAddress(kWitnessScriptHash, segwit->program);
      return Fail(log::Format("invalid witness v0 program length: %d", size));
    case 1:
      if (size == 32) return EncodeIDAddress(kTaproot, segwit->program);
      return Fail(log::Format("invalid taproot program length: %d", size));
    default:
      return Fail(log::Format("unsupported witness version: %d", segwit->witness_version));
  }
}

}  // namespace kiv::idaddress
