// Benchmarks decode + report of large replies.
// SPDX-License-Identifier: MIT
//
// weather::decode into a fresh record, then report::printWeather into a
// stream that drops what it is given.
//
// Replies of 1 KB, 64 KB, 1 MB and 16 MB are the London reply padded to that
// size, either with unknown keys (strings, numbers, arrays, nested objects,
// all skipped by the decoder) or with whitespace between two of its keys.
// Bytes per second should stay flat as the size grows.
//
// decode_report_bench --peak-memory=keys|spaces instead decodes and reports
// one 16 MB reply and prints the peak resident memory it took.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "report/report.h"
#include "weather/decode.h"
#include "weather/weather_api.h"

namespace {

// The head and the tail of a London reply; the padding goes between them.
constexpr std::string_view kHead =
    R"({"coord":{"lon":-0.1257,"lat":51.5085},"weather":[{"id":804,)"
    R"("main":"Clouds","description":"overcast clouds","icon":"04d"}],)";
constexpr std::string_view kTail =
    R"("base":"stations","main":{"temp":9.3,"feels_like":7.79,)"
    R"("temp_min":8.2,"temp_max":10.56,"pressure":1012,"humidity":81},)"
    R"("visibility":10000,"wind":{"speed":3.6,"deg":250},)"
    R"("clouds":{"all":100},"dt":1709802300,"sys":{"type":2,)"
    R"("id":2075535,"country":"GB","sunrise":1709793072,)"
    R"("sunset":1709833960},"timezone":0,"id":2643743,"name":"London",)"
    R"("cod":200})";

enum class Padding { kUnknownKeys, kWhitespace };

/// A valid London reply of exactly size bytes (at least the bare reply's).
std::string paddedReply(std::size_t size, Padding padding) {
  std::string reply;
  reply.reserve(size);
  reply += kHead;
  const std::size_t room = size - std::min(size, kHead.size() + kTail.size());
  if (padding == Padding::kWhitespace) {
    for (std::size_t i = 0; i < room; ++i) reply += " \n\t\r"[i % 4];
  } else {
    // Entries of every kind of value, each followed by a comma; the last
    // bytes of room become spaces so that the size comes out exact.
    const std::size_t end = reply.size() + room;
    for (unsigned long n = 0;; ++n) {
      char entry[160];
      const int length = std::snprintf(
          entry, sizeof entry,
          R"("extra_%lu":{"text":"padding \u00e9 entry %lu","n":%lu.25,)"
          R"("list":[1,-2.5e3,true,null,"x"],"ok":false},)",
          n, n, n);
      if (reply.size() + static_cast<std::size_t>(length) > end) break;
      reply.append(entry, static_cast<std::size_t>(length));
    }
    reply.append(end - reply.size(), ' ');
  }
  reply += kTail;
  return reply;
}

/// Accepts everything and keeps nothing.
class NullBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

/// Decodes reply into a fresh record and prints its report; false when the
/// reply did not decode to a record with conditions.
bool decodeAndReport(std::string_view reply, std::ostream& out) {
  weather::WeatherAPI record;
  const weather::DecodeReport report = weather::decode(reply, record);
  report::printWeather(out, record, false, 1709802300);
  return report.wellFormed && !record.Weather.empty() &&
         record.Name == "London" && record.Sys.Sunset == 1709833960;
}

void decodeReport(benchmark::State& state, Padding padding) {
  const std::string reply =
      paddedReply(static_cast<std::size_t>(state.range(0)), padding);
  NullBuffer buffer;
  std::ostream out(&buffer);
  if (!decodeAndReport(reply, out)) {
    state.SkipWithError("the padded reply did not decode");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(decodeAndReport(reply, out));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(reply.size()));
}

void applySizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20);
  benchmark->Unit(benchmark::kMicrosecond);
}

BENCHMARK_CAPTURE(decodeReport, unknown_keys, Padding::kUnknownKeys)
    ->Apply(applySizes);
BENCHMARK_CAPTURE(decodeReport, whitespace, Padding::kWhitespace)
    ->Apply(applySizes);

/// The peak resident memory of this process image so far (VmHWM), in KiB.
/// getrusage's ru_maxrss would not do: it keeps the peak of the image that
/// ran before exec, such as a larger parent that forked this process.
long peakKiB() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  long peak = -1;
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr)
    if (std::sscanf(line, "VmHWM: %ld kB", &peak) == 1) break;
  std::fclose(status);
  return peak;
}

/// Decodes and reports one 16 MB reply; prints the peak resident memory
/// before the reply was made, with it made, and after decoding it.
int peakMemory(std::string_view kind) {
  Padding padding = Padding::kUnknownKeys;
  if (kind == "spaces") {
    padding = Padding::kWhitespace;
  } else if (kind != "keys") {
    std::fprintf(stderr, "--peak-memory wants keys or spaces\n");
    return 2;
  }
  const long start = peakKiB();
  const std::string reply = paddedReply(std::size_t{16} << 20, padding);
  const long made = peakKiB();
  NullBuffer buffer;
  std::ostream out(&buffer);
  if (!decodeAndReport(reply, out)) {
    std::fprintf(stderr, "the padded reply did not decode\n");
    return 1;
  }
  const long done = peakKiB();
  const double replyKiB = static_cast<double>(reply.size()) / 1024;
  std::printf(
      "%s: reply %zu bytes; peak RSS %ld KiB at start, %ld KiB with the "
      "reply, %ld KiB after decode + report; decode + report added %ld KiB "
      "(%.2f x the reply), whole process %.2f x the reply\n",
      kind == "keys" ? "unknown keys" : "whitespace", reply.size(), start, made,
      done, done - made, static_cast<double>(done - made) / replyKiB,
      static_cast<double>(done) / replyKiB);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr std::string_view kPeak = "--peak-memory=";
  if (argc == 2 && std::string_view(argv[1]).starts_with(kPeak))
    return peakMemory(std::string_view(argv[1]).substr(kPeak.size()));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
