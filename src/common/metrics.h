// The process's metrics, written out in the Prometheus text format (version 0.0.4).
//
// Every value is an atomic that the code it measures moves with one relaxed operation; no lock
// is taken on the way. A family's series are found by their label text ("chain=\"btc\""):
// lookups scan the series made so far without a lock, and only the first use of a label text
// takes the family's mutex to append it. Label values must come from a bounded set (chain
// names, RPC methods, route patterns, status codes), never from what a client sends; a family
// that would exceed kMaxSeries puts the rest into one series labelled other="true".
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::metrics {

class Counter {
 public:
  void Add(uint64_t n = 1) { v_.fetch_add(n, std::memory_order_relaxed); }
  uint64_t value() const { return v_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> v_{0};
};

class Gauge {
 public:
  void Set(int64_t v) { v_.store(v, std::memory_order_relaxed); }
  int64_t value() const { return v_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> v_{0};
};

// Durations in seconds, counted into fixed buckets.
class Histogram {
 public:
  // Upper bounds in seconds, from 1 ms to 60 s.
  static constexpr std::array<double, 12> kBounds = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                     0.1,   0.25,   0.5,   1.0,  5.0,   60.0};
  void Observe(std::chrono::steady_clock::duration d);
  // Cumulative counts per bound, then the count of all observations; the sum in seconds.
  std::array<uint64_t, kBounds.size() + 1> Cumulative() const;
  double sum_seconds() const;

 private:
  std::array<std::atomic<uint64_t>, kBounds.size() + 1> buckets_{};  // the last: above all
  std::atomic<uint64_t> sum_micros_{0};
};

enum class Kind { kCounter, kGauge, kHistogram };

inline constexpr size_t kMaxSeries = 512;

// One named metric and its series.
template <typename T>
class Family {
 public:
  Family(std::string name, std::string help);
  // The series of `labels` (written as they appear between the braces; "" for none).
  T& With(std::string_view labels);
  const std::string& name() const { return name_; }
  const std::string& help() const { return help_; }
  // Visits every series made so far.
  template <typename F>
  void ForEach(F f) const {
    const size_t n = published_.load(std::memory_order_acquire);
    for (size_t i = 0; i < n; ++i) f(series_[i]->labels, series_[i]->value);
  }

 private:
  struct Series {
    std::string labels;
    T value;
  };
  const std::string name_, help_;
  std::array<std::unique_ptr<Series>, kMaxSeries> series_;
  std::atomic<size_t> published_{0};
  std::mutex append_mu_;
};

using CounterFamily = Family<Counter>;
using GaugeFamily = Family<Gauge>;
using HistogramFamily = Family<Histogram>;

// name="value" with the value escaped as the format wants (backslash, quote, newline).
std::string Label(std::string_view name, std::string_view value);
std::string Labels(std::string_view n1, std::string_view v1, std::string_view n2,
                   std::string_view v2);

// The families of the process, made once and kept for its whole life.
CounterFamily& NewCounter(std::string name, std::string help);
GaugeFamily& NewGauge(std::string name, std::string help);
HistogramFamily& NewHistogram(std::string name, std::string help);

// Every family in the exposition format, in the order they were made.
std::string Exposition();

// Measures from its construction.
class Stopwatch {
 public:
  std::chrono::steady_clock::duration elapsed() const {
    return std::chrono::steady_clock::now() - start_;
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace kiv::metrics
