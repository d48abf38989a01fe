/*
 * Turns a PIN into notification records for whoever it addresses. getNotifcationToAddress maps
 * /follow to the followed profile's address. It maps four protocol paths to a body key naming a
 * target PIN, then looks that PIN up. handNotifcation runs only with the quenda_notifcation module
 * and for hosts not blacklisted. It stores one record per target under the target's address and
 * the current millisecond time, and marks that address with cleaner_. InstallNotifcations
 * registers a shared Notifier as the runtime hook.
 */
#include "kiv/notification.h"

#include <rapidjson/document.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>

#include "common/config.h"
#include "common/json_codec.h"

namespace kiv::indexer {
namespace {

// A key's value as text: text as it is, whole numbers in decimal, booleans "1"/"0", other
// numbers rounded to a whole number. nullopt when the key is absent or holds anything else.
std::optional<std::string> TextOf(const rapidjson::Value& object, const char* key) {
  auto it = object.FindMember(key);
  if (it == object.MemberEnd()) return std::nullopt;
  const rapidjson::Value& v = it->value;
  if (v.IsString()) return std::string(v.GetString(), v.GetStringLength());
  if (v.IsBool()) return std::string(v.GetBool() ? "1" : "0");
  // Int64 is tried before Uint64, so only values above INT64_MAX go the unsigned way. llround
  // rounds halves away from zero: 2.5 gives "3".
  if (v.IsInt64()) return std::to_string(v.GetInt64());
  if (v.IsUint64()) return std::to_string(v.GetUint64());
  if (v.IsNumber()) return std::to_string(static_cast<long long>(std::llround(v.GetDouble())));
  return std::nullopt;
}

std::string_view BodyText(const pin::PinInscription& pin) {
  const Bytes& body = pin::BytesOf(pin.ContentBody);
  // The view points into the PIN's body, so it holds only while the PIN lives unchanged.
  return {reinterpret_cast<const char*>(body.data()), body.size()};
}

int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::vector<NotifcationTarget> Notifier::getNotifcationToAddress(
    const pin::PinInscription& pin) const {
  const std::string& path = pin.Path;
  if (path == "/follow") {
    // The whole body of a follow PIN is the profile's key. A missing profile or an empty address
    // yields no target.
    auto profile = db_.GetZorbitInfo(BodyText(pin));
    if (!profile.ok() || profile->Address.empty()) return {};
    return {{pin.Id, profile->Address, ""}};
  }
  const char* key = path == "/protocols/paylike"        ? "likeTo"
                    : path == "/protocols/paycomment"   ? "commentTo"
                    : path == "/protocols/simplebuzz"   ? "quotePin"
                    : path == "/protocols/simpledonate" ? "toPin"
                                                        : nullptr;
  // Any other path notifies no one.
  if (key == nullptr) return {};
  rapidjson::Document doc;
  const std::string_view body = BodyText(pin);
  doc.Parse(body.data(), body.size());
  if (doc.HasParseError() || !doc.IsObject()) return {};
  std::optional<std::string> target_id = TextOf(doc, key);
  if (!target_id || target_id->empty()) return {};
  if (path == "/protocols/paylike") {
    std::optional<std::string> is_like = TextOf(doc, "isLike");
    // An absent isLike, false, or any value other than "1" notifies no one; true reaches here as
    // "1".
    if (!is_like || *is_like != "1") return {};
  }
  // The mempool store keeps ids without records, so a PIN missing from the shards is missing.
  pin::PinInscription target;
  const bool found = db_.GetPinInscriptionByKey(*target_id, target).ok() && !target.Id.empty();
  if (!found) {
    if (path != "/protocols/simpledonate") return {};
    // A donation to a PIN not stored still yields one target with empty id, address and host, so a
    // record is stored under the empty address.
    return {{"", "", ""}};
  }
  return {{target.Id, target.Address, target.Host}};
}

void Notifier::handNotifcation(const pin::PinInscription& pin) {
  if (!Config().HasModule("quenda_notifcation")) return;
  if (BlacklistedNotificationHosts().count(pin.Host) > 0) return;
  for (const NotifcationTarget& target : getNotifcationToAddress(pin)) {
    // The time is read per target. It is both the record's id and key, and, divided by 1000, its
    // time: 12345 gives 12.
    const int64_t millis = NowMillis();
    pin::NotifcationData n;
    n.NotifcationId = millis;
    n.NotifcationType = pin.Path;
    n.FromPinId = pin.Id;
    n.FromAddress = pin.Address;
    n.FromPinHost = pin.Host;
    n.FromPinChain = pin.ChainName;
    n.NotifcationPin = target.Id;
    n.NotifcationTime = millis / 1000;
    n.NotifcationHost = target.Host;
    (void)db_.SetNotifcationV2(target.Address, millis, pin.Id, json::Encode(n));
    cleaner_.Mark(target.Address);
  }
}

void InstallNotifcations(Runtime& runtime) {
  store::Database* db = runtime.db();
  // Without a database no hook is set, and handleMempoolPin then sends no notifications.
  if (db == nullptr) return;
  // Captured by value in the hook, the notifier lives as long as the hook does.
  auto notifier = std::make_shared<Notifier>(*db);
  runtime.hooks().handNotifcation = [notifier](const pin::PinInscription& p) {
    notifier->handNotifcation(p);
  };
}

}  // namespace kiv::indexer
