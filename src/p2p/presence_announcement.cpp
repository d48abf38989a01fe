/*
 * Decodes and checks presence messages. The schema block maps each announcement field to its JSON
 * key. DecodePresenceMessage refuses, in order, a payload over the byte limit, JSON that does not
 * decode, too many identities, and a peerId other than the author's text form. It returns the
 * parsed announcement only when every check passes.
 */
#include "p2p/presence_announcement.h"

#include <algorithm>

#include "common/log.h"
#include "common/quoted_text.h"

using kiv::json::Field;
using kiv::json::FieldSpec;

KIV_JSON_SCHEMA_FIELDS(kiv::p2p::PresenceAnnouncement) {
  using R = kiv::p2p::PresenceAnnouncement;
  // These keys are the wire names, so renaming one breaks exchange with peers that use the old
  // key.
  static constexpr FieldSpec<R> kFields[] = {
      Field<&R::SchemaVersion>("schemaVersion"),
      Field<&R::PeerID>("peerId"),
      Field<&R::SentAt>("sentAt"),
      Field<&R::TTLSec>("ttlSec"),
      Field<&R::RuntimeMode>("runtimeMode"),
      Field<&R::GlobalZorbits>("globalZorbits"),
  };
  return kFields;
}

namespace kiv::p2p {

// Example: 0 or -5 gives 1, 55 stays 55, 300 gives 120.
int64_t ClampPresenceTTL(int64_t ttl) {
  return std::clamp(ttl, kMinPresenceTTLSec, kMaxPresenceTTLSec);
}

Result<PresenceAnnouncement> DecodePresenceMessage(const PubSubMessage& msg) {
  // The size is checked before parsing, so an oversized payload costs no decode work.
  if (msg.data.size() > kMaxPresencePayloadBytes) {
    return Status::InvalidArgument(log::Format("payload of %zu bytes is over the limit of %zu",
                                               msg.data.size(), kMaxPresencePayloadBytes));
  }
  Result<PresenceAnnouncement> ann = json::Decode<PresenceAnnouncement>(msg.data);
  if (!ann.ok()) return ann.status();
  if (ann->GlobalZorbits.size() > kMaxPresenceIdentitiesPerMessage) {
    return Status::InvalidArgument(log::Format("%zu identities, over the limit of %zu",
                                               ann->GlobalZorbits.size(),
                                               kMaxPresenceIdentitiesPerMessage));
  }
  // This is the router's verified author in text form, compared exactly and case-sensitively with
  // the claimed peerId.
  const std::string author = msg.from.ToString();
  if (ann->PeerID != author) {
    // The refusal is logged: the sender's text goes in quoted and cut short, so it can neither
    // start a log line of its own nor fill the log.
    constexpr size_t kShown = 128;
    const std::string_view claimed(ann->PeerID);
    const std::string shown = QuotedText(claimed.substr(0, kShown)) +
                              (claimed.size() > kShown ? "..." : "");
    return Status::InvalidArgument(
        log::Format("peerId %s is not the author %s", shown.c_str(), author.c_str()));
  }
  return ann;
}

}  // namespace kiv::p2p
