// Requests against a loopback server, each side by side with a plain libcurl
// loop that reuses one handle: 500 text requests, 500 bytes requests of 30 KB
// and 100 HTTPS text requests. Goals: at least 0.7 of the libcurl loop's rate
// for each, and HTTPS within 2 times the HTTP time per request.
#include "support/local_server.h"
#include "web/http_bytes.h"
#include "web/http_text.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

// Requests per iteration of each benchmark; `measure` adds the matching count per pass, so rates
// are requests per second.
constexpr int text_count = 500;
constexpr int bytes_count = 500;
constexpr int https_count = 100;

// Built once and shared, so every text reply carries the same 2,000-byte body.
const std::string& page() {
  static const std::string text(2000, 't');
  return text;
}

// 30 × 1024 = 30,720 bytes, the body of every "/p.png" reply.
const std::string& picture() {
  static const std::string bytes(30 * 1024, 'p');
  return bytes;
}

// Both servers are started on first use and shared by all benchmarks that follow; the HTTP one
// serves the picture for "/p.png" and the page for any other target, the HTTPS one always the
// page.
LocalServer& server(LocalServer::Scheme scheme) {
  static LocalServer http([](const ReceivedRequest& r) {
    return Reply{200, {}, r.target == "/p.png" ? picture() : page()};
  });
  static LocalServer https(
      [](const ReceivedRequest&) {
        return Reply{200, {}, page()};
      },
      LocalServer::Scheme::https);
  return scheme == LocalServer::Scheme::http ? http : https;
}

// Requests per second of each benchmark, for the ratios printed at the end.
std::map<std::string, double>& rates() {
  // Keyed by the six names the benchmarks pass to `measure`; `main` reads it only after all
  // benchmarks have run.
  static std::map<std::string, double> r;
  return r;
}

// Runs `count` requests per iteration and keeps the best rate for the summary.
template <typename Requests>
void measure(benchmark::State& state, const std::string& name, int count, Requests requests) {
  // Only the time inside `requests` is summed, so the benchmark loop's own overhead is left out of
  // the stored rate.
  double seconds = 0;
  int64_t done = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    requests();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    done += count;
  }
  // `kIsRate` divides the count by the benchmark's measured time, giving requests per second in
  // the report.
  state.counters["requests/s"] =
      benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
  // The best run of each: the machine's other load only ever slows a run down.
  rates()[name] = std::max(rates()[name], static_cast<double>(done) / seconds);
}

void print_ratio(const char* what, const std::string& ours, const std::string& theirs,
                 double goal) {
  // Ours over theirs: 1,600 against 2,000 requests/s prints 0.80; a goal below 1 is printed as a
  // floor (">=").
  const double ratio = rates()[ours] / rates()[theirs];
  std::printf("%-38s %8.0f / %8.0f requests/s = %.2f (goal %s %.1f)\n", what, rates()[ours],
              rates()[theirs], ratio, goal >= 1 ? "<=" : ">=", goal);
}

// Reports every byte as taken, so libcurl goes on with the transfer while the body is thrown away.
size_t discard(char*, size_t size, size_t count, void*) {
  return size * count;
}

struct CurlFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The reference: one handle for the whole benchmark, its connection kept and
// its CA file parsed once.
class PlainCurlLoop {
public:
  // `headers_` keeps the header list alive for as long as the handle uses it.
  explicit PlainCurlLoop(const std::string& url)
      : handle_(curl_easy_init()), headers_(curl_slist_append(nullptr, "Accept: */*")) {
    curl_easy_setopt(handle_.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle_.get(), CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(handle_.get(), CURLOPT_HTTPHEADER, headers_.get());
    // The local CA file lets the HTTPS loop verify the loopback server's certificate.
    curl_easy_setopt(handle_.get(), CURLOPT_CAINFO, local_ca_pem_path().c_str());
  }
  // Reusing one handle keeps its connection open between performs, which is what the reference
  // measures.
  void run(int count) {
    for (int i = 0; i < count; ++i) {
      curl_easy_perform(handle_.get());
    }
  }

private:
  std::unique_ptr<CURL, CurlFree> handle_;
  std::unique_ptr<curl_slist, ListFree> headers_;
};

void BM_TextRequests(benchmark::State& state) {
  // The URL is built before `measure`, so its cost stays outside the timed requests.
  const std::string url = server(LocalServer::Scheme::http).url("/a.js");
  measure(state, "text", text_count, [&] {
    for (int i = 0; i < text_count; ++i) {
      benchmark::DoNotOptimize(http_request_text(url));
    }
  });
}

void BM_TextCurlLoop(benchmark::State& state) {
  const std::string url = server(LocalServer::Scheme::http).url("/a.js");
  PlainCurlLoop loop(url);
  measure(state, "text curl", text_count, [&] { loop.run(text_count); });
}

void BM_BytesRequests(benchmark::State& state) {
  const std::string url = server(LocalServer::Scheme::http).url("/p.png");
  measure(state, "bytes", bytes_count, [&] {
    for (int i = 0; i < bytes_count; ++i) {
      benchmark::DoNotOptimize(http_request_bytes(url));
    }
  });
}

void BM_BytesCurlLoop(benchmark::State& state) {
  const std::string url = server(LocalServer::Scheme::http).url("/p.png");
  PlainCurlLoop loop(url);
  measure(state, "bytes curl", bytes_count, [&] { loop.run(bytes_count); });
}

void BM_HttpsTextRequests(benchmark::State& state) {
  const std::string url = server(LocalServer::Scheme::https).url("/a.js");
  measure(state, "https", https_count, [&] {
    for (int i = 0; i < https_count; ++i) {
      benchmark::DoNotOptimize(http_request_text(url));
    }
  });
}

void BM_HttpsTextCurlLoop(benchmark::State& state) {
  const std::string url = server(LocalServer::Scheme::https).url("/a.js");
  PlainCurlLoop loop(url);
  measure(state, "https curl", https_count, [&] { loop.run(https_count); });
}

// Five repetitions per benchmark give `measure` five runs to keep the best of.
BENCHMARK(BM_TextRequests)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_TextCurlLoop)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_BytesRequests)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_BytesCurlLoop)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_HttpsTextRequests)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_HttpsTextCurlLoop)->Unit(benchmark::kMillisecond)->Repetitions(5);

} // namespace

int main(int argc, char** argv) {
  // Called before any benchmark runs, so the first HTTPS request already finds the local CA in
  // place.
  trust_local_ca();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Ratios are printed only when all six benchmarks ran; otherwise a missing rate would read as 0
  // here.
  if (rates().size() == 6) {
    print_ratio("text requests against the libcurl loop", "text", "text curl", 0.7);
    print_ratio("bytes requests against the libcurl loop", "bytes", "bytes curl", 0.7);
    print_ratio("HTTPS text requests against the loop", "https", "https curl", 0.7);
    // A rate ratio is the inverse time ratio: 4,000 HTTP over 2,500 HTTPS requests/s means each
    // HTTPS request takes 1.6 times as long.
    std::printf("HTTPS time per request over HTTP: %.2f (goal <= 2.0)\n",
                rates()["text"] / rates()["https"]);
  }
  return 0;
}
