/*
 * Builds an Address for each standard output form, keeping the raw bytes next to their text. A
 * bare key becomes hex, the two hash forms become base58check under the network's version byte,
 * and witness programs become segwit bech32 under the network's prefix.
 */
#include "chain/address.h"

#include "common/base58.h"
#include "common/bech32.h"

namespace kiv::chain {

Address PubKeyAddress(ByteView key) {
  return Address{Address::Kind::kPubKey, 0, ToBytes(key), HexEncode(key.data(), key.size())};
}

Address PubKeyHashAddress(ByteView hash160, const NetworkParams& net) {
  Bytes h = ToBytes(hash160);
  std::string text = Base58CheckEncode(net.pubkey_hash_version, h);
  return Address{Address::Kind::kPubKeyHash, 0, std::move(h), std::move(text)};
}

Address ScriptHashAddress(ByteView hash160, const NetworkParams& net) {
  Bytes h = ToBytes(hash160);
  std::string text = Base58CheckEncode(net.script_hash_version, h);
  return Address{Address::Kind::kScriptHash, 0, std::move(h), std::move(text)};
}

Address WitnessAddress(int version, ByteView program, const NetworkParams& net) {
  Bytes p = ToBytes(program);
  // On a network without a prefix, the text is empty while the kind, version and program stay set.
  std::string text = net.bech32_hrp.empty() ? "" : bech32::EncodeSegwit(net.bech32_hrp, version, p);
  return Address{Address::Kind::kWitness, version, std::move(p), std::move(text)};
}

}  // namespace kiv::chain
