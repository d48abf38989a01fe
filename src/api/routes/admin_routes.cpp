// POST /api/admin/checkpoint: a copy of every store, made while the node runs, into a new
// directory named in the body ({"dir": "/abs/path"}), for backups. Only with the admin token
// in the X-Admin-Token header: query strings end up in proxies' and clients' logs, and this
// route writes to the disk, so it takes no token from there.
#include <rapidjson/document.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>

#include "api/admin_auth.h"
#include "api/respond/respond.h"
#include "api/routes/installers.h"
#include "common/json_string.h"
#include "common/log.h"
#include "store/database.h"

namespace kiv::api::routes {
namespace {

Response Refused(std::string message) {
  respond::ApiResponse r;
  r.code = 400;
  r.message = std::move(message);
  return r.ToResponse();
}

// The directory from the body, or the reason it cannot take a copy: an absolute path that does
// not exist yet, under an existing directory, outside the stores themselves.
Result<std::string> CheckpointDir(const std::string& body, const std::string& stores) {
  rapidjson::Document doc;
  doc.Parse(body.c_str(), body.size());
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("dir") || !doc["dir"].IsString())
    return Status::InvalidArgument("the body must be {\"dir\": \"/absolute/new/directory\"}");
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(doc["dir"].GetString()).lexically_normal();
  if (!dir.is_absolute() || dir.filename().empty())
    return Status::InvalidArgument("dir must be an absolute path to a new directory");
  struct stat st {};
  if (lstat(dir.c_str(), &st) == 0)
    return Status::InvalidArgument("dir " + dir.string() + " exists: a checkpoint needs a new one");
  std::error_code ec;
  if (!fs::is_directory(dir.parent_path(), ec))
    return Status::InvalidArgument("the parent of dir " + dir.string() + " is not a directory");
  const fs::path live = fs::weakly_canonical(fs::absolute(stores, ec), ec);
  const fs::path target = fs::weakly_canonical(dir, ec);
  const auto [l, t] = std::mismatch(live.begin(), live.end(), target.begin(), target.end());
  if (l == live.end())
    return Status::InvalidArgument("dir " + dir.string() + " is inside the stores");
  return dir.string();
}

}  // namespace

void InstallAdminRoutes(ApiRoutes& routes, const ApiContext& ctx) {
  auto running = std::make_shared<std::mutex>();  // one checkpoint at a time
  routes.api.Post("/admin/checkpoint", [ctx, running](const Request& req) {
    if (!AdminTokenMatches(req.HeaderValue(kAdminTokenHeader), ctx.admin_token))
      return ErrorTokenAnswer();
    const store::Database* db = ctx.db();
    if (db == nullptr) return respond::ServiceException();
    Result<std::string> dir = CheckpointDir(req.body(), db->base_dir());
    if (!dir.ok()) return Refused(dir.status().message());
    std::unique_lock<std::mutex> one(*running, std::try_to_lock);
    if (!one.owns_lock()) return Refused("a checkpoint is being made");
    const auto started = std::chrono::steady_clock::now();
    if (Status s = db->Checkpoint(*dir); !s.ok()) {
      log::Printf("[ERROR] checkpoint into %s failed: %s", dir->c_str(), s.message().c_str());
      respond::ApiResponse r;
      r.code = 500;
      r.message = s.message();
      return r.ToResponse(500);
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - started)
                        .count();
    log::Printf("[INFO] checkpoint of %zu stores into %s in %lld ms", db->Stores().size(),
                dir->c_str(), static_cast<long long>(ms));
    return respond::SuccessJson("{\"dir\":" + json::QuotedString(*dir) +
                                ",\"stores\":" + std::to_string(db->Stores().size()) + "}");
  });
}

}  // namespace kiv::api::routes
