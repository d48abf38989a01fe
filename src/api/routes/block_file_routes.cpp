// Block files for operators: the download of one part, the count of a block's parts, and the
// builders of block files and block id lists. The builders run inside the request, each over
// a bounded range, one build per chain at a time, with an indexer of their own.
#include <filesystem>
#include <memory>

#include "api/admin_auth.h"
#include "api/respond/respond.h"
#include "api/routes/installers.h"
#include "api/routes/views.h"
#include "common/config.h"
#include "kiv/block_file.h"
#include "kiv/block_file_export.h"
#include "kiv/runtime.h"

namespace kiv::api::routes {
namespace {

bool ChainIsIndexed(const ApiContext& ctx, const std::string& chain) {
  return ctx.runtime != nullptr && ctx.runtime->indexerAdapter(chain) != nullptr;
}

// A decimal query value; absent or unparsable counts as 0.
int64_t HeightOrZero(const Request& req, std::string_view name) {
  return ParseInt64(req.Query(name)).value_or(0);
}

Response Failure(int code, std::string message) {
  respond::ApiResponse r;
  r.code = code;
  r.message = std::move(message);
  return r.ToResponse(code >= 500 ? code : 200);
}

struct BuildRange {
  std::string chain;
  int64_t from = 0;
  int64_t to = 0;
};

// The token, a chain this node indexes, and heights that are not negative and span at most
// the configured number; the answer to send instead when any of them is wrong.
std::optional<Response> CheckBuild(const Request& req, const ApiContext& ctx, BuildRange& range) {
  if (!HasAdminToken(req, Config().AdminToken)) return ErrorTokenAnswer();
  auto chain = RequiredQuery(req, "chain");
  if (!chain || !ChainIsIndexed(ctx, *chain) || !ctx.db()) return respond::ParameterError();
  range.chain = *chain;
  range.from = HeightOrZero(req, "from");
  range.to = HeightOrZero(req, "to");
  if (range.from < 0 || range.to < 0) return respond::ParameterError();
  const int64_t bound = Config().Web.MaxBuildHeights;
  if (range.to >= range.from && range.to - range.from >= bound)
    return Failure(400, "height range above " + std::to_string(bound) + " heights");
  return std::nullopt;
}

Response BlockFile(const Request& req, const ApiContext& ctx) {
  auto chain = RequiredQuery(req, "chain");
  if (!chain || ctx.runtime == nullptr || !ctx.db()) return respond::ParameterError();
  const auto& chains = ctx.runtime->chainList();
  if (std::find(chains.begin(), chains.end(), *chain) == chains.end())
    return respond::ParameterError();
  auto height = RequiredInt(req, "height");
  int64_t part = 0;
  if (auto text = RequiredQuery(req, "part")) {
    auto n = ParseInt64(*text);
    if (!n.ok()) return respond::ParameterError();
    part = *n;
  }
  if (!height || *height < 0 || part < 0) return respond::ParameterError();
  const std::string path =
      indexer::GetBlockFilePath(indexer::BlockFileRoot(*ctx.db()), *chain, *height, part);
  auto file = Response::File(path, std::filesystem::path(path).filename().string(),
                             "application/octet-stream");
  if (!file.ok()) return Failure(404, "File does not exist");
  return std::move(file).value();
}

Response PartCount(const Request& req, const ApiContext& ctx) {
  auto chain = RequiredQuery(req, "chain");
  auto height = RequiredInt(req, "height");
  if (!chain || !height || *height < 0 || !ctx.db()) return respond::ParameterError();
  const store::Database& db = *ctx.db();
  const indexer::BlockFileRange btc = indexer::GetFileMetaHeight(db, "btc");
  const indexer::BlockFileRange oxa = indexer::GetFileMetaHeight(db, "oxa");
  JsonText j(JsonText::AsSuccessData{});
  j.w().StartObject();
  j.Key("partCount");
  j.w().Int64(indexer::CountBlockFileParts(indexer::BlockFileRoot(db), *chain, *height));
  j.Key("btcMin");
  j.w().Int64(btc.min);
  j.Key("btcMax");
  j.w().Int64(btc.max);
  j.Key("oxaMin");
  j.w().Int64(oxa.min);
  j.Key("oxaMax");
  j.w().Int64(oxa.max);
  j.w().EndObject();
  return j.TakeSuccess();
}

// The stored PIN-id list of one block, as the text it is kept in; "" when there is none.
Response BlockIdList(const Request& req, const ApiContext& ctx) {
  if (!HasAdminToken(req, Config().AdminToken)) return ErrorTokenAnswer();
  auto chain = RequiredQuery(req, "chain");
  store::Database* db = ctx.pebble ? ctx.pebble->database() : nullptr;
  if (!chain || db == nullptr) return respond::ParameterError();
  // Blocks from before the index key are indexed by the read, hence the writable handle.
  auto ids = db->GetlBlocksDB(*chain, HeightOrZero(req, "height"));
  if (!ids.ok()) return respond::ServiceException();
  JsonText j(JsonText::AsSuccessData{});
  j.w().StartObject();
  j.Key("data");
  j.String(ids->value_or(""));
  j.w().EndObject();
  return j.TakeSuccess();
}

}  // namespace

void InstallBlockFileRoutes(ApiRoutes& routes, const ApiContext& ctx) {
  routes.api.Get("/block/file", [ctx](const Request& req) { return BlockFile(req, ctx); });
  routes.api.Get("/block/file/partCount",
                 [ctx](const Request& req) { return PartCount(req, ctx); });
  routes.api.Get("/block/id/list", [ctx](const Request& req) { return BlockIdList(req, ctx); });
  if (ctx.runtime == nullptr) return;
  // One exporter for the server: it keeps the builds of one chain apart.
  auto exporter = std::make_shared<indexer::BlockFileExporter>(*ctx.runtime);
  routes.api.Get("/block/file/create", [ctx, exporter](const Request& req) {
    BuildRange range;
    if (auto refused = CheckBuild(req, ctx, range)) return std::move(*refused);
    auto done = exporter->ExportRange(range.chain, range.from, range.to);
    if (!done.ok()) return Failure(500, done.status().message());
    return Response::Text("block file create finish");
  });
  routes.api.Get("/block/id/create", [ctx, exporter](const Request& req) {
    BuildRange range;
    if (auto refused = CheckBuild(req, ctx, range)) return std::move(*refused);
    if (Status s = exporter->SetPinIdListRange(range.chain, range.from, range.to); !s.ok())
      return Failure(500, s.message());
    return Response::Text("block file pin id list create finish");
  });
}

}  // namespace kiv::api::routes
