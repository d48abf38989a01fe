#include "kiv/process_end.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "common/log.h"
#include "store/database.h"

namespace kiv::indexer {

void EndProcess(int status, store::Database* db) {
  // Never unlocked: whoever comes second waits here until the first has ended the process.
  static std::mutex* ending = new std::mutex;
  ending->lock();
  if (db != nullptr) {
    for (const auto& [name, kv] : db->Stores()) {
      if (Status s = kv->Flush(); !s.ok())
        log::Printf("[WARN] store %s not flushed: %s", name.c_str(), s.message().c_str());
    }
    if (Status s = db->Sync(); !s.ok())
      log::Printf("[WARN] stores not synced: %s", s.message().c_str());
  }
  log::Printf("[INFO] exit %d", status);
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace kiv::indexer
