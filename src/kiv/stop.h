// How the node stops: SIGTERM or SIGINT asks every loop to wind down and gives the process a
// deadline to end on its own; a second signal ends it at once. Every write is durable when it
// returns, so ending at any point keeps the stores sound; stopping in order only spares the
// next start the blocks and logs of an interrupted run.
#pragma once

#include <chrono>
#include <functional>

namespace kiv::indexer {

// From the first signal until the process has to be gone.
inline constexpr std::chrono::seconds kStopDeadline{8};

// True once a stop was asked for (one atomic load: loops may ask it per item).
bool StopRequested();
void RequestStop();
// Sleeps for `d`, or less when a stop is asked for meanwhile; true when one was.
bool SleepUnlessStopped(std::chrono::milliseconds d);

// Blocks SIGTERM and SIGINT (unless ignored from the start) in the calling thread, and so in every
// thread it starts later, and starts the thread that takes them. The first requests a stop; if the
// process still runs kStopDeadline later, `overdue` is called on that thread (it must end the
// process). The second signal calls `at_once(signal)`, which must end the process too. Call it
// first in main, before any other thread exists.
void InstallStopSignals(std::function<void()> overdue, std::function<void(int)> at_once);

}  // namespace kiv::indexer
