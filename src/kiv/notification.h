// Notifications of social PINs (follow, like, comment, quote, donate) for the owner of what
// they point at, kept to the newest sources per recipient.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kiv/notification_cleanup.h"
#include "kiv/runtime.h"
#include "pin/records.h"
#include "store/database.h"

namespace kiv::indexer {

// What a notification is about and whom it reaches.
struct NotifcationTarget {
  std::string Id;       // the target record's id (a follow: the source PIN's own)
  std::string Address;  // the recipient; empty for a donation to a PIN this node lacks
  std::string Host;
};

class Notifier {
 public:
  explicit Notifier(store::Database& db) : db_(db), cleaner_(db) {}

  // Writes the notifications of one PIN when the "quenda_notifcation" module is on and its
  // host is not blacklisted, and marks each recipient for clean-up.
  void handNotifcation(const pin::PinInscription& pin);
  // The records the PIN points at; none for other paths or content that is no JSON object.
  std::vector<NotifcationTarget> getNotifcationToAddress(const pin::PinInscription& pin) const;

  NotifcationCleaner& cleaner() { return cleaner_; }

 private:
  store::Database& db_;
  NotifcationCleaner cleaner_;
};

// Registers the notifications of the runtime's stores as the block loop's (and the mempool's)
// handNotifcation step.
void InstallNotifcations(Runtime& runtime);

}  // namespace kiv::indexer
