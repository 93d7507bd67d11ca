// The four catalogue loaders at once against a sample service with 300 heroes,
// 500 mount skins, 500 other items and 25 videos (pictures of about 30 KB), on
// loopback, while the UI thread paints: the wall time until every list is
// complete, beside the floor for the same work, a plain libcurl loop of the same
// requests on four threads, each reusing its connection. Goals: the loaders
// within 1.5 times the floor and under 2 s; peak memory under 400 MB.
#include "kit/kit.h"
#include "sample_service.h"
#include "skins/card_templates.h"
#include "skins/catalogue_loaders.h"
#include "skins/catalogue_state.h"
#include "skins/latest_videos.h"
#include "skins/picture_fetch.h"
#include "skins/service_hosts.h"
#include "support/kit_testing.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* window = "MainWindow";

SampleService* service = nullptr;

// A fresh MainWindow with its templates and the loading state of a new start.
void fresh_main_window() {
  destroy_window_or_control(window);
  pump_ui(10);
  load_window(window);
  lay_out_card_templates();
  base_url = "http://" + service_host() + "/";
  hero_catalogue_url = base_url + "/brx/yxmh/1.js";
  videos_loaded = 0;
  loaded_items = 0;
  other_skins_total = 0;
  heroes_total = 0;
  mount_skins_total = 0;
}

int expected_cards() {
  const SampleCatalogue& served = service->catalogue();
  return 20 + int(served.heroes.size() + served.mounts.size() + served.others.size());
}

void BM_FourLoadersAtOnce(benchmark::State& state) {
  for (auto _ : state) {
    fresh_main_window();
    const auto start = std::chrono::steady_clock::now();
    std::atomic<int> finished{0};
    std::vector<std::thread> loaders;
    for (void (*entry)() : {videos_thread, other_skins_thread, heroes_thread, mount_skins_thread}) {
      loaders.emplace_back([entry, &finished] {
        entry();
        ++finished;
      });
    }
    // The UI thread paints while the loaders fill the lists.
    while (finished < 4) {
      pump_ui(5);
    }
    const auto end = std::chrono::steady_clock::now();
    for (std::thread& loader : loaders) {
      loader.join();
    }
    // No picture thread of this round may draw into the next round's window.
    picture_fetches_ended_within(std::chrono::seconds(60));
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    if (loaded_items != expected_cards()) {
      state.SkipWithError("not every card was loaded");
    }
  }
  state.counters["cards"] = loaded_items.load();
  state.counters["peak_rss_MB"] = peak_rss_mb();
  render_window_to_png(window, std::string(BRINDEX_BUILD_DIR) + "/catalogue_load.png");
}
BENCHMARK(BM_FourLoadersAtOnce)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

size_t discard(char*, size_t size, size_t count, void*) {
  return size * count;
}

// One thread's requests on one easy handle, so its connection is reused.
void fetch_all(const std::vector<std::string>& urls) {
  CURL* handle = curl_easy_init();
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(handle, CURLOPT_CAINFO, service->ca_file().c_str());
  for (const std::string& url : urls) {
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_perform(handle);
  }
  curl_easy_cleanup(handle);
}

// The loaders' requests, one list per loader thread, in the loaders' order.
std::vector<std::vector<std::string>> loader_requests() {
  const SampleCatalogue& served = service->catalogue();
  const std::string root = "http://" + service_host();
  const std::string base = root + "/";
  std::vector<std::string> videos{"https://" + video_site_host() + "/i/" + video_channel_id() +
                                  "/videos?spm=a2hzp.8253869.0.0&order=1"};
  for (size_t i = 0; i < 20 && i < served.videos.size(); ++i) {
    videos.push_back(served.videos[i].thumbnail_url);
  }
  std::vector<std::string> heroes{base + "/brx/yxmh/1.js"};
  for (const SampleHero& hero : served.heroes) {
    heroes.push_back(hero.picture_url);
  }
  auto skins = [&](const std::string& catalogue, const std::vector<SampleSkin>& records,
                   const std::string& folder) {
    std::vector<std::string> urls{catalogue};
    for (const SampleSkin& skin : records) {
      urls.push_back(skin.picture_url);
      urls.push_back(root + "/brx/yxmh/" + folder + "/" + skin.pfid + "/countlog.txt");
    }
    return urls;
  };
  return {videos, skins(base + "/brx/yxmh/3.js", served.others, "qtid"), heroes,
          skins(base + "/brx/yxmh/zqpfid/20001.js", served.mounts, "zqid")};
}

void BM_PlainCurlFloor(benchmark::State& state) {
  const auto requests = loader_requests();
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (const auto& urls : requests) {
      threads.emplace_back(fetch_all, std::cref(urls));
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
  }
  size_t count = 0;
  for (const auto& urls : requests) {
    count += urls.size();
  }
  state.counters["requests"] = double(count);
}
BENCHMARK(BM_PlainCurlFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char** argv) {
  // Drawn into memory only: no display needed.
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  SampleSizes sizes;
  sizes.heroes = 300;
  sizes.skins_per_hero = 1;
  sizes.mounts = 500;
  sizes.others = 500;
  sizes.videos = 25;
  sizes.picture_kb = 30;
  SampleService sample(sizes);
  if (!sample.start(0, 0)) {
    std::fprintf(stderr, "the sample service did not start\n");
    return 1;
  }
  sample.export_environment();
  service = &sample;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (!kit_start()) {
    std::fprintf(stderr, "the kit did not start\n");
    return 1;
  }

  // The service makes its catalogues and pictures on first request; both
  // contestants are timed against a service that has them ready.
  for (const auto& urls : loader_requests()) {
    fetch_all(urls);
  }

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  destroy_window_or_control(window);
  return 0;
}
