/*
 * Decodes PIN content JSON into the token payload records, tolerating differences in key case.
 * Each decoder parses the text, checks the top-level shape, and renames members that match a field
 * of the target record only ignoring case. It then reads with the exact-name reader, turning its
 * error into an invalid argument prefixed "json: ". Deploys also canonicalise the nested pin-check
 * and pay-check objects. The low form lowercases the whole content first, values included, and
 * finds the nested objects by lowercase names. Transfers must be an array of objects; teleports
 * accept an array or a single object.
 */
#include "vyn20/payload.h"

#include <rapidjson/document.h>

#include "common/case_fold.h"
#include "common/strings.h"

namespace kiv::vyn20 {
namespace {

// Renames, for each key of the record's table, the member that stands for it: the member of
// exactly that name, else the first whose name differs only in case. The exact reader then
// finds every member the payload meant.
template <typename T>
void CanonicalKeys(json::Value& obj, rapidjson::Document::AllocatorType& alloc) {
  // Non-object values are left untouched.
  if (!obj.IsObject()) return;
  for (const json::FieldSpec<T>& f : json::Schema<T>::Fields()) {
    bool exact = false;
    for (auto m = obj.MemberBegin(); m != obj.MemberEnd(); ++m) {
      if (std::string_view(m->name.GetString(), m->name.GetStringLength()) == f.key) {
        exact = true;
        break;
      }
    }
    if (exact) continue;
    // Only the first case-insensitive match is renamed; e.g. with members "TICK" and "Tick" for
    // key "tick", "TICK" becomes "tick" and "Tick" stays.
    for (auto m = obj.MemberBegin(); m != obj.MemberEnd(); ++m) {
      if (EqualIgnoringCase(std::string_view(m->name.GetString(), m->name.GetStringLength()),
                            f.key)) {
        m->name.SetString(f.key.data(), static_cast<rapidjson::SizeType>(f.key.size()), alloc);
        break;
      }
    }
  }
}

template <typename T>
Status ReadCanonical(rapidjson::Document& doc, T& out) {
  Status s = json::ReadRecord(doc, out);
  return s.ok() ? s : Status::InvalidArgument("json: " + s.message());
}

template <typename Deploy>
Result<Deploy> DecodeDeployForm(std::string_view content, const char* pin_check,
                                const char* pay_check) {
  rapidjson::Document doc;
  KIV_RETURN_IF_ERROR(json::ParseDocument(content, doc));
  if (!doc.IsObject()) return Status::InvalidArgument("json: the content is not an object");
  CanonicalKeys<Deploy>(doc, doc.GetAllocator());
  // A nested object that is absent is simply not canonicalised.
  if (auto q = doc.FindMember(pin_check); q != doc.MemberEnd())
    CanonicalKeys<Vyn20DeployQual>(q->value, doc.GetAllocator());
  if (auto p = doc.FindMember(pay_check); p != doc.MemberEnd()) {
    using Pay = decltype(Deploy::PayCheck);
    CanonicalKeys<Pay>(p->value, doc.GetAllocator());
  }
  Deploy out;
  KIV_RETURN_IF_ERROR(ReadCanonical(doc, out));
  return out;
}

}  // namespace

Result<Vyn20Deploy> DecodeDeploy(std::string_view content) {
  return DecodeDeployForm<Vyn20Deploy>(content, "pinCheck", "payCheck");
}

Result<Vyn20DeployLow> DecodeDeployLow(std::string_view content) {
  return DecodeDeployForm<Vyn20DeployLow>(ToLower(content), "pincheck", "paycheck");
}

Result<Vyn20MintData> DecodeMint(std::string_view content) {
  rapidjson::Document doc;
  KIV_RETURN_IF_ERROR(json::ParseDocument(content, doc));
  if (!doc.IsObject()) return Status::InvalidArgument("json: the content is not an object");
  CanonicalKeys<Vyn20MintData>(doc, doc.GetAllocator());
  Vyn20MintData out;
  KIV_RETURN_IF_ERROR(ReadCanonical(doc, out));
  return out;
}

Result<std::vector<Vyn20TranferData>> DecodeTransfer(std::string_view content) {
  rapidjson::Document doc;
  KIV_RETURN_IF_ERROR(json::ParseDocument(content, doc));
  if (!doc.IsArray()) return Status::InvalidArgument("json: the content is not an array");
  std::vector<Vyn20TranferData> out;
  for (auto& item : doc.GetArray()) {
    // One non-object or unreadable item fails the whole array.
    if (!item.IsObject()) return Status::InvalidArgument("json: an item is not an object");
    CanonicalKeys<Vyn20TranferData>(item, doc.GetAllocator());
    Vyn20TranferData d;
    Status s = json::ReadRecord(item, d);
    if (!s.ok()) return Status::InvalidArgument("json: " + s.message());
    out.push_back(std::move(d));
  }
  return out;
}

Result<std::vector<Vyn20TeleportTransferData>> DecodeTeleportItems(std::string_view content) {
  rapidjson::Document doc;
  KIV_RETURN_IF_ERROR(json::ParseDocument(content, doc));
  std::vector<json::Value*> items;
  if (doc.IsArray()) {
    for (auto& item : doc.GetArray()) items.push_back(&item);
  } else {
    // A single object is handled as a one-item list.
    items.push_back(&doc);
  }
  std::vector<Vyn20TeleportTransferData> out;
  for (json::Value* item : items) {
    if (!item->IsObject()) return Status::InvalidArgument("json: an item is not an object");
    CanonicalKeys<Vyn20TeleportTransferData>(*item, doc.GetAllocator());
    Vyn20TeleportTransferData d;
    Status s = json::ReadRecord(*item, d);
    if (!s.ok()) return Status::InvalidArgument("json: " + s.message());
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace kiv::vyn20
