/*
 * Worker threads claim heights in order and fetch them outside the mutex, claiming at most depth_
 * heights from next_take_ on. Results wait in ready_ until Take hands them out strictly in order.
 * Start begins from a clean state by calling Stop, which joins the workers before clearing ready_.
 */
#include "kiv/block_prefetcher.h"

namespace kiv::indexer {

BlockPrefetcher::BlockPrefetcher(Fetch fetch, size_t depth, size_t workers)
    : fetch_(std::move(fetch)), depth_(depth < 1 ? 1 : depth), workers_(workers < 1 ? 1 : workers) {}

BlockPrefetcher::~BlockPrefetcher() { Stop(); }

void BlockPrefetcher::Start(int64_t first, int64_t last) {
  Stop();
  std::lock_guard<std::mutex> lock(mu_);
  running_ = true;
  next_take_ = first;
  next_fetch_ = first;
  last_ = last;
  for (size_t i = 0; i < workers_; ++i) threads_.emplace_back([this] { Work(); });
}

void BlockPrefetcher::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    running_ = false;
    threads.swap(threads_);
  }
  cv_.notify_all();
  for (auto& t : threads) t.join();
  std::lock_guard<std::mutex> lock(mu_);
  ready_.clear();
}

void BlockPrefetcher::Work() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    // Claim the next height once it is inside the window ahead of the loop.
    cv_.wait(lock, [this] {
      // Example: with next_take_ 100 and depth_ 4, workers may claim 100–103; claiming 104 waits
      // until Take(100) advances next_take_.
      return !running_ || (next_fetch_ <= last_ &&
                           next_fetch_ < next_take_ + static_cast<int64_t>(depth_));
    });
    if (!running_) return;
    const int64_t height = next_fetch_++;
    lock.unlock();
    Result<chain::Block> block = fetch_(height);
    lock.lock();
    // After Stop the fetched result is dropped instead of stored.
    if (!running_) return;
    if (height >= next_take_) ready_.emplace(height, std::move(block));
    cv_.notify_all();
  }
}

std::optional<Result<chain::Block>> BlockPrefetcher::Take(int64_t height) {
  std::unique_lock<std::mutex> lock(mu_);
  // A height out of turn returns at once, without waiting or consuming anything.
  if (!running_ || height != next_take_ || height > last_) return std::nullopt;
  // Stop wakes this wait, and the caller then gets nullopt.
  cv_.wait(lock, [&] { return !running_ || ready_.count(height) != 0; });
  if (!running_) return std::nullopt;
  auto node = ready_.extract(height);
  ++next_take_;
  cv_.notify_all();
  return std::move(node.mapped());
}

}  // namespace kiv::indexer
