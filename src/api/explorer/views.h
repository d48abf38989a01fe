// The values the explorer templates show, built from stored records. Every text that comes
// from the chain or a peer is made valid UTF-8 here and left to the templates' escaping; links
// and picture sources are built from ids, never taken from stored text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "api/explorer/page_render.h"
#include "pin/records.h"

namespace kiv::api::explorer {

// The top bar, sidebar and footer of every page, with `active` ("index", "zorbit", "blocks",
// "mempool") marked in the sidebar.
PageData ShellData(std::string_view active);

// NextPage, PrePage and the links of "Prev" and "Next": `route` + page number + `query`.
struct Paging {
  int64_t next = 0;
  int64_t prev = 0;
};
Paging PagingFor(int64_t page, bool has_entries);
void AddPaging(PageData& data, const Paging& paging, std::string_view route,
               std::string_view query = {});

// "/pin/<id>" and "/content/<id>" with the id as one encoded path segment.
std::string PinHref(std::string_view id);
std::string ContentHref(std::string_view id);

// A PIN of a list page: its list fields, its link and its content, shown as a picture (from
// the node's own content route) when `image` says so, otherwise as text.
PageData PinItemData(const pin::PinMsg& item, bool image);

// One identity profile.
PageData ProfileData(const pin::ZorbitInfo& profile);

// The PIN page: every field of the stored record under its JSON key, and the display forms.
PageData PinPageData(const pin::PinInscription& p);

}  // namespace kiv::api::explorer
