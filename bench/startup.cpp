// Start-up of the real program against a large sample catalogue (300 heroes,
// 500 mount skins, 500 other items, 25 videos): the time from starting the
// process to MainWindow shown by the splash, and the process's peak memory.
// The splash holds for at least 1.5 s by design.
#include "sample_service.h"
#include "support/desktop_session.h"
#include "support/wine_prefix.h"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr double time_limit_s = 2.5;
constexpr double memory_limit_mb = 400;

void BM_StartupToMainWindow(benchmark::State& state) {
  if (!desktop::program_on_path("Xvfb") || !desktop::program_on_path("xdotool")) {
    state.SkipWithError("Xvfb and xdotool are needed");
    return;
  }
  desktop::XServer x;
  SampleSizes sizes;
  sizes.heroes = 300;
  sizes.mounts = 500;
  sizes.others = 500;
  sizes.videos = 25;
  SampleService service(sizes);
  // A real service has its pictures ready; making them is not the program's time.
  service.prepare_pictures();
  if (!x.started() || !service.start()) {
    state.SkipWithError("Xvfb or the sample service did not start");
    return;
  }

  double peak_mb = 0;
  double splash_s = 0;
  for (auto _ : state) {
    WinePrefix prefix;
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = desktop::spawn({std::string(BRINDEX_BUILD_DIR) + "/brindex"},
                                     {"DISPLAY=" + x.display(), "SDL_VIDEODRIVER=x11",
                                      "BRINDEX_SERVICE_HOST=" + service.service_host(),
                                      "BRINDEX_VIDEO_SITE_HOST=" + service.video_site_host(),
                                      "BRINDEX_VIDEO_CHANNEL=" + service.video_channel_id(),
                                      "BRINDEX_VIDEO_LINK_HOST=" + service.video_link_host(),
                                      "CURL_CA_BUNDLE=" + service.ca_file()});
    if (pid <= 0) {
      state.SkipWithError("brindex did not start");
      return;
    }
    // MainWindow counts as shown once the splash has handed over to it.
    const bool splash =
        desktop::wait_until([&] { return x.window_sized(451, 249).has_value(); }, 60s);
    splash_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const bool shown =
        splash && desktop::wait_until([&] { return x.window_sized(1164, 768).has_value(); }, 60s);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    state.SetIterationTime(took.count());

    // A moment more for the last pictures, then the peak of the whole run.
    std::this_thread::sleep_for(500ms);
    kill(pid, SIGKILL);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    peak_mb = std::max(peak_mb, usage.ru_maxrss / 1024.0);
    if (!shown) {
      state.SkipWithError("MainWindow was not shown within 60 s");
      return;
    }
  }
  state.counters["peak_MB"] = peak_mb;
  state.counters["splash_s"] = benchmark::Counter(splash_s, benchmark::Counter::kAvgIterations);
  state.counters["limit_MB"] = memory_limit_mb;
  state.counters["limit_s"] = time_limit_s;
}
BENCHMARK(BM_StartupToMainWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
