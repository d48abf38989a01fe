// The exposition text of counters, gauges and histograms, label escaping, and the bound on a
// family's series.
#include "common/metrics.h"

#include <gtest/gtest.h>

#include <string>

namespace kiv::metrics {
namespace {

using std::chrono::milliseconds;

// The lines of the exposition that belong to the family `name` (its HELP and TYPE included).
std::string FamilyText(const std::string& name) {
  // Exposition() renders every family registered in the process, including those of other tests,
  // which is why only the lines of `name` are kept.
  const std::string all = Exposition();
  std::string out;
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find('\n', at);
    const std::string line = all.substr(at, end - at);
    at = end + 1;
    // "# HELP " and "# TYPE " are both seven characters, so substr(7) puts the metric name first
    // on HELP and TYPE lines, just as on sample lines.
    const std::string bare =
        line.rfind("# ", 0) == 0 ? line.substr(7) : line;  // "# HELP "/"# TYPE "
    // A space matches unlabelled samples and the HELP and TYPE lines, "{" matches labelled
    // samples, and "_" matches a histogram's _bucket, _sum and _count lines.
    if (bare.rfind(name + " ", 0) == 0 || bare.rfind(name + "{", 0) == 0 ||
        bare.rfind(name + "_", 0) == 0)
      out += line + "\n";
  }
  return out;
}

TEST(Metrics, CountersAndGaugesAreWrittenWithTheirLabels) {
  CounterFamily& c = NewCounter("test_calls_total", "Calls.");
  GaugeFamily& g = NewGauge("test_height", "Height.");
  // Both calls name the same label set and so reach one series: 3 + 1 gives the 4 expected below.
  c.With(Labels("chain", "btc", "method", "getblock")).Add(3);
  c.With(Labels("chain", "btc", "method", "getblock")).Add();
  c.With(Label("path", "a\"b\\c\nd")).Add();
  // An empty label text selects the unlabelled series, written with no braces.
  g.With("").Set(-5);
  EXPECT_EQ(FamilyText("test_calls_total"),
            "# HELP test_calls_total Calls.\n"
            "# TYPE test_calls_total counter\n"
            "test_calls_total{chain=\"btc\",method=\"getblock\"} 4\n"
            "test_calls_total{path=\"a\\\"b\\\\c\\nd\"} 1\n");
  EXPECT_EQ(FamilyText("test_height"),
            "# HELP test_height Height.\n# TYPE test_height gauge\ntest_height -5\n");
}

TEST(Metrics, HistogramBucketsAreCumulative) {
  HistogramFamily& h = NewHistogram("test_seconds", "Durations.");
  Histogram& s = h.With(Label("chain", "doge"));
  // Durations are in milliseconds and written in seconds: the sum is 0 + 0.001 + 0.03 + 70 =
  // 70.031. Buckets count every value at or below their bound, so 0.001 holds 2, 0.05 holds 3 and
  // +Inf holds all 4.
  s.Observe(milliseconds(0));      // the first bucket
  s.Observe(milliseconds(1));      // on a bound: counted under it
  s.Observe(milliseconds(30));     // 0.05
  s.Observe(milliseconds(70000));  // above every bound
  const std::string text = FamilyText("test_seconds");
  // Each line is looked up on its own, so buckets not listed here are not checked.
  for (const char* line : {
           "# TYPE test_seconds histogram\n",
           "test_seconds_bucket{chain=\"doge\",le=\"0.001\"} 2\n",
           "test_seconds_bucket{chain=\"doge\",le=\"0.025\"} 2\n",
           "test_seconds_bucket{chain=\"doge\",le=\"0.05\"} 3\n",
           "test_seconds_bucket{chain=\"doge\",le=\"60\"} 3\n",
           "test_seconds_bucket{chain=\"doge\",le=\"+Inf\"} 4\n",
           "test_seconds_sum{chain=\"doge\"} 70.031\n",
           "test_seconds_count{chain=\"doge\"} 4\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "in\n" << text;
  }
}

TEST(Metrics, AFamilyBeyondItsBoundCountsTheRestAsOther) {
  CounterFamily& c = NewCounter("test_bounded_total", "Bounded.");
  // With the overflow series counted in the bound, kMaxSeries - 1 labels keep their own series and
  // the other 11 of the kMaxSeries + 10 are added to other="true".
  for (size_t i = 0; i < kMaxSeries + 10; ++i) c.With(Label("n", std::to_string(i))).Add();
  c.With(Label("n", "0")).Add();  // an early series keeps its own place
  size_t series = 0;
  c.ForEach([&](const std::string&, const Counter&) { ++series; });
  EXPECT_EQ(series, kMaxSeries);
  // Calling With on an existing label set returns that series rather than adding one: 1 from the
  // loop plus 1 above.
  EXPECT_EQ(c.With(Label("n", "0")).value(), 2u);
  EXPECT_EQ(c.With("other=\"true\"").value(), 11u);
}

}  // namespace
}  // namespace kiv::metrics
