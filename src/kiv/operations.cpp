/*
 * Applies modify and revoke PINs to the stored PINs they name, and folds /info/ PINs into
 * per-address profiles. handlePathAndOperation splits a list by Operation and hands each part on.
 * Both handlers take the target id from the PIN's path and resolve it with findModifyTargetPin,
 * which follows OriginalId links. zorbitInfoParse gathers one profile per owner address in the
 * caller's map, and handleZorbitInfo rekeys that map by zorbit and writes it in one batch.
 */
#include "kiv/operations.h"

#include <algorithm>
#include <set>

#include "common/strings.h"
#include "common/zorbit_hash.h"
#include "idaddress/global_zorbit.h"

namespace kiv::indexer {
namespace {

// Every "@" is removed and nothing else changes: "@abc" gives "abc".
std::string TargetId(const std::string& path) { return ReplaceAll(path, "@", ""); }

bool Contains(const pin::OptionalTextList& list, const std::string& id) {
  return list && std::find(list->begin(), list->end(), id) != list->end();
}

void Append(pin::OptionalTextList& list, const std::string& id) {
  if (!list) list.emplace();
  list->push_back(id);
}

std::string BodyText(const pin::PinInscription& p) {
  const Bytes& b = pin::BytesOf(p.ContentBody);
  return std::string(b.begin(), b.end());
}

}  // namespace

void handlePathAndOperation(store::Database& db, const store::PinList& pins) {
  store::PinList modifies, revokes;
  for (const auto& p : pins) {
    if (!p) continue;
    // The shared PINs are changed in place, so the filled zorbit is also seen by the caller and
    // the later steps.
    if (p->Zorbit.empty()) p->Zorbit = GetZorbitByAddress(p->Address);
    if (p->Operation == "modify") modifies.push_back(p);
    else if (p->Operation == "revoke") revokes.push_back(p);
  }
  handleModifyPin(db, modifies);
  handleRevokePin(db, revokes);
}

std::optional<pin::PinInscription> findModifyTargetPin(const store::Database& db,
                                                       const std::string& id,
                                                       const std::string& operation) {
  // Each step follows a stored OriginalId; an id seen twice means the stored records point
  // at each other, and the walk would never end.
  std::set<std::string> seen;
  std::string next = id;
  // The walk stops on an empty id or an id already visited.
  while (!next.empty() && seen.insert(next).second) {
    pin::PinInscription p;
    if (!db.GetPinInscriptionByKey(next, p).ok() || p.Id.empty()) return std::nullopt;
    // The first record of another kind is the target. For a modify M2 naming modify M1, which
    // names P, the walk goes M2's id, M1, P and returns P.
    if (p.Operation != operation) return p;
    next = p.OriginalId;
  }
  return std::nullopt;
}

void handleModifyPin(store::Database& db, const store::PinList& modifies) {
  if (modifies.empty()) return;
  std::map<std::string, store::PinPtr> batch;
  for (const auto& q : modifies) {
    q->OriginalPath = q->Path;
    q->OriginalId = TargetId(q->Path);
    if (q->OriginalId.empty()) continue;

    store::PinPtr target;
    // A target already changed earlier in this list is taken from the batch, so a second modify
    // builds on the first.
    if (auto it = batch.find(q->OriginalId); it != batch.end()) {
      target = it->second;
    } else if (auto found = findModifyTargetPin(db, q->OriginalId, "modify")) {
      target = std::make_shared<pin::PinInscription>(std::move(*found));
    } else {
      continue;
    }

    // The pre-modification body and summary are saved only while still empty, so later modifies
    // keep the very first content.
    if (pin::BytesOf(target->OriginalContentBody).empty())
      target->OriginalContentBody = target->ContentBody;
    if (target->OriginalContentSummary.empty())
      target->OriginalContentSummary = target->ContentSummary;
    target->ContentBody = q->ContentBody;
    target->ContentLength = q->ContentLength;
    target->ContentSummary = q->ContentSummary;
    target->ContentType = q->ContentType;
    target->ContentTypeDetect = q->ContentTypeDetect;
    target->Status = pin::kPinStatusModified;

    // History holds the target first, then each modify once. After M1 and M2 on P it is [P, M1,
    // M2], and each modify PIN gets a copy.
    if (!Contains(target->ModifyHistory, target->Id)) Append(target->ModifyHistory, target->Id);
    if (!Contains(target->ModifyHistory, q->Id)) Append(target->ModifyHistory, q->Id);
    q->ModifyHistory = target->ModifyHistory;

    // Keyed by id, so a PIN touched several times is written once, in its final state.
    batch[q->Id] = q;
    batch[target->Id] = target;
  }
  store::PinList writes;
  for (auto& [id, p] : batch) writes.push_back(p);
  if (!writes.empty()) (void)db.BatchInsertPins(writes);
}

void handleRevokePin(store::Database& db, const store::PinList& revokes) {
  if (revokes.empty()) return;
  std::vector<pin::PinInscription> writes;
  for (const auto& r : revokes) {
    r->OriginalPath = r->Path;
    r->OriginalId = TargetId(r->Path);
    if (r->OriginalId.empty()) continue;
    // The same walk runs with "revoke", so a revoke naming a revoke reaches the first non-revoke
    // record; only that target is written.
    if (auto target = findModifyTargetPin(db, r->OriginalId, "revoke")) {
      target->Status = pin::kPinStatusRevoked;
      writes.push_back(std::move(*target));
    }
  }
  if (!writes.empty()) (void)db.BatchInsertPins(writes);
}

void zorbitInfoParse(const store::Database& db, const pin::PinInscription& p,
                     const std::string& path_override, std::map<std::string, pin::ZorbitInfo>& batch) {
  const std::string& path = path_override.empty() ? p.Path : path_override;
  // Paths outside /info/ leave the batch unchanged.
  if (path.size() < 6 || !path.starts_with("/info/")) return;

  pin::ZorbitInfo info;
  // The batch is keyed by owner address, so a second /info/ PIN of the same owner in this list
  // builds on the first.
  if (auto it = batch.find(p.Address); it != batch.end()) {
    info = it->second;
  } else {
    auto stored = db.GetZorbitInfo(GetZorbitByAddress(p.Address));
    // A stored profile is used only when it reads and is not all default. Otherwise a fresh one
    // starts with this PIN's id as PinId.
    if (stored.ok() && !(*stored == pin::ZorbitInfo{})) {
      info = std::move(stored).value();
    } else {
      info.Zorbit = GetZorbitByAddress(p.Address);
      info.Address = p.Address;
      info.PinId = p.Id;
    }
  }
  // Empty fields of an older stored profile are filled in here.
  if (info.Zorbit.empty()) info.Zorbit = GetZorbitByAddress(p.Address);
  if (info.Address.empty()) info.Address = p.Address;
  if (info.GlobalZorbit.empty() && !p.Address.empty())
    info.GlobalZorbit = ConvertToGlobalZorbit(p.Address);
  if (info.ChainName.empty()) info.ChainName = p.ChainName;

  const std::string content = "/content/" + p.Id;
  // Text fields take the body text and image fields a "/content/<id>" reference. Background keeps
  // no id, and any other /info/ path still stores the profile with its filled fields.
  if (path == "/info/name") {
    info.Name = BodyText(p);
    info.NameId = p.Id;
  } else if (path == "/info/bio") {
    info.Bio = BodyText(p);
    info.BioId = p.Id;
  } else if (path == "/info/avatar") {
    info.Avatar = content;
    info.AvatarId = p.Id;
  } else if (path == "/info/nft-avatar") {
    info.NftAvatar = content;
    info.NftAvatarId = p.Id;
  } else if (path == "/info/background") {
    info.Background = content;
  } else if (path == "/info/chatpubkey") {
    info.ChatPubKey = BodyText(p);
    info.ChatPubKeyId = p.Id;
  }
  batch[p.Address] = std::move(info);
}

void handleZorbitInfo(store::Database& db, const store::PinList& pins) {
  std::map<std::string, pin::ZorbitInfo> by_address;
  for (const auto& p : pins)
    if (p) zorbitInfoParse(db, *p, "", by_address);
  if (by_address.empty()) return;

  std::map<std::string, pin::ZorbitInfo> by_zorbit;
  for (auto& [address, info] : by_address) {
    // Default profiles and those with no zorbit to key by are not written.
    if (info == pin::ZorbitInfo{}) continue;
    std::string key = info.Zorbit;
    if (key.empty() && !info.Address.empty()) key = GetZorbitByAddress(info.Address);
    if (key.empty()) continue;
    by_zorbit[key] = std::move(info);
  }
  (void)db.BatchSetZorbitInfo(by_zorbit);
}

}  // namespace kiv::indexer
