#include "api/routes/pin_answer.h"

#include <vector>

#include "api/routes/views.h"
#include "common/json_skim.h"

namespace kiv::api::routes {
namespace {

using PinField = json::FieldSpec<pin::PinInscription>;

// The members the answer changes, and the ones their new values are computed from.
bool Decorated(std::string_view key) {
  return key == "contentSummary" || key == "preview" || key == "content" || key == "popLv";
}
bool DecorationSource(std::string_view key) {
  return key == "id" || key == "contentBody" || key == "chainName" || key == "pop";
}

void FillSummary(pin::PinInscription& p, std::string_view host) {
  const Bytes& body = pin::BytesOf(p.ContentBody);
  p.ContentSummary.assign(body.begin(), body.end());
  Decorate(p, host);
}

}  // namespace

void WriteAnsweredPin(json::Writer& w, pin::PinInscription& p, std::string_view host) {
  FillSummary(p, host);
  json::WriteRecord(w, p);
}

bool WriteAnsweredPinText(json::Writer& w, std::string_view stored, std::string_view host) {
  thread_local std::vector<json::MemberText> members;
  members.clear();
  if (!json::SkimObject(stored, members) || !json::IsWellFormed(stored)) return false;

  // Each field's member, the members in the table's order; a field missing from the text must
  // be one the writer leaves out when zero.
  const std::span<const PinField> fields = json::Schema<pin::PinInscription>::Fields();
  thread_local std::vector<const json::MemberText*> member_of;
  member_of.assign(fields.size(), nullptr);
  size_t next = 0;
  for (size_t f = 0; f < fields.size(); ++f) {
    if (next < members.size() && members[next].key == fields[f].key) {
      member_of[f] = &members[next++];
    } else if (!fields[f].omit_when_zero) {
      return false;
    }
  }
  if (next != members.size()) return false;

  // Only what the decorated members are computed from is decoded.
  thread_local pin::PinInscription p;
  p.Id.clear();
  p.ContentBody = {};
  p.ChainName.clear();
  p.Pop.clear();
  for (size_t f = 0; f < fields.size(); ++f) {
    if (member_of[f] == nullptr || !DecorationSource(fields[f].key)) continue;
    if (!json::detail::ReadMemberText(member_of[f]->value, fields[f], p).ok()) return false;
  }
  FillSummary(p, host);

  w.StartObject();
  for (size_t f = 0; f < fields.size(); ++f) {
    const PinField& field = fields[f];
    if (Decorated(field.key)) {
      if (field.omit_when_zero && field.is_zero(p)) continue;
      w.Key(field.key);
      field.write(w, p);
    } else if (const json::MemberText* m = member_of[f]) {
      w.Key(field.key);
      w.RawValue(m->value.data(), m->value.size(), rapidjson::kStringType);
    }
  }
  w.EndObject();
  return true;
}

}  // namespace kiv::api::routes
