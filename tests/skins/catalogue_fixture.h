#pragma once
// What the catalogue tests share: one sample service per test program, a fresh Wine
// prefix for the local store, MainWindow loaded with its card templates (its
// start-up is not run), a stand-in browser that records the addresses it is
// given, and ways to look at the window as the user sees it.
#include "kit/kit.h"
#include "kit/picture.h"
#include "runtime/text.h"
#include "sample_service.h"
#include "skins/card_templates.h"
#include "skins/catalogue_handlers.h"
#include "skins/catalogue_state.h"
#include "skins/picture_fetch.h"
#include "support/kit_testing.h"
#include "support/local_server.h"
#include "support/wine_prefix.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace catalogue_test {

inline const char* const window = "MainWindow";

// The path part of an absolute address ("http://host:1/a/b" -> "/a/b").
inline std::string address_path(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return slash == std::string::npos ? "/" : url.substr(slash);
}

// A stand-in xdg-open first on PATH; each address it is given becomes a line of
// its log file.
class StandInBrowser {
public:
  StandInBrowser() {
    folder_ = std::filesystem::path(BRINDEX_BUILD_DIR) / "catalogue-xdg-open";
    std::filesystem::create_directories(folder_);
    log_ = folder_ / "opened.txt";
    const auto script = folder_ / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log_.string() << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    setenv("PATH", (folder_.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
  }
  void clear() { std::filesystem::remove(log_); }
  // The addresses opened so far, waiting up to two seconds for `count` of them.
  std::vector<std::string> opened(size_t count) const {
    std::vector<std::string> lines;
    for (int tries = 0; tries < 200; ++tries) {
      lines.clear();
      std::ifstream in(log_);
      for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
      }
      if (lines.size() >= count) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lines;
  }

private:
  std::filesystem::path folder_;
  std::filesystem::path log_;
};

class CatalogueTest : public testing::Test {
protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(kit_start());
    browser_ = std::make_unique<StandInBrowser>();
  }
  static void TearDownTestSuite() { browser_.reset(); }

  void SetUp() override {
    service_ = &shared_service();
    ASSERT_GT(service_->http_port(), 0);
    reset_program();
  }
  void TearDown() override {
    wait_for_picture_fetches();
    destroy_window_or_control(window);
  }

  // One sample service for the whole test program: the program reads the CAs it
  // trusts once per process, and each service makes a CA of its own.
  static SampleService& shared_service() {
    static SampleService service;
    static const bool started = service.start(0, 0);
    EXPECT_TRUE(started);
    return service;
  }

  // The program's state as at start-up, pointed at the sample service as it
  // was started (every video in its page, the environment as it exported it).
  void reset_program() {
    destroy_window_or_control(window);
    service_->export_environment();
    service_->set_video_count(int(catalogue().videos.size()));
    base_url = "http://" + service_->service_host() + "/";
    hero_catalogue_url = base_url + "/brx/yxmh/1.js";
    mount_category.clear();
    selected_hero_pfid.clear();
    videos_loaded = 0;
    loaded_items = 0;
    other_skins_total = 0;
    heroes_total = 0;
    mount_skins_total = 0;
    register_catalogue_handlers();
    ASSERT_TRUE(load_window(window));
    lay_out_card_templates();
    pump_ui(20);
  }

  const SampleCatalogue& catalogue() const { return service_->catalogue(); }

  // Every picture address takes requests and answers none until release_pictures.
  void stall_pictures() {
    // Made now, so that the requests held meanwhile are answered at once when released.
    service_->prepare_pictures();
    service_->set_pictures_stalled(true);
  }
  // The held picture requests are answered, and the test goes on once every
  // picture fetch has ended and drawn what it brought.
  void release_pictures() {
    service_->set_pictures_stalled(false);
    wait_for_picture_fetches();
  }
  // Fetches still running would draw into the next test's window, and must
  // not run while the test program leaves.
  static void wait_for_picture_fetches() {
    EXPECT_TRUE(picture_fetches_ended_within(std::chrono::seconds(90)));
    pump_ui(20);
  }

  // Runs `routine` on a thread of its own while the UI loop keeps painting.
  static void run_on_worker(const std::function<void()>& routine) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
      routine();
      done = true;
    });
    while (!done) {
      pump_ui(5);
    }
    worker.join();
    pump_ui(20);
  }

  // The local store folder (or a file of that name) "C:\brindex/<store>/<name>".
  void put_in_store(const std::string& store, const std::string& name, bool as_folder) {
    const auto folder = prefix_.drive_c() / "brindex" / store;
    std::filesystem::create_directories(folder);
    if (as_folder) {
      std::filesystem::create_directory(folder / utf8_from_gbk(name));
    } else {
      std::ofstream(folder / utf8_from_gbk(name)) << "not a folder";
    }
  }

  static Text text(std::string_view list, int item, int element) {
    return iconlist_get_element_text(window, list, item, element);
  }
  static int height(std::string_view control) {
    return read_control_property(window, control, Property::height);
  }

  // The window as drawn now, also written to the build folder for people to see.
  static Image render(const std::string& file_name) {
    const std::string path = std::string(BRINDEX_BUILD_DIR) + "/" + file_name;
    EXPECT_TRUE(render_window_to_png(window, path));
    std::ifstream in(path, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto picture = decode_picture(bytes);
    return picture ? *picture->frame(0) : Image{};
  }

  // Where card `item` of a list lies in the window, from the list's card size
  // and spacing (columns fill the list's width).
  static Rect card_rect(std::string_view list, int item, int card_w, int card_h, int column_gap,
                        int row_gap) {
    const Rect area = control_rect_in_window(window, list);
    const int columns = std::max(1, (area.w + column_gap) / (card_w + column_gap));
    const int index = item - 1;
    return {area.x + index % columns * (card_w + column_gap),
            area.y + index / columns * (card_h + row_gap), card_w, card_h};
  }

  // Pixels of `part` (relative to `card`) that differ between two renders.
  static int changed_pixels(const Image& before, const Image& after, const Rect& card,
                            const Rect& part) {
    int changed = 0;
    for (int y = card.y + part.y; y < card.y + part.y + part.h; ++y) {
      for (int x = card.x + part.x; x < card.x + part.x + part.w; ++x) {
        const size_t at = size_t(y) * before.width + x;
        changed += (before.pixels[at] & 0xFFFFFF) != (after.pixels[at] & 0xFFFFFF);
      }
    }
    return changed;
  }

  static inline std::unique_ptr<StandInBrowser> browser_;
  WinePrefix prefix_;
  SampleService* service_ = nullptr;
};

} // namespace catalogue_test
