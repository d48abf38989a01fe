/*
 * Builds the mustache values the explorer pages render: the shared shell of sidebar and external
 * links, the Prev/Next paging fields, and the objects for list items, profiles and the PIN page.
 * Record text passes through DisplayText, while every link and picture source is built from ids
 * through PathSegment, PinHref or ContentHref. PagingFor computes the neighbouring page numbers,
 * and AddPaging turns them into template fields, adding a link only for a page number that is not
 * 0.
 */
#include "api/explorer/views.h"

#include "api/explorer/format.h"
#include "common/config.h"

namespace kiv::api::explorer {
namespace {

using kainjow::mustache::object;

struct NavEntry {
  std::string_view label;
  std::string_view href;
  std::string_view active;  // the page that marks it
  std::string_view icon;    // a class of the icon font
};

// The sidebar in its shown order; an entry is marked when its `active` equals the name a page
// passes to ShellData.
constexpr NavEntry kNav[] = {
    {"PIN", "/", "index", "icon-pin"},
    {"Zorbit", "/zorbit/1", "zorbit", "icon-user"},
    {"Block", "/blocks/1", "blocks", "icon-block"},
    {"Vyn20", "/vyn20/1", "vyn20", "icon-token"},
    {"Vyn721", "/vyn721/1", "vyn721", "icon-nft"},
    {"Mempool", "/mempool/1", "mempool", "icon-clock"},
};

struct ExternalLink {
  std::string_view label;
  std::string href;
};

// The source and community addresses belong to whoever runs the node: each is shown once
// configured, and never guessed.
std::vector<ExternalLink> Links() {
  // The docs link always comes first, and the other two follow only when configured; Config() is
  // read on every call rather than kept here.
  std::vector<ExternalLink> links{{"API docs", "/swagger/index.html"}};
  const WebConfig& web = Config().Web;
  if (!web.SourceUrl.empty()) links.push_back({"Source", web.SourceUrl});
  if (!web.CommunityUrl.empty()) links.push_back({"Community", web.CommunityUrl});
  return links;
}

std::string Str(int64_t v) {
  return std::to_string(v);
}

// The number goes straight after `route`, so the route carries its own trailing slash:
// ("/blocks/", 2, "?q=x") gives "/blocks/2?q=x".
std::string PageLink(std::string_view route, int64_t page, std::string_view query) {
  std::string href(route);
  href += std::to_string(page);
  href += query;
  return href;
}

// The first character of a valid UTF-8 text, whole (a name may begin with any script).
std::string FirstCharacter(const std::string& text) {
  if (text.empty()) return text;
  const auto lead = static_cast<unsigned char>(text[0]);
  // The lead byte gives the sequence length: below 0x80 one byte, 0xE0 to 0xEF three, 0xF0 and
  // above four, the rest two; "é" (lead 0xC3) keeps 2 bytes, and substr stops at the end of a
  // shorter text.
  const size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  return text.substr(0, n);
}

// The time a list shows: first seen when known, otherwise the block's.
std::string ShownTime(int64_t seen, int64_t timestamp) {
  // A seen time of 0 counts as unknown, so the block's timestamp is shown instead.
  return formatTime(seen != 0 ? seen : timestamp);
}

}  // namespace

PageData ShellData(std::string_view active) {
  PageData data;
  data.set("Active", std::string(active));
  PageList nav;
  for (const NavEntry& e : kNav) {
    nav.push_back(object{{"label", std::string(e.label)},
                         {"href", std::string(e.href)},
                         {"icon", std::string(e.icon)},
                         {"active", e.active == active}});
  }
  data.set("nav", nav);
  PageList links;
  for (const ExternalLink& l : Links()) {
    links.push_back(object{{"label", std::string(l.label)}, {"href", l.href}});
  }
  data.set("links", links);
  return data;
}

// A page with entries offers the next one and any page from 2 up offers the one before, 0 meaning
// no link: page 1 with entries gives next 2, prev 0; page 3 without entries gives next 0, prev 2.
Paging PagingFor(int64_t page, bool has_entries) {
  return Paging{has_entries ? page + 1 : 0, page >= 2 ? page - 1 : 0};
}

void AddPaging(PageData& data, const Paging& paging, std::string_view route,
               std::string_view query) {
  // Both numbers are set even when 0, while each href is left out for 0 so templates can test for
  // the link.
  data.set("NextPage", Str(paging.next));
  data.set("PrePage", Str(paging.prev));
  if (paging.next != 0) data.set("nextHref", PageLink(route, paging.next, query));
  if (paging.prev != 0) data.set("prevHref", PageLink(route, paging.prev, query));
}

std::string PinHref(std::string_view id) {
  return "/pin/" + PathSegment(id);
}

std::string ContentHref(std::string_view id) {
  return "/content/" + PathSegment(id);
}

PageData PinItemData(const pin::PinMsg& item, bool image) {
  PageData d{object{
      {"id", DisplayText(item.Id)},
      {"href", PinHref(item.Id)},
      {"number", Str(item.Number)},
      {"operation", DisplayText(item.Operation)},
      {"type", DisplayText(item.Type)},
      {"path", DisplayText(item.Path)},
      {"zorbit", DisplayText(item.Zorbit)},
      {"rootId", DisplayText(formatRootId(item.Zorbit))},
      {"chainName", DisplayText(item.ChainName)},
      {"pop", DisplayText(item.Pop)},
      {"popLevel", popLevelCount(item.ChainName, item.Pop)},
      {"height", Str(item.Height)},
      {"seenTime", ShownTime(item.SeenTime, item.Timestamp)},
  }};
  // An image item gets only a picture source and no content text, and a text item the reverse.
  if (image) {
    d.set("imageSrc", ContentHref(item.Id));
  } else {
    d.set("content", DisplayText(item.Content));
  }
  return d;
}

PageData ProfileData(const pin::ZorbitInfo& z) {
  // The initial is taken from the already displayed name, so it is a whole character of that text;
  // an empty name shows "?".
  const std::string name = DisplayText(z.Name);
  PageData d{object{
      {"zorbit", DisplayText(z.Zorbit)},
      {"rootId", DisplayText(formatRootId(z.Zorbit))},
      {"name", name},
      {"bio", DisplayText(z.Bio)},
      {"address", DisplayText(z.Address)},
      {"shortAddress", DisplayText(formatAddress(z.Address))},
      {"chainName", DisplayText(z.ChainName)},
      {"initial", name.empty() ? std::string("?") : FirstCharacter(name)},
  }};
  // Avatar and profile links are set only for non-empty ids, so templates can tell a missing
  // avatar or PIN from a present one.
  if (!z.AvatarId.empty()) d.set("avatarSrc", ContentHref(z.AvatarId));
  if (!z.PinId.empty()) d.set("href", PinHref(z.PinId));
  return d;
}

PageData PinPageData(const pin::PinInscription& p) {
  PageData d{object{
      {"id", DisplayText(p.Id)},
      {"number", Str(p.Number)},
      {"chainName", DisplayText(p.ChainName)},
      {"zorbit", DisplayText(p.Zorbit)},
      {"pop", DisplayText(p.Pop)},
      {"popShow", DisplayText(popStrShow(p.ChainName, p.Pop))},
      {"popLevel", popLevelCount(p.ChainName, p.Pop)},
      {"dataValue", Str(p.DataValue)},
      {"operation", DisplayText(p.Operation)},
      {"path", DisplayText(p.Path)},
      {"version", DisplayText(p.Version)},
      {"encryption", DisplayText(p.Encryption)},
      {"address", DisplayText(p.Address)},
      {"outputValue", Str(p.OutputValue)},
      {"preview", PinHref(p.Id)},
      {"content", ContentHref(p.Id)},
      {"contentLength", std::to_string(p.ContentLength)},
      {"contentType", DisplayText(p.ContentType)},
      {"contentTypeDetect", DisplayText(p.ContentTypeDetect)},
      {"timestamp", formatTime(p.Timestamp)},
      {"genesisHeight", Str(p.GenesisHeight)},
      {"genesisTransaction", DisplayText(p.GenesisTransaction)},
      {"txHref", "/tx/" + PathSegment(p.ChainName) + "/" + PathSegment(p.GenesisTransaction)},
      {"txInIndex", std::to_string(p.TxInIndex)},
      {"output", DisplayText(p.Output)},
      {"offset", std::to_string(p.Offset)},
      {"popScore", p.PoPScore.String()},
      {"popScoreV1", p.PoPScoreV1.String()},
  }};
  // A detected PNG or JPEG, or the declared type "image/jpeg;binary", shows the content as a
  // picture from the node's own content route; every other type shows the stored summary as text.
  const bool image = p.ContentTypeDetect == "image/png" || p.ContentTypeDetect == "image/jpeg" ||
                     p.ContentType == "image/jpeg;binary";
  if (image) {
    d.set("imageSrc", ContentHref(p.Id));
  } else {
    d.set("contentSummary", DisplayText(p.ContentSummary));
  }
  return d;
}

}  // namespace kiv::api::explorer
