// How the API routes present stored records: PIN list items, decorated PINs, the sort orders of
// each list, and small JSON writing and query helpers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/http.h"
#include "api/respond/params.h"
#include "api/respond/respond.h"
#include "common/json_codec.h"
#include "pin/records.h"

namespace kiv::api::routes {

// The list view of a stored PIN. `index_fields` also fills pop, chain, address, creator and
// initial owner (the index list shows them, the mempool list does not).
pin::PinMsg ListItem(pin::PinInscription p, bool index_fields);

// Adds the links to the PIN's page and content under `host`, and its PoP level.
void Decorate(pin::PinInscription& p, std::string_view host);

void SortPins(std::vector<pin::PinInscription>& pins, const respond::SortSpec& sort);
void SortPinItems(std::vector<pin::PinMsg>& items, const respond::SortSpec& sort);
void SortProfiles(std::vector<pin::ZorbitInfo>& profiles, const respond::SortSpec& sort);
void SortNotifcations(std::vector<pin::NotifcationData>& list, const respond::SortSpec& sort);

// A JSON text written in one pass, into the thread's reusable buffer (or a buffer of its own
// while another text of the same thread holds that one): answers are written on every request,
// and a growing fresh buffer per answer costs several allocations and copies.
class JsonText {
 public:
  JsonText();
  // A text written as the data of a successful answer, inside its envelope, so the answer
  // needs no further copy; TakeSuccess() closes it.
  struct AsSuccessData {};
  explicit JsonText(AsSuccessData);
  ~JsonText();
  JsonText(const JsonText&) = delete;
  JsonText& operator=(const JsonText&) = delete;

  json::Writer& w() { return writer_; }
  void Key(std::string_view key) { writer_.Key(key); }
  void String(std::string_view s) { writer_.String(s); }
  template <typename T>
  void Record(const T& rec) {
    json::WriteRecord(writer_, rec);
  }
  template <typename T>
  void List(const std::vector<T>& recs) {
    writer_.StartArray();
    for (const T& r : recs) json::WriteRecord(writer_, r);
    writer_.EndArray();
  }
  std::string Take() const { return std::string(buf_.GetString(), buf_.GetSize()); }
  // The answer of a text begun AsSuccessData.
  Response TakeSuccess();

 private:
  rapidjson::StringBuffer& Acquire();

  std::optional<rapidjson::StringBuffer> own_;
  bool thread_buffer_ = false;
  rapidjson::StringBuffer& buf_;
  json::Writer writer_;
};

// Pages are counted from 1 in the API and from 0 in the store; pages below 1 are the first.
inline int64_t StorePage(int64_t page) {
  return page > 1 ? page - 1 : 0;
}

// A query parameter that is present and not empty.
std::optional<std::string> RequiredQuery(const Request& req, std::string_view name);
// A present, decimal query parameter.
std::optional<int64_t> RequiredInt(const Request& req, std::string_view name);
// The `size` of a page-numbered list: present, decimal and at most `max_page_size`.
std::optional<int64_t> RequiredPageSize(const Request& req, int64_t max_page_size);

}  // namespace kiv::api::routes
