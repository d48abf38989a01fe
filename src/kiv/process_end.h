// The one way the node's process ends once its stores may be open.
#pragma once

namespace kiv::store {
class Database;
}

namespace kiv::indexer {

// Ends the process with `status`: every store's memtable written out to its files and its log
// synced (when `db` is open), the output flushed, then _exit. No static destructor runs: the
// stores' own must not run after RocksDB's statics are gone, and threads that outlive main
// (statistics, mempool listeners, the peer host) may still be using the process-wide objects.
// A second caller waits for the first to end the process.
[[noreturn]] void EndProcess(int status, store::Database* db);

}  // namespace kiv::indexer
