// libFuzzer target: arbitrary bytes as one pubsub RPC frame. Beyond not crashing: whatever
// decodes encodes again into a frame that decodes to the same messages, and checking a
// message's signature only ever accepts or refuses it.
#include <cstdint>
#include <cstdlib>

#include "p2p/libp2p/gossip_rpc.h"
#include "p2p/libp2p/gossip_sign.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kiv::p2p;
  auto rpc = DecodeRpc(std::span<const uint8_t>(data, size));
  if (!rpc.ok()) return 0;
  for (const GossipMessage& m : rpc->publish) (void)VerifyGossipMessage(m);
  auto again = DecodeRpc(EncodeRpc(*rpc));
  Check(again.ok());
  Check(again->publish.size() == rpc->publish.size());
  Check(again->subscriptions.size() == rpc->subscriptions.size());
  for (size_t i = 0; i < rpc->publish.size(); ++i) {
    Check(again->publish[i].raw == rpc->publish[i].raw);
    Check(again->publish[i].data == rpc->publish[i].data);
  }
  return 0;
}
