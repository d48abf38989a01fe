// The list pages: PINs of the index, mempool PINs, identities and recent blocks.
#include <map>

#include "api/explorer/format.h"
#include "api/explorer/pages.h"
#include "api/explorer/views.h"
#include "api/routes/views.h"
#include "common/log.h"
#include "common/quoted_text.h"
#include "common/strings.h"

namespace kiv::api::explorer {
namespace {

using kainjow::mustache::object;

PageData CountData(const pin::PinCount& c) {
  return object{{"Block", std::to_string(c.Block)},
                {"Pin", std::to_string(c.Pin)},
                {"Zorbit", std::to_string(c.Zorbit)},
                {"App", std::to_string(c.App)}};
}

// GIFs count as pictures here, unlike on the mempool and blocks pages, which pass false.
PageList IndexItems(std::vector<pin::PinInscription> pins) {
  PageList items;
  for (auto& p : pins) {
    const pin::PinMsg m = routes::ListItem(std::move(p), true);
    items.push_back(PinItemData(m, IsListImageType(m.Type, true)));
  }
  return items;
}

// `/` is page 1 of `/pin/list/:page`.
Response IndexListPage(const store::PebbleData& pebble, int64_t page) {
  // URL pages start at 1 and store pages at 0, so page 3 reads store page 2 of kListSize entries.
  store::PinListPage got = pebble.PinPageList(page - 1, kListSize);
  // Read before got.pins is moved into IndexItems below, after which the vector's emptiness says
  // nothing.
  const bool has_entries = !got.pins.empty();
  PageData data = ShellData("index");
  data.set("Pins", IndexItems(std::move(got.pins)));
  data.set("Count", CountData(pebble.GetAllCount()));
  data.set("LastId", DisplayText(got.last_id));
  // The last id goes into the link percent-encoded, so characters such as & or # in it cannot end
  // the query value.
  AddPaging(data, PagingFor(page, has_entries), "/pin/list/",
            "?lastId=" + PathSegment(got.last_id));
  return PageAnswer("home/index.html", data);
}

}  // namespace

std::optional<int64_t> ListPageNumber(std::string_view text) {
  Result<int64_t> page = ParseInt64(text);
  // Example: "abc", "0" and "-2" give nullopt, as does anything above kMaxListPage; "1" gives 1.
  if (!page.ok() || *page < 1 || *page > kMaxListPage) return std::nullopt;
  return *page;
}

Response IndexPage(const Request&, const store::PebbleData& pebble) {
  return IndexListPage(pebble, 1);
}

Response PinListPage(const Request& req, const store::PebbleData& pebble) {
  const std::string text = req.Param("page");
  std::optional<int64_t> page = ListPageNumber(text);
  if (!page) {
    // Quoted: the page comes decoded from the URL and must not start a log line of its own.
    log::Printf("explorer: page %s is not a list page (1 to %lld)",
                QuotedText(std::string_view(text).substr(0, 64)).c_str(),
                static_cast<long long>(kMaxListPage));
    return FailAnswer();
  }
  return IndexListPage(pebble, *page);
}

Response MempoolPage(const Request& req, const store::PebbleData& pebble) {
  std::optional<int64_t> page = ListPageNumber(req.Param("page"));
  if (!page) return FailAnswer();
  // A failed store read answers "fail" rather than an empty list.
  auto got = pebble.database()->GetMempoolPageList(*page - 1, kListSize);
  if (!got.ok()) return FailAnswer();
  PageList items;
  for (auto& p : *got) {
    const pin::PinMsg m = routes::ListItem(std::move(p), false);
    items.push_back(PinItemData(m, IsListImageType(m.Type, false)));
  }
  PageData data = ShellData("mempool");
  data.set("Pins", items);
  // The total is CountOrZero over "pins", not the number of items on this page.
  data.set("Count", std::to_string(pebble.database()->CountOrZero("pins")));
  AddPaging(data, PagingFor(*page, !got->empty()), "/mempool/");
  return PageAnswer("home/mempool.html", data);
}

Response ZorbitPage(const Request& req, const store::PebbleData& pebble) {
  std::optional<int64_t> page = ListPageNumber(req.Param("page"));
  if (!page) return FailAnswer();
  auto got = pebble.database()->ZorbitPageList(*page - 1, kListSize);
  if (!got.ok()) return FailAnswer();
  PageList list;
  for (const pin::ZorbitInfo& z : *got) list.push_back(ProfileData(z));
  PageData data = ShellData("zorbit");
  data.set("List", list);
  AddPaging(data, PagingFor(*page, !got->empty()), "/zorbit/");
  return PageAnswer("home/zorbit.html", data);
}

Response BlocksPage(const Request& req, const store::PebbleData& pebble) {
  std::optional<int64_t> page = ListPageNumber(req.Param("page"));
  if (!page) return FailAnswer();
  // The newest blocks whatever the page number: the block list has no deeper pages.
  std::vector<store::PageBlock> blocks = pebble.database()->GetBlockPageList(0, 10, kListSize);
  // PINs grouped by their genesis height, the heights in the order they first appear.
  std::vector<int64_t> heights;
  // Keyed by height, so PINs of one height from several blocks share a group; `chains` gathers
  // each group's chain names, space-separated.
  std::map<int64_t, PageList> by_height;
  std::map<int64_t, std::string> chains;
  for (store::PageBlock& b : blocks) {
    for (pin::PinInscription& p : b.PinList) {
      const int64_t height = p.GenesisHeight;
      // A height is appended to `heights` only on first sight, before by_height gains it below;
      // std::map alone would list heights sorted, not in order of appearance.
      if (by_height.find(height) == by_height.end()) heights.push_back(height);
      std::string& names = chains[height];
      // Each name is added once per height; e.g. PINs from btc, doge, btc give "btc doge".
      if (names.find(p.ChainName) == std::string::npos) {
        names += names.empty() ? "" : " ";
        names += p.ChainName;
      }
      // Moved only after its height and chain name have been read from it.
      pin::PinMsg m = routes::ListItem(std::move(p), false);
      // The item's Height is set to the group's genesis height, so each row agrees with its
      // heading.
      m.Height = height;
      by_height[height].push_back(PinItemData(m, IsListImageType(m.Type, false)));
    }
  }
  PageList msg_list;
  for (int64_t h : heights) {
    // Example: three PINs give "3 PINs", one gives "1 PIN".
    const size_t n = by_height[h].size();
    // Height -1 is the mempool's entry, which holds the PINs the node took in last: it is
    // named for what it is, and the mempool page lists them all.
    msg_list.push_back(object{{"height", std::to_string(h)},
                              {"unconfirmed", h == -1},
                              {"chainName", DisplayText(chains[h])},
                              {"count", std::to_string(n) + (n == 1 ? " PIN" : " PINs")},
                              {"Pins", by_height[h]}});
  }
  PageData data = ShellData("blocks");
  data.set("msgList", msg_list);
  // Paging is told whether any blocks came back; the page number chose nothing above.
  AddPaging(data, PagingFor(*page, !blocks.empty()), "/blocks/");
  return PageAnswer("home/blocks.html", data);
}

Response PinPage(const Request& req, const store::PebbleData& pebble) {
  pin::PinInscription p;
  // A failed read and a successful one that leaves the Id empty both answer "fail".
  if (!pebble.GetPinById(req.Param("number"), p).ok() || p.Id.empty()) return FailAnswer();
  // The content body is cleared before the page data is built, so it never reaches the template.
  p.ContentBody = {};
  PageData data = ShellData("index");
  data.set("pin", PinPageData(p));
  return PageAnswer("home/pin.html", data);
}

}  // namespace kiv::api::explorer
