// Writing byte strings as JSON strings, the way every answer and stored record writes them, next
// to rapidjson's own writer (which copies any bytes unchecked) on the same texts.
#include <benchmark/benchmark.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>

#include "common/json_string.h"

namespace {

std::string Ascii(size_t n) {
  std::string s;
  while (s.size() < n) s += R"({"content":"a post of ordinary length for a social protocol"} )";
  s.resize(n);
  return s;
}

std::string Cjk(size_t n) {
  std::string s;
  while (s.size() + 3 <= n) s += "\xE6\x96\x87";  // U+6587
  return s;
}

std::string Binary(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

std::string Text(int kind, size_t n) {
  return kind == 0 ? Ascii(n) : kind == 1 ? Cjk(n) : Binary(n);
}

void BM_AppendString(benchmark::State& state) {
  const std::string text = Text(static_cast<int>(state.range(0)), state.range(1));
  rapidjson::StringBuffer buf;
  for (auto _ : state) {
    buf.Clear();
    kiv::json::AppendString(buf, text);
    benchmark::DoNotOptimize(buf.GetString());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_RapidjsonString(benchmark::State& state) {
  const std::string text = Text(static_cast<int>(state.range(0)), state.range(1));
  rapidjson::StringBuffer buf;
  for (auto _ : state) {
    buf.Clear();
    rapidjson::Writer<rapidjson::StringBuffer> w(buf);
    w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    benchmark::DoNotOptimize(buf.GetString());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// range(0): 0 ASCII, 1 three-byte UTF-8, 2 random bytes; range(1): length.
void Texts(benchmark::internal::Benchmark* b) {
  b->ArgsProduct({{0, 1, 2}, {64, 4096}});
}
BENCHMARK(BM_AppendString)->Apply(Texts);
BENCHMARK(BM_RapidjsonString)->Apply(Texts);

}  // namespace

BENCHMARK_MAIN();
