// Download and finish: the percentage a card and the progress bar show while an
// item file arrives, the answers given to the download manager, the finishing
// message and the bundle rule, and the byte search the bundle tests use.
#include "skins/download_finish.h"

#include "kit/kit.h"
#include "message_answers.h"
#include "msgbox/message_box.h"
#include "runtime/paths.h"
#include "sample_bundle.h"
#include "sample_service.h"
#include "skins/card_action_handlers.h"
#include "skins/card_templates.h"
#include "skins/download_state.h"
#include "support/kit_testing.h"
#include "support/local_server.h"
#include "support/wine_prefix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Window and control names as they stand in the loaded window; the bar's position is read back
// through its bar_position property.
constexpr std::string_view window = "MainWindow";
constexpr std::string_view bar = "进度条EX1";
constexpr std::string_view mounts = "坐骑皮肤列表框";
constexpr std::string_view others = "其他皮肤列表框";

// How deep the download's event handlers have run inside one another.
int handler_depth = 0;
// Highest value handler_depth has reached; only the large-item test resets it, and it checks that
// it stays at 3 or less.
int deepest = 0;

// A 200 that announces 100 bytes and sends `parts` of them: part k (from 1) goes
// once `gate` has reached k, or after 10 s. The connection closes after the last.
Reply gated_reply(std::vector<std::string> parts, const std::atomic<int>& gate) {
  // Content-Length is 100, so the parts' sizes add up to the bytes the download expects; fewer
  // bytes before the close leave it short.
  Reply reply(200, {{"Content-Length", "100"}});
  reply.stream = [parts = std::move(parts), &gate](const ReplyWriter& write) {
    // The first part goes at once. The part at zero-based index s waits until gate is at least s,
    // polling every 1 ms up to 10000 times (about 10 s), then is written anyway. Example: for
    // parts {49 bytes, ""} the 49 bytes go at once and the empty part waits for gate 1, after
    // which the stream ends 51 bytes short.
    for (int step = 0; step < int(parts.size()); ++step) {
      for (int i = 0; i < 10000 && gate < step; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      write(parts[step]);
    }
  };
  return reply;
}

// The archive the sample service sends for its bundle; empty when it cannot.
std::string sample_bundle_archive() {
  // A service that does not start gives an empty string; every caller asserts the archive is
  // non-empty before using it.
  SampleService service;
  if (!service.start()) {
    return {};
  }
  // Takes the first bundle among the other skins; its file sits under its pfid, named by its uid
  // with ".dll".
  for (const SampleSkin& skin : service.catalogue().others) {
    if (skin.bundle) {
      return service.item_file("/brx/yxmh/qtid/" + skin.pfid + "/" + skin.uid + ".dll");
    }
  }
  return {};
}

class DownloadFinishTest : public testing::Test {
protected:
  // Runs once for the whole suite, before any test. The handlers are registered before the window
  // is loaded, and the card templates are laid out only after it. A failed ASSERT here only
  // returns from this function.
  static void SetUpTestSuite() {
    kit_start();
    register_message_box_handlers();
    register_card_action_handlers();
    // Wraps on_download_event so each nested call raises handler_depth and deepest keeps the
    // maximum. The depth is lowered again once the real handler returns.
    register_handler("on_download_event", [](const Event& event) {
      deepest = std::max(deepest, ++handler_depth);
      on_download_event(event.a);
      --handler_depth;
    });
    answer_every_message();
    ASSERT_TRUE(load_window(window));
    lay_out_card_templates();
  }

  // The task record is a fixture member, so download_task points at storage that lives exactly as
  // long as the test.
  void SetUp() override {
    record_.flags = 1;
    record_.connection_count = 1;
    record_.option_8 = record_.option_9 = record_.option_10 = 20000;
    record_.stop_wait_ms = 1000;
    download_task = &record_;
    // A fresh Download for each test, so no queued work from an earlier test reaches this one.
    downloader = std::make_unique<Download>();
    // Shared download globals and the recorded messages are reset, so values left by one test
    // cannot satisfy the next test's checks.
    download_percent = 0;
    download_total_size = 0;
    download_running = false;
    shown.clear();
    // create_directory makes no parents, so "brindex" must come before its two subfolders in this
    // list.
    for (const char* folder : {"brindex", "brindex/zqpfid", "brindex/qtid"}) {
      fs::create_directory(prefix_.drive_c() / folder);
    }
  }

  // The downloader is destroyed while download_task still points at record_; only then is the
  // pointer cleared. Both lists are emptied and the bar set back to 0.
  void TearDown() override {
    downloader.reset();
    download_task = nullptr;
    iconlist_clear(window, mounts);
    iconlist_clear(window, others);
    write_control_property(window, bar, Property::bar_position, 0);
  }

  // A card of `list` reading "下载", named `name`; the download state set as a
  // click on it would set it.
  int card_for_download(std::string_view list, int category, const Text& name) {
    // Element 3 holds the card's name and element 7 its state text, which starts as the
    // in-progress text.
    const int item = iconlist_insert_item(window, list);
    iconlist_set_element_text(window, list, item, 3, name);
    iconlist_set_element_text(window, list, item, 7, gbk("正在下载"));
    // Category 2 records the item as the mount row; any other category records it as the other
    // row. The finishing code uses these rows to find the card.
    download_category = category;
    (category == 2 ? mount_download_row : other_download_row) = item;
    download_running = true;
    return item;
  }

  // Starts the download of the card's item as a click on "下载" does: its store
  // folder is made (when missing) and the task handed over.
  void start_download(int category, const Text& pfid, const Text& file_name,
                      const std::string& url) {
    // Sets the three globals the download reads before it is started.
    current_pfid = pfid;
    current_file_name = file_name;
    current_download_url = url;
    // Builds a text path under "C:\\brindex/": "zqpfid/" for category 2, "qtid/" otherwise, then
    // the pfid.
    const Text folder = Text("C:\\brindex/") + (category == 2 ? "zqpfid/" : "qtid/") + pfid;
    // download_made_folder names the folder only when create_directory reports success, and is
    // empty otherwise. The failure tests use it to tell a folder this download made from one that
    // was there before.
    download_made_folder = create_directory(folder) ? folder : Text();
    download_running = true;
    start_skin_download(std::to_string(category), file_name);
  }

  // A new download that fails at once (no address): what finishes next belongs to
  // it. Its failure is told; the messages a test looks at come after.
  static void start_failing_download() {
    // An empty address makes this download fail. The wait lets it finish, and clearing shown drops
    // its own failure message, so a test sees only what comes after.
    current_download_url.clear();
    download_running = true;
    start_skin_download("3", "none");
    ASSERT_TRUE(pump_until([] { return !skin_download_busy(); }));
    shown.clear();
  }

  // Element 7 is the card's state text: a percentage while downloading, or the download or replace
  // text.
  Text card_text(std::string_view list, int item) {
    return iconlist_get_element_text(window, list, item, 7);
  }

  // What a failed download leaves on screen: the card offers it again, the bar is
  // free, and one message with icon 4 said `text`.
  void expect_undone_and_told(std::string_view list, int item, const Text& text) {
    // The failure leaves the card offering the download again, the bar at 0, and one message with
    // icon 4.
    EXPECT_EQ(card_text(list, item), gbk("下载"));
    EXPECT_EQ(read_control_property(window, bar, Property::bar_position), 0);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].icon, 4);
    EXPECT_EQ(shown[0].text, text);
  }

  // Each test gets its own prefix, so the store folders under drive_c start empty.
  WinePrefix prefix_;
  TaskParam record_;
};

TEST_F(DownloadFinishTest, CardAndBarFollowTheBlocksThenTheItemIsReported) {
  // 100 bytes arriving in blocks that end at 29, 50 and 100; each block waits
  // until the test has looked at the card.
  std::atomic<int> gate{0};
  // 29 + 21 + 50 = 100 bytes, matching the announced Content-Length; the blocks end at 29, 50 and
  // 100.
  const std::string body = std::string(29, 'a') + std::string(21, 'b') + std::string(50, 'c');
  LocalServer server([&](const ReceivedRequest&) {
    return gated_reply({body.substr(0, 29), body.substr(29, 21), body.substr(50)}, gate);
  });

  const int item = card_for_download(mounts, 2, gbk("坐骑"));
  current_pfid = "70";
  current_file_name = "m70";
  current_download_url = server.url("/brx/yxmh/zqid/70/m70.dll");
  fs::create_directory(prefix_.drive_c() / "brindex/zqpfid/70");
  start_skin_download("2", current_file_name);

  // After the first 29 bytes the card must read "28%" and the bar 28; gate 1 then releases the
  // next 21 bytes.
  ASSERT_TRUE(pump_until([&] { return card_text(mounts, item) == "28%"; }));
  EXPECT_EQ(read_control_property(window, bar, Property::bar_position), 28);
  gate = 1;
  ASSERT_TRUE(pump_until([&] { return card_text(mounts, item) == "50%"; }));
  EXPECT_EQ(read_control_property(window, bar, Property::bar_position), 50);
  gate = 2;
  // After the last block the card reads the replace text, download_percent is 100 and the bar is
  // back at 0.
  ASSERT_TRUE(pump_until([&] { return card_text(mounts, item) == gbk("替换"); }));
  EXPECT_EQ(download_percent, 100);
  EXPECT_EQ(read_control_property(window, bar, Property::bar_position), 0);

  // Waits for both the message and the end of the download, so the count of messages below is
  // final.
  ASSERT_TRUE(pump_until([] { return !shown.empty() && !skin_download_busy(); }));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].icon, 1);
  EXPECT_EQ(shown[0].text, gbk("ID：70下载完成您可以使用了"));
  // The stored file takes the file name without ".dll", under the pfid folder.
  EXPECT_EQ(file_content(prefix_.drive_c() / "brindex/zqpfid/70/m70"), body);
}

TEST_F(DownloadFinishTest, AnItemOfUnannouncedSizeStillEndsAtReplace) {
  const std::string body(5000, 'z');
  LocalServer server([&](const ReceivedRequest&) {
    Reply reply(200, {{"Transfer-Encoding", "chunked"}});
    // 0x1388 is 5000, the body's length, as one chunk; no Content-Length is sent, so the total
    // size stays unknown.
    reply.stream = [&](const ReplyWriter& write) { write("1388\r\n" + body + "\r\n0\r\n\r\n"); };
    return reply;
  });
  const int item = card_for_download(mounts, 2, gbk("坐骑"));
  current_pfid = "71";
  current_file_name = "m71";
  current_download_url = server.url("/brx/yxmh/zqid/71/m71.dll");
  fs::create_directory(prefix_.drive_c() / "brindex/zqpfid/71");
  start_skin_download("2", current_file_name);

  ASSERT_TRUE(pump_until([] { return !skin_download_busy(); }));
  EXPECT_EQ(card_text(mounts, item), gbk("替换"));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, gbk("ID：71下载完成您可以使用了"));
  EXPECT_EQ(file_content(prefix_.drive_c() / "brindex/zqpfid/71/m71"), body);
}

TEST_F(DownloadFinishTest, ProgressEventsShowThePercentageOfTheLatestBlock) {
  // The bar and the card take what the last block computed, whatever raised the event.
  struct Case {
    int percent;
    Text card;
    int bar;
  };
  // All five cases reuse this one card, under category 3.
  const int item = card_for_download(others, 3, gbk("道具"));
  for (const Case& c : {Case{0, "0%", 0}, Case{28, "28%", 28}, Case{99, "99%", 99},
                        Case{100, gbk("替换"), 0}, Case{250, gbk("替换"), 0}}) {
    // Each a download of its own: one that has shown its end shows nothing more.
    start_failing_download();
    // Each case resets the card text and percentage, then raises event 2 directly. 100 and 250
    // both end at the replace text with the bar at 0.
    iconlist_set_element_text(window, others, item, 7, gbk("正在下载"));
    download_percent = c.percent;
    on_download_event(2);
    EXPECT_EQ(card_text(others, item), c.card) << c.percent;
    EXPECT_EQ(read_control_property(window, bar, Property::bar_position), c.bar) << c.percent;
  }
  EXPECT_TRUE(shown.empty()) << "progress alone never reports the item";
}

TEST_F(DownloadFinishTest, TheManagerIsAnsweredByKind) {
  struct Case {
    int kind;
    int answer;
  };
  // Known values, so the loop can show that kinds other than 3 leave both untouched.
  download_total_size = 123;
  download_percent = 7;
  // Only kind 18 gets the answer 1; every other kind listed gets 0. The 999 passed with them is
  // never stored as the total.
  for (const Case& c : {Case{18, 1}, Case{0, 0}, Case{1, 0}, Case{5, 0}, Case{17, 0}}) {
    EXPECT_EQ(download_callback_thunk(c.kind, 0, 999, 0, download_task), c.answer) << c.kind;
  }
  EXPECT_EQ(download_total_size, 123);
  EXPECT_EQ(download_percent, 7);
  // Kind 3 takes its third argument as the total size: 4096 replaces 123.
  EXPECT_EQ(download_callback_thunk(3, 0, 4096, 0, download_task), 0);
  EXPECT_EQ(download_total_size, 4096);
}

TEST_F(DownloadFinishTest, TheFinishingStepRunsOncePerDownloadAndOnlyAtFullPercent) {
  card_for_download(mounts, 2, gbk("坐骑"));
  current_pfid = "5";
  // The failing download makes this finish the first one of a new download.
  start_failing_download();
  // At 99 nothing is shown. Two calls at 100 show exactly one message, the one carrying the pfid.
  after_download_finished(99);
  EXPECT_TRUE(shown.empty());
  after_download_finished(100);
  after_download_finished(100);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, gbk("ID：5下载完成您可以使用了"));
}

TEST_F(DownloadFinishTest, ATransferCutShortIsToldAndItsEmptyFolderGoes) {
  // The reply announces 100 bytes, sends 49 and closes once the test lets it.
  std::atomic<int> cut{0};
  LocalServer server([&](const ReceivedRequest&) {
    return gated_reply({std::string(49, 'a'), ""}, cut);
  });
  struct Case {
    const char* folder_was;
    bool made_by_download;
    const char* other_file; // already in the folder
    bool folder_stays;
  };
  const Case cases[] = {
      {"made by this download", true, nullptr, false},
      {"there before", false, nullptr, true},
      {"made, then written by someone else", true, "note.txt", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder_was);
    shown.clear();
    cut = 0;
    const int item = card_for_download(mounts, 2, gbk("赤兔"));
    // The pfids "81", "82" and "83" give each case its own folder.
    current_pfid = "8" + std::to_string(++n);
    current_file_name = "m";
    current_download_url = server.url("/brx/yxmh/zqid/" + current_pfid + "/m.dll");
    const Text folder = "C:\\brindex/\\zqpfid/" + current_pfid;
    const fs::path native = prefix_.drive_c() / "brindex/zqpfid" / current_pfid;
    // The test always makes the folder itself; made_by_download only decides whether
    // download_made_folder claims it.
    fs::create_directory(native);
    if (c.other_file != nullptr) {
      std::ofstream(native / c.other_file) << "kept";
    }
    download_made_folder = c.made_by_download ? folder : Text();
    start_skin_download("2", current_file_name);

    // 49 of the 100 announced bytes give 49%, and no message yet.
    ASSERT_TRUE(pump_until([&] { return card_text(mounts, item) == "49%"; }));
    EXPECT_EQ(read_control_property(window, bar, Property::bar_position), 49);
    EXPECT_TRUE(shown.empty());
    // Releases the empty part; the stream then ends 51 bytes short of the announced length.
    cut = 1;
    ASSERT_TRUE(pump_until([] { return !skin_download_busy(); }));
    expect_undone_and_told(mounts, item, gbk("皮肤:赤兔下载失败,请稍后重试"));
    // Only the folder claimed by the download and holding nothing else is removed.
    EXPECT_EQ(fs::exists(native), c.folder_stays);
    if (c.other_file != nullptr) {
      EXPECT_EQ(file_content(native / c.other_file), "kept");
    }
    EXPECT_FALSE(fs::exists(native / "m")) << "no file, whole or partial";
  }
}

TEST_F(DownloadFinishTest, ABundleThatCannotBeUnpackedIsToldAsAFailure) {
  const std::string archive = sample_bundle_archive();
  ASSERT_FALSE(archive.empty());
  struct Case {
    const char* kind;
    std::optional<std::string> stored; // the archive as it lies in the store
  };
  const Case cases[] = {
      {"cut in the middle", archive.substr(0, archive.size() / 2)},
      {"not an archive", "not a zip"},
      {"missing", std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    card_for_download(others, 3, gbk("新春整合包"));
    current_pfid = "d" + std::to_string(++n);
    current_file_name = "pack";
    const fs::path folder = prefix_.drive_c() / "brindex/qtid" / current_pfid;
    fs::create_directory(folder);
    // The "missing" case writes no archive at all.
    if (c.stored) {
      std::ofstream(folder / "pack", std::ios::binary) << *c.stored;
    }
    // The card is set to the replace text at other_download_row, as a finished download leaves it,
    // and the finish runs at 100, which starts the unpacking.
    start_failing_download();
    iconlist_set_element_text(window, others, other_download_row, 7, gbk("替换"));
    after_download_finished(100);

    // The failure replaces the finishing message.
    expect_undone_and_told(others, other_download_row, gbk("皮肤:新春整合包解压失败,请稍后重试"));
    EXPECT_TRUE(fs::is_empty(folder)) << "the archive goes; the folder was there before";
  }
}

TEST_F(DownloadFinishTest, ABundleThatCannotBeUnpackedIsUndoneAndTheWholeOneIsUnpackedNext) {
  const std::string archive = sample_bundle_archive();
  ASSERT_FALSE(archive.empty());
  const std::string last_entry_damaged = damaged_in_last_entry(archive);
  ASSERT_FALSE(last_entry_damaged.empty());

  // served is written by the test and read on the server's thread, so both sides take the mutex.
  std::mutex mutex;
  std::string served;
  LocalServer server([&](const ReceivedRequest&) {
    std::lock_guard lock(mutex);
    return Reply{200, {}, served};
  });
  const auto serve = [&](const std::string& bytes) {
    std::lock_guard lock(mutex);
    served = bytes;
  };
  struct Case {
    const char* archive_was;
    std::string bytes;
    const char* already_there; // a file in the item's folder before the click, or none
  };
  const Case cases[] = {
      {"cut in the middle", archive.substr(0, archive.size() / 2), nullptr},
      {"not an archive", "not a zip", nullptr},
      {"damaged in its last entry", last_entry_damaged, nullptr},
      {"damaged in its last entry, in a folder holding a file", last_entry_damaged, "note.txt"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive_was);
    shown.clear();
    const int item = card_for_download(others, 3, gbk("新春整合包"));
    const Text pfid = "e" + std::to_string(++n);
    const std::string url = server.url("/brx/yxmh/qtid/" + pfid + "/pack.dll");
    const fs::path folder = prefix_.drive_c() / "brindex/qtid" / pfid;
    // Only the last case makes the folder before the click, so start_download finds it there and
    // leaves download_made_folder empty.
    if (c.already_there != nullptr) {
      fs::create_directory(folder);
      std::ofstream(folder / c.already_there) << "kept";
    }
    serve(c.bytes);
    start_download(3, pfid, "pack", url);
    ASSERT_TRUE(pump_until([] { return !skin_download_busy(); }));

    expect_undone_and_told(others, item, gbk("皮肤:新春整合包解压失败,请稍后重试"));
    if (c.already_there != nullptr) {
      ASSERT_TRUE(fs::exists(folder));
      // Exactly one entry is left, the note, so both the archive and any partly unpacked files are
      // gone.
      EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
      EXPECT_EQ(file_content(folder / c.already_there), "kept");
    } else {
      EXPECT_FALSE(fs::exists(folder)) << "the folder the download made goes with the archive";
    }

    // Clicked again once the service sends the whole archive.
    serve(archive);
    iconlist_set_element_text(window, others, item, 7, gbk("正在下载"));
    start_download(3, pfid, "pack", url);
    ASSERT_TRUE(pump_until([] { return !skin_download_busy(); }));
    // Two messages: the earlier failure, then the finishing message with the pfid.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].icon, 1);
    EXPECT_EQ(shown[1].text, gbk("ID：") + pfid + gbk("下载完成您可以使用了"));
    EXPECT_EQ(card_text(others, item), gbk("替换"));
    EXPECT_EQ(file_content(folder / "pack"), archive);
    // Every bundle entry must lie beside the stored archive, named by its UTF-8 name.
    for (const BundleEntry& entry : bundle_entries()) {
      EXPECT_TRUE(fs::exists(folder / fs::u8path(entry.name))) << entry.name;
    }
  }
}

TEST_F(DownloadFinishTest, AnEmptyReplyIsAFailedDownloadThatLeavesNothing) {
  LocalServer server([](const ReceivedRequest& r) {
    if (r.target.ends_with("/chunked.dll")) {
      // Two empty 200 replies: a chunked one that ends with the zero chunk at once, and one
      // announcing Content-Length 0.
      return Reply::raw_bytes("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n");
    }
    return Reply::raw_bytes("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  });
  struct Case {
    const char* reply;
    const char* file; // on the service
  };
  const Case cases[] = {{"Content-Length: 0", "m.dll"}, {"chunked, no chunk", "chunked.dll"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    shown.clear();
    const int item = card_for_download(mounts, 2, gbk("赤兔"));
    const Text pfid = "9" + std::to_string(++n);
    start_download(2, pfid, "m", server.url("/brx/yxmh/zqid/" + pfid + "/" + c.file));
    ASSERT_TRUE(pump_until([] { return !skin_download_busy(); }));

    expect_undone_and_told(mounts, item, gbk("皮肤:赤兔下载失败,请稍后重试"));
    // The folder start_download made must also be gone, not only the empty file.
    EXPECT_FALSE(fs::exists(prefix_.drive_c() / "brindex/zqpfid" / pfid))
        << "neither the empty file nor the folder the download made";
  }
}

TEST_F(DownloadFinishTest, AWholeFileThatCannotTakeItsNameIsToldAsAFailure) {
  // 49 of 100 bytes, then, once the test has put a folder in the file's place,
  // the rest.
  std::atomic<int> blocked{0};
  LocalServer server([&](const ReceivedRequest&) {
    return gated_reply({std::string(49, 'a'), std::string(51, 'b')}, blocked);
  });
  const int item = card_for_download(mounts, 2, gbk("赤兔"));
  start_download(2, "77", "m", server.url("/brx/yxmh/zqid/77/m.dll"));
  ASSERT_TRUE(pump_until([&] { return card_text(mounts, item) == "49%"; }));
  const fs::path folder = prefix_.drive_c() / "brindex/zqpfid/77";
  // A folder with a child now stands where the finished file "m" must go. The rest of the bytes
  // are then released.
  fs::create_directories(folder / "m/in-the-way");
  blocked = 1;
  ASSERT_TRUE(pump_until([] { return !skin_download_busy(); }));

  expect_undone_and_told(mounts, item, gbk("皮肤:赤兔下载失败,请稍后重试"));
  // Only "m" with its child is left; no partial or renamed file remains beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
      << "nothing beside what stood in the way";
  EXPECT_TRUE(fs::is_directory(folder / "m/in-the-way"));
}

TEST_F(DownloadFinishTest, ALargeItemThatArrivesWhileTheUiThreadIsBusyEndsOnce) {
  // 8 << 20 = 8388608 bytes (8 MiB).
  constexpr uint64_t size = uint64_t{8} << 20;
  LocalServer server([](const ReceivedRequest&) { return Reply::large(size, false); });
  const int item = card_for_download(mounts, 2, gbk("坐骑"));
  deepest = 0;
  start_download(2, "73", "m73", server.url("/brx/yxmh/zqid/73/m73.dll"));
  // The UI thread takes no event until every block and the end have been posted.
  for (int i = 0; i < 60000 && download_has_task(*downloader); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(pump_until([] { return !skin_download_busy(); }, 60000));

  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].icon, 1);
  EXPECT_EQ(shown[0].text, gbk("ID：73下载完成您可以使用了"));
  EXPECT_EQ(card_text(mounts, item), gbk("替换"));
  EXPECT_EQ(read_control_property(window, bar, Property::bar_position), 0);
  EXPECT_EQ(fs::file_size(prefix_.drive_c() / "brindex/zqpfid/73/m73"), size);
  // Queued events handled one after another keep the nesting shallow; a depth above 3 means
  // handlers ran inside one another.
  EXPECT_LE(deepest, 3) << "queued progress events must not wait inside one another";
}

TEST_F(DownloadFinishTest, OnlyAnOtherItemNamedAsABundleIsUnpacked) {
  SampleService service;
  ASSERT_TRUE(service.start());
  const SampleSkin* bundle = nullptr;
  // The loop does not stop at the first match, so the last bundle in the catalogue is used.
  for (const SampleSkin& skin : service.catalogue().others) {
    if (skin.bundle) {
      bundle = &skin;
    }
  }
  ASSERT_NE(bundle, nullptr);
  const std::string archive =
      service.item_file("/brx/yxmh/qtid/" + bundle->pfid + "/" + bundle->uid + ".dll");
  ASSERT_FALSE(archive.empty());

  struct Case {
    std::string_view list;
    int category;
    Text name;
    bool unpacked;
  };
  // Only the first case, in the others list with category 3 and the name ending in 整合包, expects
  // unpacking. The same ending in the mounts list does not unpack.
  const Case cases[] = {{others, 3, gbk("新春整合包"), true},
                        {others, 3, gbk("新春套装"), false},
                        {mounts, 2, gbk("坐骑整合包"), false}};
  int n = 0;
  for (const Case& c : cases) {
    card_for_download(c.list, c.category, c.name);
    current_pfid = "b" + std::to_string(++n);
    current_file_name = "pack";
    const fs::path folder = prefix_.drive_c() / "brindex/qtid" / current_pfid;
    // All three cases store the archive under qtid, even the mount case.
    fs::create_directory(folder);
    std::ofstream(folder / "pack", std::ios::binary) << archive;
    start_failing_download();
    shown.clear();
    after_download_finished(100);

    // More than one entry means files were unpacked beside "pack".
    const auto entries = std::distance(fs::directory_iterator(folder), fs::directory_iterator());
    EXPECT_EQ(entries > 1, c.unpacked) << utf8_from_gbk(c.name);
    EXPECT_EQ(shown.size(), 1u) << "one message, also while the archive reports its progress";
  }
}

TEST_F(DownloadFinishTest, FindTextPositionCountsBytes) {
  struct Case {
    Text text;
    Text sought;
    int start;
    bool ignore_case;
    int position;
  };
  // Positions count bytes from 1. In GBK each of the two leading characters takes 2 bytes, so
  // "整合包" starts at byte 5. An empty text or an empty search gives -1.
  const Case cases[] = {
      {gbk("新春整合包"), gbk("整合包"), 0, false, 5},
      {"", "a", 0, false, -1},
      {"abc", "", 0, false, -1},
      {"xabc", "ABC", 0, true, 2},
      {"xabc", "ABC", 0, false, -1},
      {"abcabc", "abc", 2, false, 4},
      {"abcabc", "abc", 7, false, -1},
      {"abc", "c", 3, false, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_text_position(c.text, c.sought, c.start, c.ignore_case), c.position)
        << c.text << " / " << c.sought << " from " << c.start;
  }
  // find_text_from gives -1 on empty text and 2 for "b" in "ab" searched from 1.
  EXPECT_EQ(find_text_from("", "a", 1), -1);
  EXPECT_EQ(find_text_from("ab", "b", 1), 2);
}

} // namespace
