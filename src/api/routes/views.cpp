/*
 * Implements the presentation helpers that the route handlers share. Each Sort function turns the
 * request's sort key into a field enum and passes a key-extracting lambda to
 * respond::StableSortBy. JsonText borrows the thread's buffer in its constructor and returns it in
 * its destructor, so a text must end on the thread that made it. The query helpers are layered:
 * RequiredInt builds on RequiredQuery and RequiredPageSize on RequiredInt, and each turns any
 * failure into an empty optional.
 */
#include "api/routes/views.h"

#include <cstring>
#include <utility>

#include "pin/pop.h"

namespace kiv::api::routes {
namespace {

using respond::PinSortField;

// Each thread's reusable answer buffer, and whether a text holds it. A buffer grown beyond
// kKeptBytes by a large answer is given back when that answer is done.
constexpr size_t kInitialBytes = 4096;
// Starting at 4096 bytes, a thread keeps up to 256 KiB between answers; a 300 KiB answer leaves
// the buffer freed, and the next answer grows it again from nothing.
constexpr size_t kKeptBytes = 256 * 1024;
struct ThreadBuffer {
  rapidjson::StringBuffer buf{nullptr, kInitialBytes};
  // Set by Acquire and cleared by the destructor of the text that holds the buffer; while it is
  // true, a second text on the same thread gets a private buffer.
  bool held = false;
};
// One per I/O thread, so taking and returning it needs no lock.
thread_local ThreadBuffer t_answer;

template <class T, class Key>
void SortByKey(std::vector<T>& items, bool ascending, Key key) {
  // Ordering uses operator< of whatever the key returns: strings compare by bytes, numbers by
  // value.
  respond::StableSortBy(items, ascending, [&](const T& a, const T& b) { return key(a) < key(b); });
}

// PINs and their list items share every key but the height, which each takes from its own
// field.
template <class T, class Height>
void SortPinLike(std::vector<T>& items, bool ascending, PinSortField field, Height height) {
  switch (field) {
    case PinSortField::kId:
      return SortByKey(items, ascending, [](const T& p) -> const std::string& { return p.Id; });
    case PinSortField::kPath:
      return SortByKey(items, ascending, [](const T& p) -> const std::string& { return p.Path; });
    case PinSortField::kZorbit:
      return SortByKey(items, ascending, [](const T& p) -> const std::string& { return p.Zorbit; });
    case PinSortField::kNumber:
      return SortByKey(items, ascending, [](const T& p) { return p.Number; });
    // Both height orders use the caller's height key, which is the only field that differs between
    // the two record types.
    case PinSortField::kHeight:
    case PinSortField::kGenesisHeight:
      return SortByKey(items, ascending, height);
    case PinSortField::kTimestamp:
      return SortByKey(items, ascending, [](const T& p) { return p.Timestamp; });
  }
}

}  // namespace

// own_ and thread_buffer_ are declared before buf_, so their defaults are already set when Acquire
// writes them. If the members were reordered, the default false could overwrite the true that
// Acquire set.
JsonText::JsonText() : buf_(Acquire()), writer_(buf_) {}

JsonText::JsonText(AsSuccessData) : JsonText() {
  const std::string_view opening = respond::SuccessOpening();
  // The envelope opening is pushed raw, bypassing the writer, so the writer's first value becomes
  // the data inside it.
  std::memcpy(buf_.Push(opening.size()), opening.data(), opening.size());
}

JsonText::~JsonText() {
  if (!thread_buffer_) return;
  // The size must be read before Clear, which resets it to zero.
  const bool large = buf_.GetSize() > kKeptBytes;
  buf_.Clear();
  if (large) buf_.ShrinkToFit();  // empty, so this frees it
  t_answer.held = false;
}

rapidjson::StringBuffer& JsonText::Acquire() {
  // A nested text on this thread writes into its own 4096-byte buffer, which is freed with the
  // text.
  if (t_answer.held) return own_.emplace(nullptr, kInitialBytes);
  t_answer.held = true;
  thread_buffer_ = true;
  t_answer.buf.Clear();
  return t_answer.buf;
}

Response JsonText::TakeSuccess() {
  buf_.Put(respond::kSuccessClosing);
  // Take copies the text out, so the buffer can be reused once this text is destroyed.
  return respond::SuccessText(Take());
}

// Taking p by value lets each string be moved out; callers that still need the PIN must pass a
// copy.
pin::PinMsg ListItem(pin::PinInscription p, bool index_fields) {
  pin::PinMsg m;
  m.Content = std::move(p.ContentSummary);
  m.Number = p.Number;
  m.Operation = std::move(p.Operation);
  m.Id = std::move(p.Id);
  m.Type = std::move(p.ContentTypeDetect);
  m.Path = std::move(p.Path);
  m.Zorbit = std::move(p.Zorbit);
  m.Timestamp = p.Timestamp;
  m.SeenTime = p.SeenTime;
  if (index_fields) {
    m.Pop = std::move(p.Pop);
    m.ChainName = std::move(p.ChainName);
    m.Address = std::move(p.Address);
    m.CreateAddress = std::move(p.CreateAddress);
    m.InitialOwner = std::move(p.InitialOwner);
  }
  return m;
}

void Decorate(pin::PinInscription& p, std::string_view host) {
  // The host is used as given: host "h" and Id "abc" give "h/pin/abc" and "h/content/abc".
  p.Preview = std::string(host) + "/pin/" + p.Id;
  p.Content = std::string(host) + "/content/" + p.Id;
  p.PopLv = pin::PopLevelCount(p.ChainName, p.Pop).level;
}

void SortPins(std::vector<pin::PinInscription>& pins, const respond::SortSpec& sort) {
  SortPinLike(pins, sort.ascending, respond::PinSortFieldOf(sort.key),
              [](const pin::PinInscription& p) { return p.GenesisHeight; });
}

void SortPinItems(std::vector<pin::PinMsg>& items, const respond::SortSpec& sort) {
  PinSortField field = respond::PinSortFieldOf(sort.key);
  // List items carry no genesis height.
  if (field == PinSortField::kGenesisHeight) field = PinSortField::kTimestamp;
  SortPinLike(items, sort.ascending, field, [](const pin::PinMsg& m) { return m.Height; });
}

void SortProfiles(std::vector<pin::ZorbitInfo>& profiles, const respond::SortSpec& sort) {
  using F = respond::ProfileSortField;
  using Z = pin::ZorbitInfo;
  const bool asc = sort.ascending;
  switch (respond::ProfileSortFieldOf(sort.key)) {
    case F::kPinId:
      return SortByKey(profiles, asc, [](const Z& z) -> const std::string& { return z.PinId; });
    case F::kFdv:
      return SortByKey(profiles, asc, [](const Z& z) { return z.Fdv; });
    case F::kPdv:
      return SortByKey(profiles, asc, [](const Z& z) { return z.Pdv; });
    case F::kFollowCount:
      return SortByKey(profiles, asc, [](const Z& z) { return z.FollowCount; });
    case F::kName:
      return SortByKey(profiles, asc, [](const Z& z) -> const std::string& { return z.Name; });
    case F::kAddress:
      return SortByKey(profiles, asc, [](const Z& z) -> const std::string& { return z.Address; });
    case F::kZorbit:
      return SortByKey(profiles, asc, [](const Z& z) -> const std::string& { return z.Zorbit; });
    case F::kNumber:
      return SortByKey(profiles, asc, [](const Z& z) { return z.Number; });
  }
}

void SortNotifcations(std::vector<pin::NotifcationData>& list, const respond::SortSpec& sort) {
  using F = respond::NotifcationSortField;
  using N = pin::NotifcationData;
  switch (respond::NotifcationSortFieldOf(sort.key)) {
    case F::kId:
      return SortByKey(list, sort.ascending, [](const N& n) { return n.NotifcationId; });
    case F::kFromPinId:
      return SortByKey(list, sort.ascending,
                       [](const N& n) -> const std::string& { return n.FromPinId; });
    case F::kTime:
      return SortByKey(list, sort.ascending, [](const N& n) { return n.NotifcationTime; });
  }
}

std::optional<std::string> RequiredQuery(const Request& req, std::string_view name) {
  auto v = req.QueryOpt(name);
  // An empty value counts as absent, so "?name=" and a missing name give the same result.
  if (!v || v->empty()) return std::nullopt;
  return v;
}

std::optional<int64_t> RequiredInt(const Request& req, std::string_view name) {
  auto v = RequiredQuery(req, name);
  if (!v) return std::nullopt;
  auto n = ParseInt64(*v);
  // A present but unparsable value gives nullopt, just like an absent one, so callers cannot tell
  // the two apart.
  if (!n.ok()) return std::nullopt;
  return *n;
}

std::optional<int64_t> RequiredPageSize(const Request& req, int64_t max_page_size) {
  auto size = RequiredInt(req, "size");
  // Only the upper bound is checked: with a maximum of 100, size=100 passes and size=101 gives
  // nullopt.
  if (!size || *size > max_page_size) return std::nullopt;
  return size;
}

}  // namespace kiv::api::routes
