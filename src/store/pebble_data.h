// The indexer's handle on the storage facade, and the reads it offers on top of it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "pin/records.h"
#include "store/database.h"

namespace kiv::store {

struct PinListPage {
  std::vector<pin::PinInscription> pins;  // the list-item members only
  std::string last_id;
};

class PebbleData {
 public:
  // Opens the stores under `[pebble] dir` of the process configuration.
  Status Init(int64_t num);
  // Opens the stores under `dir`.
  Status InitAt(std::string_view dir, int64_t num);

  // The facade; null until Init succeeded.
  Database* database() const { return db_.get(); }

  Status GetPinById(std::string_view id, pin::PinInscription& out) const;
  // Counters "blocks", "pins" and "zorbits" (0 when absent or unreadable); App is always 0.
  pin::PinCount GetAllCount() const;
  // Page `page` of the confirmed PINs, newest first.
  PinListPage PinPageList(int64_t page, int64_t size) const;
  // PINs of one identity under one path, newest first (unconfirmed ones before confirmed).
  Result<PinPage> GetPinByZorbitAndPathPageList(std::string_view zorbit, std::string_view path,
                                                std::string_view cursor, int64_t size) const;
  // PINs under one path, newest first (unconfirmed ones before confirmed).
  Result<PinPage> GetAllPinByPathPageList(std::string_view path, std::string_view cursor,
                                          int64_t size) const;

 private:
  std::unique_ptr<Database> db_;
};

}  // namespace kiv::store
