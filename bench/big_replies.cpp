// Peak memory of the calls that hold a reply in memory (text request, bytes
// request, file reader) against a 100 MiB reply, announced or chunked, and
// against the largest reply they keep (32 MiB). The server makes its body as it
// sends it, so the process's peak is the client's. Goal: under 160 MB for a
// 100 MiB reply.
#include "bench_support.h"
#include "net/http_read_file.h"
#include "support/local_server.h"
#include "web/http_bytes.h"
#include "web/http_text.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <utility>

namespace {

constexpr uint64_t mib = 1u << 20;

LocalServer& server() {
  static LocalServer s([](const ReceivedRequest& r) {
    if (r.target == "/kept") {
      return Reply::large(32 * mib, false);
    }
    return Reply::large(100 * mib, r.target == "/chunked");
  });
  return s;
}

// From here on the process's peak (VmHWM) counts again from what it holds now.
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// The highest peak of each case, for the table printed at the end.
std::map<std::string, std::pair<double, size_t>>& peaks() {
  static std::map<std::string, std::pair<double, size_t>> p;
  return p;
}

void BM_PeakMemory(benchmark::State& state, const std::string& name,
                   const std::function<size_t(const std::string&)>& call, const std::string& path) {
  const std::string url = server().url(path);
  double peak = 0;
  size_t kept = 0;
  for (auto _ : state) {
    reset_peak();
    kept = call(url);
    peak = std::max(peak, peak_rss_mb());
  }
  state.counters["peak MB"] = peak;
  state.counters["bytes kept"] = static_cast<double>(kept);
  auto& best = peaks()[name];
  best = {std::max(best.first, peak), kept};
}

size_t text_call(const std::string& url) {
  return http_request_text(url).size();
}
size_t bytes_call(const std::string& url) {
  return http_request_bytes(url).size();
}
size_t file_call(const std::string& url) {
  return http_read_file(url).size();
}

#define PEAK_CASE(call, path)                                                                      \
  BENCHMARK_CAPTURE(BM_PeakMemory, call##path, #call " " #path, call##_call, "/" #path)            \
      ->Unit(benchmark::kMillisecond)                                                              \
      ->Iterations(3)

PEAK_CASE(text, announced);
PEAK_CASE(text, chunked);
PEAK_CASE(text, kept);
PEAK_CASE(bytes, announced);
PEAK_CASE(bytes, chunked);
PEAK_CASE(bytes, kept);
PEAK_CASE(file, announced);
PEAK_CASE(file, chunked);
PEAK_CASE(file, kept);

} // namespace

int main(int argc, char** argv) {
  server();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [name, peak] : peaks()) {
    const bool refused = name.find("kept") == std::string::npos;
    std::printf("%-16s peak %6.1f MB, %9zu bytes kept%s\n", name.c_str(), peak.first, peak.second,
                refused ? " (100 MiB reply; goal < 160 MB)" : " (32 MiB reply)");
  }
  return 0;
}
