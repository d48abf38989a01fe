#include "api/routes/views.h"

#include "pin/pop.h"

namespace kiv::api::routes {
namespace {

using respond::PinSortField;

template <class T, class Key>
void SortByKey(std::vector<T>& items, bool ascending, Key key) {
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
    case PinSortField::kHeight:
    case PinSortField::kGenesisHeight:
      return SortByKey(items, ascending, height);
    case PinSortField::kTimestamp:
      return SortByKey(items, ascending, [](const T& p) { return p.Timestamp; });
  }
}

}  // namespace

pin::PinMsg ListItem(const pin::PinInscription& p, bool index_fields) {
  pin::PinMsg m;
  m.Content = p.ContentSummary;
  m.Number = p.Number;
  m.Operation = p.Operation;
  m.Id = p.Id;
  m.Type = p.ContentTypeDetect;
  m.Path = p.Path;
  m.Zorbit = p.Zorbit;
  m.Timestamp = p.Timestamp;
  m.SeenTime = p.SeenTime;
  if (index_fields) {
    m.Pop = p.Pop;
    m.ChainName = p.ChainName;
    m.Address = p.Address;
    m.CreateAddress = p.CreateAddress;
    m.InitialOwner = p.InitialOwner;
  }
  return m;
}

void Decorate(pin::PinInscription& p, std::string_view host) {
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
  if (!v || v->empty()) return std::nullopt;
  return v;
}

std::optional<int64_t> RequiredInt(const Request& req, std::string_view name) {
  auto v = RequiredQuery(req, name);
  if (!v) return std::nullopt;
  auto n = ParseInt64(*v);
  if (!n.ok()) return std::nullopt;
  return *n;
}

}  // namespace kiv::api::routes
