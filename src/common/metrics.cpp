/*
 * Keeps a process-wide registry of metric families and renders them as Prometheus text.
 * NewCounter, NewGauge and NewHistogram append a family to its deque under the registry mutex and
 * record its kind in `order`. Exposition walks `order` under the same mutex and casts each pointer
 * back by its kind. Within a family, With finds or appends a labelled series and publishes the new
 * count with a release store, so unlocked lookups and ForEach see only fully built series.
 */
#include "common/metrics.h"

#include <cstdio>
#include <deque>

namespace kiv::metrics {
namespace {

// Labels of the shared last series, which every distinct label text after the first 511 falls
// into.
constexpr char kOverflowLabels[] = "other=\"true\"";

struct Registered {
  Kind kind;
  const void* family;
};

// Families are made at start-up and by first uses; none is ever removed.
struct Registry {
  std::mutex mu;
  // Deques, because emplace_back at the end keeps references to earlier families valid, and a
  // family with its mutex and atomics is never moved.
  std::deque<CounterFamily> counters;
  std::deque<GaugeFamily> gauges;
  std::deque<HistogramFamily> histograms;
  std::vector<Registered> order;
};

Registry& TheRegistry() {
  // Never destroyed: threads may still count while the process ends.
  static Registry* r = new Registry;
  return *r;
}

// %.9g keeps the bounds short: 0.0025 prints as 0.0025 and 60 as 60.
std::string Number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

std::string Braced(const std::string& labels) {
  return labels.empty() ? std::string() : "{" + labels + "}";
}

std::string WithLe(const std::string& labels, const std::string& le) {
  return "{" + labels + (labels.empty() ? "" : ",") + "le=\"" + le + "\"}";
}

void Head(std::string& out, const std::string& name, const std::string& help, const char* type) {
  out += "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

}  // namespace

void Histogram::Observe(std::chrono::steady_clock::duration d) {
  const double s = std::chrono::duration<double>(d).count();
  size_t i = 0;
  while (i < kBounds.size() && s > kBounds[i]) ++i;
  buckets_[i].fetch_add(1, std::memory_order_relaxed);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  // The sum is kept in whole microseconds, and a negative duration adds nothing.
  sum_micros_.fetch_add(micros > 0 ? static_cast<uint64_t>(micros) : 0, std::memory_order_relaxed);
}

std::array<uint64_t, Histogram::kBounds.size() + 1> Histogram::Cumulative() const {
  std::array<uint64_t, kBounds.size() + 1> out{};
  uint64_t total = 0;
  for (size_t i = 0; i < buckets_.size(); ++i) {
    total += buckets_[i].load(std::memory_order_relaxed);
    out[i] = total;
  }
  return out;
}

double Histogram::sum_seconds() const {
  return static_cast<double>(sum_micros_.load(std::memory_order_relaxed)) / 1e6;
}

template <typename T>
Family<T>::Family(std::string name, std::string help)
    : name_(std::move(name)), help_(std::move(help)) {}

template <typename T>
T& Family<T>::With(std::string_view labels) {
  // The acquire load pairs with the release store below, so every series below n has its labels
  // and value fully written before this unlocked scan reads them.
  size_t n = published_.load(std::memory_order_acquire);
  for (size_t i = 0; i < n; ++i)
    if (series_[i]->labels == labels) return series_[i]->value;
  std::lock_guard<std::mutex> lock(append_mu_);
  // Rescanned under the lock because another thread may have appended the same text between the
  // first scan and taking the mutex.
  n = published_.load(std::memory_order_relaxed);
  for (size_t i = 0; i < n; ++i)
    if (series_[i]->labels == labels) return series_[i]->value;
  // The last place holds the series of every label text that found no place of its own.
  if (n == kMaxSeries) return series_[n - 1]->value;
  // Index 511 is made with the overflow labels, not the caller's, so the 512th distinct text and
  // every later one share it.
  if (n == kMaxSeries - 1) labels = kOverflowLabels;
  series_[n] = std::make_unique<Series>();
  series_[n]->labels = std::string(labels);
  published_.store(n + 1, std::memory_order_release);
  return series_[n]->value;
}

template class Family<Counter>;
template class Family<Gauge>;
template class Family<Histogram>;

std::string Label(std::string_view name, std::string_view value) {
  std::string out(name);
  out += "=\"";
  for (char c : value) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string Labels(std::string_view n1, std::string_view v1, std::string_view n2,
                   std::string_view v2) {
  return Label(n1, v1) + "," + Label(n2, v2);
}

namespace {

template <typename F>
F& Make(std::deque<F> Registry::*families, Kind kind, std::string name, std::string help) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  F& f = (r.*families).emplace_back(std::move(name), std::move(help));
  r.order.push_back({kind, &f});
  return f;
}

}  // namespace

CounterFamily& NewCounter(std::string name, std::string help) {
  return Make(&Registry::counters, Kind::kCounter, std::move(name), std::move(help));
}

GaugeFamily& NewGauge(std::string name, std::string help) {
  return Make(&Registry::gauges, Kind::kGauge, std::move(name), std::move(help));
}

HistogramFamily& NewHistogram(std::string name, std::string help) {
  return Make(&Registry::histograms, Kind::kHistogram, std::move(name), std::move(help));
}

std::string Exposition() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  std::string out;
  for (const Registered& reg : r.order) {
    switch (reg.kind) {
      case Kind::kCounter: {
        const auto& f = *static_cast<const CounterFamily*>(reg.family);
        Head(out, f.name(), f.help(), "counter");
        f.ForEach([&](const std::string& labels, const Counter& c) {
          out += f.name() + Braced(labels) + " " + std::to_string(c.value()) + "\n";
        });
        break;
      }
      case Kind::kGauge: {
        const auto& f = *static_cast<const GaugeFamily*>(reg.family);
        Head(out, f.name(), f.help(), "gauge");
        f.ForEach([&](const std::string& labels, const Gauge& g) {
          out += f.name() + Braced(labels) + " " + std::to_string(g.value()) + "\n";
        });
        break;
      }
      case Kind::kHistogram: {
        const auto& f = *static_cast<const HistogramFamily*>(reg.family);
        Head(out, f.name(), f.help(), "histogram");
        f.ForEach([&](const std::string& labels, const Histogram& h) {
          const auto counts = h.Cumulative();
          for (size_t i = 0; i < Histogram::kBounds.size(); ++i)
            out += f.name() + "_bucket" + WithLe(labels, Number(Histogram::kBounds[i])) + " " +
                   std::to_string(counts[i]) + "\n";
          // The +Inf bucket and _count both use this one total, so they agree even while
          // observations keep arriving during the scan.
          const std::string total = std::to_string(counts.back());
          out += f.name() + "_bucket" + WithLe(labels, "+Inf") + " " + total + "\n";
          out += f.name() + "_sum" + Braced(labels) + " " + Number(h.sum_seconds()) + "\n";
          out += f.name() + "_count" + Braced(labels) + " " + total + "\n";
        });
        break;
      }
    }
  }
  return out;
}

}  // namespace kiv::metrics
