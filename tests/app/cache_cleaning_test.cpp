/*
 * Checks the cache-cleaning feature through the main window. It covers the size caption on 按钮EX2
 * after show_cache_size counts files written under the prefix's brindex folder, a store hidden by
 * permission bits, and declining the confirmation box. The suite starts the kit and registers the
 * message-box handlers once. Each test loads MainWindow fresh, destroys it afterwards, and works
 * in its own WinePrefix member, which store() points into.
 */
#include "app/cache_cleaning.h"

#include "kit/kit.h"
#include "msgbox/message_box.h"
#include "support/kit_testing.h"
#include "support/wine_prefix.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::string_view box = "MessageWindow";

Text caption_shown() {
  return read_control_text("MainWindow", "按钮EX2", Property::display_text);
}
// "清理缓存(" + megabytes + "MB)" in GBK.
Text caption_of(const std::string& megabytes) {
  return "\xC7\xE5\xC0\xED\xBB\xBA\xB4\xE6(" + megabytes + "MB)";
}

void write_file(const fs::path& path, size_t size) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

// While it lives, the calling thread reads folders by their permission bits
// even as root (the override capabilities are dropped, then given back).
class PermissionBitsHold {
public:
  PermissionBitsHold() {
    syscall(SYS_capget, &header_, saved_);
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    // Only the effective set is lowered. Both bits lie in the first word (capabilities 0 to 31)
    // and stay in the permitted set, which is what lets the destructor's capset raise them again.
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    syscall(SYS_capset, &header_, reduced);
  }
  ~PermissionBitsHold() { syscall(SYS_capset, &header_, saved_); }
  PermissionBitsHold(const PermissionBitsHold&) = delete;
  PermissionBitsHold& operator=(const PermissionBitsHold&) = delete;

private:
  // Version 3 takes two data words, hence saved_[2]; pid 0 names the calling thread.
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
};

class CacheCleaningTest : public testing::Test {
protected:
  static void SetUpTestSuite() {
    kit_start();
    register_message_box_handlers();
  }
  void SetUp() override { ASSERT_TRUE(load_window("MainWindow")); }
  void TearDown() override { destroy_window_or_control("MainWindow"); }

  fs::path store() const { return prefix_.drive_c() / "brindex"; }

  WinePrefix prefix_;
};

TEST_F(CacheCleaningTest, TheCaptionCountsWholeMillionsOfBytes) {
  struct Case {
    std::vector<std::pair<std::string, size_t>> files; // below the store
    std::string shown;
  };
  // The caption divides the total of all files, in every subfolder, by 1,000,000 and rounds down.
  // Two files of 1,500,000 bytes give 3,000,000 and show 3, where either alone would show 1;
  // 999,999 bytes show 0.
  const Case cases[] = {
      {{}, "0"}, // no store at all
      {{{"qtid/1/a.dll", 2'500'000}}, "2"},
      {{{"zqpfid/5/a.dll", 999'999}}, "0"},
      {{{"pfxid/1/a.dll", 1'500'000}, {"qtid/2/x/b.dll", 1'500'000}}, "3"},
  };
  for (const Case& c : cases) {
    // Each case starts from no store, so files of an earlier case never add to the next one's
    // total.
    fs::remove_all(store());
    for (const auto& [path, size] : c.files)
      write_file(store() / path, size);
    show_cache_size();
    EXPECT_EQ(caption_shown(), caption_of(c.shown)) << c.shown;
  }
}

TEST_F(CacheCleaningTest, AStoreThatCannotBeReadShowsZero) {
  write_file(store() / "pfxid" / "1" / "a.dll", 2'500'000);
  // Without the hold, a run as root could still read the folder and count its 2,500,000 bytes,
  // showing 2.
  fs::permissions(store(), fs::perms::none);
  {
    PermissionBitsHold hold;
    show_cache_size();
  }
  // Owner access comes back before the expectation, so the folder is readable again whatever the
  // result.
  fs::permissions(store(), fs::perms::owner_all);
  EXPECT_EQ(caption_shown(), caption_of("0"));
}

TEST_F(CacheCleaningTest, DecliningTheQuestionLeavesTheStoreAsItIs) {
  write_file(store() / "qtid" / "3" / "item.dll", 10);
  Text question, ok, cancel;
  // Posted before the call that opens the box, the task reposts itself on the UI queue until the
  // box is loaded. Then it records the question and both button captions and clicks the centre of
  // the cancel button.
  std::function<void()> answer = [&] {
    if (!window_loaded(box)) {
      post_to_ui(answer);
      return;
    }
    question = read_control_text(box, "文本_内容", Property::display_text);
    ok = read_control_text(box, "按钮_确定", Property::display_text);
    cancel = read_control_text(box, "按钮_取消", Property::display_text);
    const Rect r = control_rect_in_window(box, "按钮_取消");
    simulate_click(box, r.x + r.w / 2, r.y + r.h / 2);
  };
  post_to_ui(answer);
  clean_cache_and_restart();

  // 清理缓存会自动重启程序是否清理, 清理, 取消
  EXPECT_EQ(question, "\xC7\xE5\xC0\xED\xBB\xBA\xB4\xE6\xBB\xE1\xD7\xD4\xB6\xAF\xD6\xD8\xC6\xF4"
                      "\xB3\xCC\xD0\xF2\xCA\xC7\xB7\xF1\xC7\xE5\xC0\xED");
  EXPECT_EQ(ok, "\xC7\xE5\xC0\xED");
  EXPECT_EQ(cancel, "\xC8\xA1\xCF\xFB");
  // Cancelling must leave the cached file in place and close the box.
  EXPECT_TRUE(fs::exists(store() / "qtid" / "3" / "item.dll"));
  EXPECT_FALSE(window_loaded(box));
}

} // namespace
