/*
 * Builds the text keys the stores sort PINs by. Each key joins a zero-padded block key, a hash of
 * the PIN path, the Zorbit and the PIN id with "&", and the order of the parts decides whether
 * entries group by block, by path or by Zorbit. ValidHostPath splits an optional "host:" prefix
 * off a path.
 */
#include "pin/sort_keys.h"

#include <cinttypes>

#include "common/concat.h"
#include "common/log.h"
#include "common/zorbit_hash.h"

namespace kiv::pin {

std::string GetPublicKeyStr(int64_t timestamp, std::string_view chainName, int64_t height) {
  // The chain name is copied into a string because %s needs null-terminated text.
  const std::string chain(chainName);
  // Text order follows numeric order only while values are non-negative and fit in ten digits. For
  // example, timestamp 1700000000, chain "btc" and height 5 give "1700000000&btc&0000000005".
  return log::Format("%010" PRId64 "&%s&%010" PRId64, timestamp, chain.c_str(), height);
}

std::string GenPinSortKey(const PinInscription& pin, int64_t timestamp, std::string_view chainName,
                          int64_t height) {
  const std::string block = GetPublicKeyStr(timestamp, chainName, height);
  const std::string path_hash = GetZorbitByAddress(pin.Path);
  return ConcatBytesOptimized({block, "&", path_hash, "&", pin.Zorbit, "&", pin.Id}, "");
}

std::string GenPathSortKey(const PinInscription& pin, int64_t timestamp, std::string_view chainName,
                           int64_t height) {
  const std::string block = GetPublicKeyStr(timestamp, chainName, height);
  const std::string path_hash = GetZorbitByAddress(pin.Path);
  return ConcatBytesOptimized({path_hash, "&", block, "&", pin.Id}, "");
}

std::string GenAddressSortKey(const PinInscription& pin, int64_t timestamp,
                              std::string_view chainName, int64_t height) {
  const std::string block = GetPublicKeyStr(timestamp, chainName, height);
  const std::string path_hash = GetZorbitByAddress(pin.Path);
  return ConcatBytesOptimized({pin.Zorbit, "&", path_hash, "&", block, "&", pin.Id}, "");
}

HostPath ValidHostPath(std::string_view path) {
  // The path is split at the first colon only, so "h:a:b" gives host "h" and path "a:b".
  const size_t colon = path.find(':');
  if (colon == std::string_view::npos) return {false, "", std::string(path)};
  return {true, std::string(path.substr(0, colon)), std::string(path.substr(colon + 1))};
}

}  // namespace kiv::pin
