#include "chain/pubkey.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>

namespace kiv::chain {

bool HasPublicKeySize(ByteView key) {
  if (key.empty()) return false;
  switch (key[0]) {
    case 0x02:
    case 0x03:
      return key.size() == 33;
    case 0x04:
    case 0x06:
    case 0x07:
      return key.size() == 65;
    default:
      return false;
  }
}

bool IsValidPublicKey(ByteView key) {
  if (!HasPublicKeySize(key)) return false;
  // The group is read-only after creation, so one instance serves every thread.
  static const EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_secp256k1);
  if (group == nullptr) return false;
  EC_POINT* point = EC_POINT_new(group);
  if (point == nullptr) return false;
  // A rejected point leaves entries in OpenSSL's per-thread error queue; drop them here so
  // they do not surface in an unrelated caller's error report.
  ERR_set_mark();
  // oct2point checks that the point lies on the curve and, for hybrid keys, the parity byte.
  bool ok = EC_POINT_oct2point(group, point, key.data(), key.size(), nullptr) == 1;
  ERR_pop_to_mark();
  EC_POINT_free(point);
  return ok;
}

}  // namespace kiv::chain
