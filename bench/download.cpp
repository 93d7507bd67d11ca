// A 200 MB item file through the download manager, as a card's download runs it
// (start_skin_download, the event callback computing the percentage for every
// block, the UI loop taking the progress events), against `curl -o` fetching the
// same file from the same loopback server in the same run. Goal: at least 0.9
// times curl's throughput. The process's peak memory is reported (the server
// streams from one block, so what grows is the download's own).
// Also: a large item that arrives while the UI thread is busy, its progress
// events queueing up meanwhile; reported are how deep the download's handlers
// nested once the thread took them, the messages shown and the card's text.
#include "net/download.h"
#include "kit/kit.h"
#include "runtime/paths.h"
#include "skins/card_action_handlers.h"
#include "skins/card_templates.h"
#include "skins/download_finish.h"
#include "skins/download_state.h"
#include "skins/message_answers.h"
#include "support/local_server.h"
#include "support/wine_prefix.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int block_size = 1 << 20;
constexpr int64_t item_size = int64_t{200} * block_size;

struct Setup {
  WinePrefix prefix;
  std::string block = std::string(block_size, '\0');
  LocalServer server{[this](const ReceivedRequest&) {
    Reply reply(200, {{"Content-Length", std::to_string(item_size)}});
    reply.stream = [this](const ReplyWriter& write) {
      for (int64_t sent = 0; sent < item_size && write(block); sent += block_size) {
      }
    };
    return reply;
  }};
  TaskParam record;

  Setup() {
    for (size_t i = 0; i < block.size(); ++i) {
      block[i] = static_cast<char>(i * 2654435761u >> 13);
    }
    fs::create_directories(prefix.drive_c() / "brindex/zqpfid/200001");
    record.stop_wait_ms = 1000;
    record.option_8 = record.option_9 = record.option_10 = 20000;
    download_task = &record;
    downloader = std::make_unique<Download>();
    download_category = 2;
    current_pfid = "200001";
    current_file_name = "zq_200001.s3p";
    current_download_url = server.url("/brx/yxmh/zqid/200001/zq_200001.s3p.dll");
  }
  fs::path stored() const { return prefix.drive_c() / "brindex/zqpfid/200001/zq_200001.s3p"; }
};

Setup* setup = nullptr;

void BM_DownloadManager(benchmark::State& state) {
  const double rss_before = process_memory_mb("VmRSS");
  for (auto _ : state) {
    fs::remove(setup->stored());
    start_skin_download("2", current_file_name);
    while (download_has_task(*downloader)) {
      process_pending_events();
    }
    process_pending_events();
    if (static_cast<int64_t>(fs::file_size(setup->stored())) != item_size) {
      state.SkipWithError("the item did not arrive whole");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * item_size);
  state.counters["rss_before_MB"] = rss_before;
  state.counters["peak_rss_MB"] = process_memory_mb("VmHWM");
}
BENCHMARK(BM_DownloadManager)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_CurlCommand(benchmark::State& state) {
  const std::string target = (setup->prefix.root() / "curl.out").string();
  for (auto _ : state) {
    if (!run_tool({"curl", "-s", "-o", target, setup->server.url("/item")}) ||
        static_cast<int64_t>(fs::file_size(target)) != item_size) {
      state.SkipWithError("curl failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * item_size);
}
BENCHMARK(BM_CurlCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The download's handlers, wrapped to count how deep they run inside one another.
int handler_depth = 0;
int deepest = 0;

void counted(const std::function<void()>& handler) {
  deepest = std::max(deepest, ++handler_depth);
  handler();
  --handler_depth;
}

// MainWindow with the download's handlers: only this benchmark shows the card,
// so the throughput above is measured without the finishing step's waits.
bool load_main_window() {
  register_message_box_handlers();
  register_card_action_handlers();
  answer_every_message();
  register_handler("on_download_event",
                   [](const Event& event) { counted([&] { on_download_event(event.a); }); });
  register_handler("after_download_finished",
                   [](const Event& event) { counted([&] { after_download_finished(event.a); }); });
  if (!load_window(main_window)) {
    return false;
  }
  lay_out_card_templates();
  return true;
}

// Arguments: the item's size in MiB, how long the UI thread is busy in seconds.
void BM_ProgressWhileTheUiIsBusy(benchmark::State& state) {
  const int64_t size = state.range(0) << 20;
  const int busy_seconds = static_cast<int>(state.range(1));
  static const bool loaded = load_main_window();
  if (!loaded) {
    state.SkipWithError("MainWindow did not load");
    return;
  }
  WinePrefix prefix;
  LocalServer server([size](const ReceivedRequest&) { return Reply::large(size, false); });
  fs::create_directories(prefix.drive_c() / "brindex/zqpfid/300001");
  constexpr std::string_view mounts = "坐骑皮肤列表框";
  for (auto _ : state) {
    fs::remove(prefix.drive_c() / "brindex/zqpfid/300001/big");
    shown.clear();
    deepest = 0;
    iconlist_clear(main_window, mounts);
    const int item = iconlist_insert_item(main_window, mounts);
    iconlist_set_element_text(main_window, mounts, item, 3, gbk("坐骑"));
    iconlist_set_element_text(main_window, mounts, item, 7, gbk("正在下载"));
    download_category = 2;
    mount_download_row = item;
    current_pfid = "300001";
    current_file_name = "big";
    current_download_url = server.url("/brx/yxmh/zqid/300001/big.dll");
    download_running = true;
    start_skin_download("2", current_file_name);
    // The UI thread is busy (as opening a hero may keep it) while the blocks come.
    std::this_thread::sleep_for(std::chrono::seconds(busy_seconds));
    pump_until([] { return !skin_download_busy(); }, 120000);
    state.counters["deepest"] = deepest;
    state.counters["messages"] = static_cast<double>(shown.size());
    state.counters["replace_on_card"] =
        iconlist_get_element_text(main_window, mounts, item, 7) == gbk("替换") ? 1 : 0;
  }
}
BENCHMARK(BM_ProgressWhileTheUiIsBusy)
    ->Args({64, 3})
    ->Args({256, 5})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace

int main(int argc, char** argv) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  if (!kit_start()) {
    std::fprintf(stderr, "the kit did not start\n");
    return 1;
  }
  Setup made;
  setup = &made;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  downloader.reset();
  download_task = nullptr;
  return 0;
}
