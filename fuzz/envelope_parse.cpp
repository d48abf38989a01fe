// libFuzzer target: arbitrary script bytes through the PIN envelope parsers. Beyond not
// crashing: the single-envelope scan agrees with the collecting one, and every node is
// consistent with itself.
#include <cstdint>
#include <cstdlib>

#include "adapter/envelope.h"

namespace {

using namespace kiv::adapter;

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckNode(const kiv::pin::PersonalInformationNode& n) {
  Check(n.ContentLength == kiv::pin::BytesOf(n.ContentBody).size());
  if (n.Operation == "init") Check(n.Path == "/" && !n.ContentBody.has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte picks the marker: the usual one, or the empty protocol id, which takes
  // every element without data (OP_0, OP_1...) for a marker.
  static const EnvelopeMarker kZorbit("7a6f72626974");
  static const EnvelopeMarker kEmpty("");
  if (size == 0) return 0;
  const EnvelopeMarker& marker = (data[0] & 1) ? kEmpty : kZorbit;
  const ByteView script(data + 1, size - 1);

  std::optional<kiv::pin::PersonalInformationNode> last = ParsePin(script, marker);
  std::vector<kiv::pin::PersonalInformationNode> all = ParsePins(script, marker);
  for (const auto& n : all) CheckNode(n);
  if (last) {
    CheckNode(*last);
    Check(!all.empty() && all.back() == *last);
  }
  if (auto op_return = ParseOpReturnPin(script, marker)) CheckNode(*op_return);
  return 0;
}
