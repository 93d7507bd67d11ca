// A 200 MB mount skin replaced into the game folder by its card's "替换" button
// (counting requests to a loopback service, the copy, the MD5 check of source
// and copy, the message answered at once), against the floor of the same work
// done by `cp` and two `md5sum` runs in the same run. Goals: within 1.3 times
// the floor, and the replace's own memory under 64 MB.
#include "kit/kit.h"
#include "msgbox/message_box.h"
#include "runtime/paths.h"
#include "skins/card_action_handlers.h"
#include "skins/card_actions.h"
#include "skins/card_templates.h"
#include "skins/download_state.h"
#include "support/kit_testing.h"
#include "support/local_server.h"
#include "support/wine_prefix.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each block is 1,048,576 bytes, so the stored skin is 200 of them, 209,715,200 bytes, which is
// also the byte count both benchmarks report per iteration.
constexpr int block_size = 1 << 20;
constexpr int blocks = 200;
// The name of the icon list that holds the mount skin cards; every iconlist call below and the
// click handler refer to it by this text.
constexpr std::string_view list = "坐骑皮肤列表框";

// Members are initialised in declaration order, so `prefix` must stay above `stored`, whose path
// is built from the prefix's C drive.
struct Setup {
  WinePrefix prefix;
  // Every request, whatever its target, is answered 200 with the body "1".
  LocalServer service{[](const ReceivedRequest&) { return Reply(200, {}, "1"); }};
  fs::path stored = prefix.drive_c() / "brindex/zqpfid/200001/zq_200001.s3p";
  fs::path game;
  Text last_message;

  Setup() {
    fs::create_directories(stored.parent_path());
    // One buffer is reused for every block; each byte is rewritten from both its index and the
    // block number, so no two blocks of the file are alike.
    std::string block(block_size, '\0');
    std::ofstream out(stored, std::ios::binary);
    for (int b = 0; b < blocks; ++b) {
      for (size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<char>((i + static_cast<size_t>(b)) * 2654435761u >> 13);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    out.close();
    // The third argument 1 overwrites any value already set; the replace's requests then go to the
    // loopback server on its own port.
    setenv("BRINDEX_SERVICE_HOST", ("127.0.0.1:" + std::to_string(service.port())).c_str(), 1);
    // The Windows form is kept in `game_folder` and its native form in `game`, where the mount
    // folder is made up front.
    game_folder = get_special_folder(8) + "s3_web\\brx";
    game = native_path(game_folder);
    fs::create_directories(game / "res/dota/character/mount");

    register_message_box_handlers();
    register_card_action_handlers();
    // The message is read and answered at once.
    register_handler("setup_message_box", [this](const Event&) {
      setup_message_box();
      last_message = message;
      post_to_ui([] { message_box_ok(); });
    });
    load_window(main_window);
    lay_out_card_templates();
    const int item = iconlist_insert_item(main_window, list);
    iconlist_set_element_text(main_window, list, item, 1, "zq_200001.s3p");
    iconlist_set_element_text(main_window, list, item, 3, gbk("赤兔宝马"));
    iconlist_set_element_text(main_window, list, item, 6, "200001");
    // The card's button column holds the 替换 text; the click at 310 names this column, 7.
    iconlist_set_element_text(main_window, list, item, 7, gbk("替换"));
  }
};

// Null until `main` points it at its own `Setup`, which happens before any benchmark runs.
Setup* setup = nullptr;

void BM_ReplaceWithCheck(benchmark::State& state) {
  // VmRSS before the loop and VmHWM, the process's peak resident size, after it; their difference
  // is the replace's own memory.
  const double rss_before = process_memory_mb("VmRSS");
  for (auto _ : state) {
    // Cleared each pass so a message left from the previous replace cannot pass the check.
    setup->last_message.clear();
    on_mount_skin_item_clicked(1, 7);
    if (setup->last_message != gbk("皮肤:赤兔宝马替换成功")) {
      state.SkipWithError("the replace was not reported as done");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * int64_t{blocks} * block_size);
  state.counters["rss_before_MB"] = rss_before;
  state.counters["peak_rss_MB"] = process_memory_mb("VmHWM");
}
// Real time, because the replace also waits on the loopback service and on file I/O; each run
// lasts at least 3 seconds.
BENCHMARK(BM_ReplaceWithCheck)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_CopyAndTwoDigestsFloor(benchmark::State& state) {
  const std::string source = setup->stored.string();
  const std::string target = (setup->prefix.root() / "floor.s3p").string();
  for (auto _ : state) {
    // The `||` chain stops at the first failure, so a failed `cp` skips both digests.
    if (!run_tool({"cp", source, target}) || !run_tool({"md5sum", source}) ||
        !run_tool({"md5sum", target})) {
      state.SkipWithError("cp or md5sum failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * int64_t{blocks} * block_size);
}
BENCHMARK(BM_CopyAndTwoDigestsFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

} // namespace

int main(int argc, char** argv) {
  // SDL's dummy video driver lets the kit start without a display; it must be set before
  // `kit_start`.
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  if (!kit_start()) {
    std::fprintf(stderr, "the kit did not start\n");
    return 1;
  }
  // Lives on `main`'s stack through every benchmark, and is torn down only after the main window
  // is destroyed.
  Setup made;
  setup = &made;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  destroy_window_or_control(main_window);
  return 0;
}
