// Helper processes for the store tests: the test binary started again with a task in its
// environment, run by the disabled test StoreChild.DISABLED_Run.
#pragma once

#include <memory>
#include <string>

#include "support/process.h"

namespace kiv::store::testing {

// Tasks:
//   "hold"           open the stores under dir, print "holding", then wait to be killed
//   "open"           open the stores under dir, print "open-ok" or "open-error: <message>"
//   "open-as-nobody" the same after dropping root rights to uid/gid 65534
//   "write-blocks"   write block after block from height `arg` on, printing "done <height>"
//                    after each one returns
//   "stat-run"       one statistics run, printed as "stat-start", then "stat-done"
//   "oversized-chunk" under a 1 MiB file-size limit, write a block whose first chunk is too
//                    large, printing the log lines, "result: <status>" and "small: stored|missing"
std::unique_ptr<kiv::testing::ChildProcess> StartStoreChild(const std::string& task,
                                                            const std::string& dir,
                                                            const std::string& arg = "");

}  // namespace kiv::store::testing
