// The buttons of the skin cards, clicked as a user clicks them, against the
// sample service: what the user is told, what the service receives, and what
// lies in the local store and the game folder afterwards.
#include "skins/card_actions.h"

#include "kit/kit.h"
#include "message_answers.h"
#include "msgbox/message_box.h"
#include "runtime/paths.h"
#include "sample_bundle.h"
#include "sample_service.h"
#include "skins/card_action_handlers.h"
#include "skins/card_templates.h"
#include "skins/catalogue_loaders.h"
#include "skins/catalogue_state.h"
#include "skins/download_finish.h"
#include "skins/download_state.h"
#include "skins/hero_skins.h"
#include "support/kit_testing.h"
#include "support/local_server.h"
#include "support/wine_prefix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The main window and the three skin lists, named by their control names as they stand; `click()`
// and `card_text()` find each list by these names inside this window.
constexpr std::string_view window = "MainWindow";
constexpr std::string_view hero_list = "皮肤列表框";
constexpr std::string_view mount_list = "坐骑皮肤列表框";
constexpr std::string_view other_list = "其他皮肤列表框";

// Elements of a skin card.
constexpr int picture = 1;
// Element numbers within one skin card. `click()` has a centre only for picture, name, action,
// view and restore; the other numbers are used only to read or overwrite a card's text.
constexpr int name_element = 3;
constexpr int hero_id_element = 4;
constexpr int pfid_element = 6;
constexpr int action = 7;
constexpr int view = 9;
constexpr int restore = 11;
constexpr int uid_element = 12;
constexpr int subpath_element = 13;

// Creates the parent folders first, so a test can seed a file at any depth in the store or game
// folder with one call. It writes in binary so the bytes on disk match `content` exactly.
void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Every file and folder below `root` with the content of the files.
std::map<std::string, std::string> tree(const fs::path& root) {
  // Keys are paths relative to `root`. Folders map to "<folder>", so comparing two snapshots
  // catches added, removed or changed files and also new empty folders. Because `std::map` is
  // ordered, equality does not depend on the order the iterator visits entries.
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).string();
    entries[relative] = entry.is_regular_file() ? file_content(entry.path()) : "<folder>";
  }
  return entries;
}

// The tab pages that bring a list on screen.
void show_list(std::string_view list) {
  // Outer tab page 2 holds all three lists. The hero list also needs page 1 of the inner tab and
  // page 2 of "皮肤选择"; the mount list is inner page 2 and the other list inner page 3.
  write_control_property(window, "选择夹EX1", Property::current_page, 2);
  if (list == hero_list) {
    write_control_property(window, "英魂美化选择夹", Property::current_page, 1);
    write_control_property(window, "皮肤选择", Property::current_page, 2);
  } else {
    write_control_property(window, "英魂美化选择夹", Property::current_page,
                           list == mount_list ? 2 : 3);
  }
}

// A click in the middle of an element of one of the first six cards (the first row).
void click(std::string_view list, int item, int element) {
  // Offsets of each element's centre within a card, measured from the card's top-left corner.
  struct Place {
    int x, y;
  };
  const std::map<int, Place> centres = {
      {picture, {65, 72}}, {name_element, {61, 154}}, {action, {64, 174}},
      {view, {64, 194}},   {restore, {64, 214}},
  };
  // The page switch and one UI pump come before the list's rectangle is read, so the click lands
  // on the list that is now on screen.
  show_list(list);
  pump_ui(1);
  const Rect area = control_rect_in_window(window, list);
  // `at()` throws for an element with no centre, such as `uid_element`. Cards sit 126 pixels
  // apart; for example, item 3's action button is clicked at (area.x + 2*126 + 64, area.y + 174),
  // which is (area.x + 316, area.y + 174).
  const Place at = centres.at(element);
  simulate_click(window, area.x + (item - 1) * 126 + at.x, area.y + at.y);
}

// The card's element text as the list holds it. Labels are compared against `gbk(...)` of the
// expected string.
Text card_text(std::string_view list, int item, int element) {
  return iconlist_get_element_text(window, list, item, element);
}

// The window and the handlers are set up once for the whole suite. Every test then gets a fresh
// sample service, prefix, download record and catalogue from `SetUp`.
class CardActionsTest : public testing::Test {
protected:
  static void SetUpTestSuite() {
    kit_start();
    register_message_box_handlers();
    register_card_action_handlers();
    answer_every_message();
    ASSERT_TRUE(load_window(window));
    lay_out_card_templates();
  }

  void SetUp() override {
    // The service must be running, and its address exported, before the catalogues are loaded
    // further down.
    ASSERT_TRUE(service_.start());
    service_.export_environment();
    base_url = "http://" + service_.service_host() + "/";
    hero_catalogue_url = base_url + "/brx/yxmh/1.js";

    // `download_task` points at this member, so the record lives as long as the fixture.
    // `TearDown` drops the downloader before clearing the pointer.
    record_.flags = 1;
    record_.connection_count = 1;
    record_.option_8 = record_.option_9 = record_.option_10 = 20000;
    record_.stop_wait_ms = 1000;
    download_task = &record_;
    downloader = std::make_unique<Download>();
    download_percent = 0;
    download_running = false;
    // `shown` collects every message box the code shows. Tests count its entries and check their
    // icon and text: icon 1 for success and icon 4 for a refusal or failure.
    shown.clear();

    // `create_directory` does not make parents, so "brindex" must come before its three
    // subfolders.
    for (const char* folder : {"brindex", "brindex/pfxid", "brindex/zqpfid", "brindex/qtid"}) {
      fs::create_directory(prefix_.drive_c() / folder);
    }
    // `game_folder` is the program's form of the path and `game_` is the same folder as a host
    // path, which the tests use to check files.
    game_folder = get_special_folder(8) + "s3_web\\brx";
    game_ = native_path(game_folder);
    ASSERT_TRUE(service_.create_game_folder(game_));

    // Loading the catalogues and showing the first hero's skins fills the three lists.
    // `clear_received` then forgets those requests, so `received_targets()` lists only what the
    // test's own clicks fetch.
    load_mount_skins();
    load_other_skins();
    load_heroes();
    show_hero_skins(1, 1);
    service_.clear_received();
  }

  // The downloader goes first because it was given `download_task`, which points at `record_`.
  void TearDown() override {
    downloader.reset();
    download_task = nullptr;
  }

  // The item of the list's first card whose catalogue record satisfies `pick`.
  int item_of(const std::vector<SampleSkin>& records,
              const std::function<bool(const SampleSkin&)>& pick) {
    // Only the first six records are searched, because `click()` reaches only the first row. The
    // result is a 1-based item number. On no match, the failure is recorded and 1 is returned so
    // the test can still run.
    for (size_t i = 0; i < records.size() && i < 6; ++i) {
      if (pick(records[i])) {
        return static_cast<int>(i) + 1;
      }
    }
    ADD_FAILURE() << "no such card in the first row";
    return 1;
  }
  const std::vector<SampleSkin>& mounts() const { return service_.catalogue().mounts; }
  const std::vector<SampleSkin>& others() const { return service_.catalogue().others; }
  // With one hero in `sizes()`, these are all the hero skins, and they are what `SetUp` put on
  // screen.
  const std::vector<SampleSkin>& hero_skins() const { return service_.catalogue().hero_skins[0]; }
  int bundle_item() {
    return item_of(others(), [](const SampleSkin& s) { return s.bundle; });
  }
  int plain_other_item() {
    return item_of(others(), [](const SampleSkin& s) { return !s.bundle; });
  }

  // Downloads the item of a card by its button and waits for the end.
  void download(std::string_view list, int item) {
    // The card must offer a download before the click. The wait ends when `skin_download_busy()`
    // reports false, whether the download succeeded or failed.
    ASSERT_EQ(card_text(list, item, action), gbk("下载"));
    click(list, item, action);
    ASSERT_TRUE(pump_until([] { return !skin_download_busy(); }));
  }

  // The local store: one subfolder per kind, each holding one folder per pfid.
  fs::path store() const { return prefix_.drive_c() / "brindex"; }

  // Few and small pictures: the cards are what matters here.
  static SampleSizes sizes() {
    // 2 hero skins, 3 mounts and 5 others all fit in the first row of six cards, so every record
    // can be clicked and `item_of` sees the whole other catalogue.
    SampleSizes sizes;
    sizes.heroes = 1;
    sizes.skins_per_hero = 2;
    sizes.mounts = 3;
    sizes.others = 5;
    sizes.videos = 0;
    sizes.picture_kb = 1;
    return sizes;
  }

  WinePrefix prefix_;
  SampleService service_{sizes()};
  TaskParam record_;
  fs::path game_;
};

// One card of each kind is downloaded, installed and restored. The checks cover the card's label,
// the message shown, the store file, the game file and the requests the service received.
TEST_F(CardActionsTest, AnItemGoesFromTheServiceIntoTheStoreIntoTheGameAndOut) {
  struct Case {
    const char* kind;
    std::string_view list;
    SampleSkin skin;
    int item;
    std::string item_path; // on the service
    fs::path stored;       // below the store
    fs::path installed;    // below the game folder
  };
  const SampleSkin& mount = mounts()[0];
  const int other_item = plain_other_item();
  const SampleSkin& other = others()[other_item - 1];
  const SampleSkin& hero = hero_skins()[1];
  std::string other_target = other.target_path.substr(1);
  std::replace(other_target.begin(), other_target.end(), '\\', '/');
  // Hero items are named hero_<hero_id><uid>. They carry ".dll" on the service and ".s3p" in the
  // store and the game. The hero case uses item 2 because it takes the second skin of the first
  // hero.
  const std::string hero_file = "hero_" + hero.hero_id + hero.uid;
  const Case cases[] = {
      {"mount", mount_list, mount, 1, "/brx/yxmh/zqid/" + mount.pfid + "/" + mount.uid + ".dll",
       "zqpfid/" + mount.pfid + "/" + mount.uid, "res/dota/character/mount/" + mount.uid},
      {"other", other_list, other, other_item,
       "/brx/yxmh/qtid/" + other.pfid + "/" + other.uid + ".dll",
       "qtid/" + other.pfid + "/" + other.uid, other_target + "/" + other.uid},
      {"hero", hero_list, hero, 2, "/brx/yxmh/xzid/" + hero.pfid + "/" + hero_file + ".dll",
       "pfxid/" + hero.pfid + "/" + hero_file + ".s3p",
       "res/dota/character/hero/hero_" + hero.hero_id + "/" + hero_file + ".s3p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // Reset per case so the message count and the request list start empty for each kind.
    shown.clear();
    service_.clear_received();
    const std::string sent = service_.item_file(c.item_path);
    ASSERT_FALSE(sent.empty());

    download(c.list, c.item);
    EXPECT_EQ(card_text(c.list, c.item, action), gbk("替换"));
    // The stored file must be byte-for-byte what the service sent for the item path.
    EXPECT_EQ(file_content(store() / c.stored), sent);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].icon, 1);
    EXPECT_EQ(shown[0].text, gbk("ID：") + c.skin.pfid + gbk("下载完成您可以使用了"));

    click(c.list, c.item, action);
    EXPECT_EQ(file_content(game_ / c.installed), sent);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].icon, 1);
    EXPECT_EQ(shown[1].text, gbk("皮肤:") + c.skin.name + gbk("替换成功"));
    // Every item path starts with "/brx/yxmh/", which is 10 characters, so the next 4 are the
    // kind's service folder: "zqid", "qtid" or "xzid". The download and the replace together must
    // produce exactly these three requests, in this order.
    const std::string service_folder = c.item_path.substr(10, 4);
    EXPECT_EQ(
        service_.received_targets(),
        (std::vector<std::string>{c.item_path, "/brx/yxmh/" + service_folder + "/" + c.skin.pfid,
                                  "/brx/yxmh/tj?uid=" + c.skin.pfid}));
    EXPECT_EQ(card_text(c.list, c.item, action), gbk("替换"));

    // A restore removes the installed copy only. The stored item stays, so the card can install it
    // again.
    click(c.list, c.item, restore);
    EXPECT_FALSE(fs::exists(game_ / c.installed));
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[2].icon, 1);
    EXPECT_EQ(shown[2].text, c.skin.name + gbk("还原成功"));
    EXPECT_TRUE(fs::exists(store() / c.stored)) << "the store keeps the item";
  }
}

// Restoring a hero skin removes the whole hero_<id> folder from the game, including other skin
// files and subfolders in it. Another hero's folder is left as it was.
TEST_F(CardActionsTest, AHeroRestoreRemovesEveryInstalledSkinOfThatHero) {
  const SampleSkin& skin = hero_skins()[0];
  const fs::path heroes = game_ / "res/dota/character/hero";
  write_file(heroes / ("hero_" + skin.hero_id) / "hero_1_09.s3p", "another skin");
  write_file(heroes / ("hero_" + skin.hero_id) / "extra/notes.txt", "notes");
  write_file(heroes / "hero_99/hero_99_01.s3p", "another hero");

  click(hero_list, 1, restore);
  EXPECT_FALSE(fs::exists(heroes / ("hero_" + skin.hero_id)));
  EXPECT_EQ(file_content(heroes / "hero_99/hero_99_01.s3p"), "another hero");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, skin.name + gbk("还原成功"));
}

// A bundle is unpacked into its store folder once, at download. Installing copies only the
// bundle's top-level entries that have a game path, and restoring deletes only those.
TEST_F(CardActionsTest, ABundleIsUnpackedOnceAndInstallsOverItsNamesakesOnly) {
  const int item = bundle_item();
  const SampleSkin& bundle = others()[item - 1];
  download(other_list, item);

  const fs::path folder = store() / "qtid" / bundle.pfid;
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, gbk("ID：") + bundle.pfid + gbk("下载完成您可以使用了"));
  // The archive itself is kept under its uid next to the unpacked entries.
  EXPECT_TRUE(fs::exists(folder / bundle.uid)) << "the archive stays beside what it held";
  for (const BundleEntry& entry : bundle_entries()) {
    EXPECT_TRUE(fs::exists(folder / fs::u8path(entry.name))) << entry.name;
  }

  std::string target = bundle.target_path.substr(1);
  std::replace(target.begin(), target.end(), '\\', '/');
  const fs::path installed = game_ / fs::u8path(target);
  // This file is seeded before the snapshot so the later tree comparisons show that it is neither
  // overwritten nor deleted.
  write_file(installed / "unrelated.txt", "left alone");
  const auto before = tree(installed);

  click(other_list, item, action);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].icon, 1);
  EXPECT_EQ(shown[1].text, gbk("皮肤:") + bundle.name + gbk("替换成功"));
  auto expected = before;
  for (const BundleEntry& entry : bundle_entries()) {
    // Entries with a '/' in their name sit in subfolders of the bundle. Only top-level files with
    // a non-empty game path are expected in the game, each under its game path with the content of
    // its unpacked copy.
    const bool top_file = entry.name.find('/') == std::string::npos;
    if (top_file && !entry.game_path.empty()) {
      expected[fs::u8path(entry.game_path).string()] =
          file_content(folder / fs::u8path(entry.name));
    }
  }
  EXPECT_EQ(tree(installed), expected) << "only the namesakes of the bundle's top files change";

  click(other_list, item, restore);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[2].text, bundle.name + gbk("还原成功"));
  for (const BundleEntry& entry : bundle_entries()) {
    const bool top_file = entry.name.find('/') == std::string::npos;
    if (top_file && !entry.game_path.empty()) {
      // The expected tree after restore is the snapshot taken before the install, minus the game
      // paths that the install added or overwrote.
      expected.erase(fs::u8path(entry.game_path).string());
    }
  }
  EXPECT_EQ(tree(installed), expected) << "the restore deletes those namesakes and nothing else";
}

// While one download is running, a second download click must leave the shared download state, the
// store and the service untouched without any message. A replace click must be refused with a
// message.
TEST_F(CardActionsTest, ASecondDownloadOrAReplaceWhileOneRunsChangesNothing) {
  const SampleSkin& first = mounts()[0];
  const SampleSkin& second = mounts()[1];
  const int other_item = plain_other_item();
  const SampleSkin& stored_other = others()[other_item - 1];
  // An other item already in the store, its card reading "替换".
  write_file(store() / "qtid" / stored_other.pfid / stored_other.uid, "stored");
  iconlist_set_element_text(window, other_list, other_item, action, gbk("替换"));

  // The service holds the first download's request until the other clicks are done.
  service_.set_stalled(true);
  click(mount_list, 1, action);
  EXPECT_EQ(card_text(mount_list, 1, action), gbk("正在下载"));
  // A snapshot of the globals that describe the running download. A refused click that changed any
  // of them would redirect or corrupt the first download.
  const auto state = [] {
    return std::make_tuple(download_category, current_pfid, current_download_url, current_file_name,
                           mount_download_row, other_download_row);
  };
  const auto running = state();

  click(mount_list, 2, action);
  // Picks an other card that is not the seeded one. With 5 others, item 1 or 2 is always in the
  // first row.
  click(other_list, plain_other_item() == 1 ? 2 : 1, action);
  EXPECT_EQ(state(), running);
  EXPECT_EQ(card_text(mount_list, 2, action), gbk("下载"));
  EXPECT_FALSE(fs::exists(store() / "zqpfid" / second.pfid));
  EXPECT_TRUE(shown.empty()) << "a refused download says nothing";

  click(other_list, other_item, action);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].icon, 4);
  EXPECT_EQ(shown[0].text, gbk("正在下载,请下载完成后再替换"));
  std::string target = stored_other.target_path.substr(1);
  std::replace(target.begin(), target.end(), '\\', '/');
  EXPECT_FALSE(fs::exists(game_ / fs::u8path(target) / stored_other.uid));

  // Once the stall is released, only the first item may have been requested, and only its card
  // becomes a replace.
  service_.set_stalled(false);
  ASSERT_TRUE(pump_until([] { return !skin_download_busy(); }));
  EXPECT_EQ(card_text(mount_list, 1, action), gbk("替换"));
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].text, gbk("ID：") + first.pfid + gbk("下载完成您可以使用了"));
  EXPECT_EQ(service_.received_targets(),
            std::vector<std::string>{"/brx/yxmh/zqid/" + first.pfid + "/" + first.uid + ".dll"});
}

// A download whose file is already in the store keeps the existing content ("kept") and adds
// nothing beside it. It shows no message at all.
TEST_F(CardActionsTest, AFileAlreadyInTheStoreIsLeftAlone) {
  const SampleSkin& mount = mounts()[2];
  write_file(store() / "zqpfid" / mount.pfid / mount.uid, "kept");
  download(mount_list, 3);
  EXPECT_EQ(tree(store() / "zqpfid" / mount.pfid),
            (std::map<std::string, std::string>{{mount.uid, "kept"}}));
  EXPECT_TRUE(shown.empty()) << "not a failure";
}

// Each case seeds the store and sets the card to a replace, then blocks the install target. The
// replace must report the failure with icon 4.
TEST_F(CardActionsTest, AWriteTheGameFolderRefusesIsReportedAsAFailure) {
  struct Case {
    const char* kind;
    std::string_view list;
    int item;
    fs::path stored;
    fs::path installed;
    Text name;
  };
  const SampleSkin& mount = mounts()[0];
  const SampleSkin& hero = hero_skins()[0];
  const std::string hero_file = "hero_" + hero.hero_id + hero.uid + ".s3p";
  const Case cases[] = {
      {"mount", mount_list, 1, "zqpfid/" + mount.pfid + "/" + mount.uid,
       "res/dota/character/mount/" + mount.uid, mount.name},
      {"hero", hero_list, 1, "pfxid/" + hero.pfid + "/" + hero_file,
       "res/dota/character/hero/hero_" + hero.hero_id + "/" + hero_file, hero.name},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    shown.clear();
    write_file(store() / c.stored, "item");
    iconlist_set_element_text(window, c.list, c.item, action, gbk("替换"));
    // A folder in the file's place: no one, the superuser included, can write it.
    fs::create_directories(game_ / c.installed / "in-use");

    click(c.list, c.item, action);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].icon, 4);
    EXPECT_EQ(shown[0].text, gbk("皮肤:") + c.name + gbk("替换失败原因:无权限请关闭游戏后替换"));
  }
}

TEST_F(CardActionsTest, ACatalogueValueThatLeavesItsFolderIsRefused) {
  // Each click uses the changed value for a path; none may act.
  struct Case {
    std::string_view list;
    int item;
    int element;
    Text value;
    int button;
    const char* label; // the action button's text, for a click on it
  };
  // A 4-byte value with an embedded NUL after "12". Built with an explicit length so the NUL is
  // kept.
  const Text with_nul("12\0x", 4);
  const int bundle = bundle_item();
  const Case cases[] = {
      {mount_list, 1, pfid_element, "..", action, "下载"},
      {mount_list, 1, pfid_element, "..", action, "替换"},
      {mount_list, 1, picture, "..\\..\\evil", action, "下载"},
      {mount_list, 1, picture, "..\\..\\evil", action, "替换"},
      {mount_list, 1, picture, "a/b", restore, nullptr},
      {other_list, 1, subpath_element, "\\..\\..\\..\\x", action, "替换"},
      {other_list, 1, subpath_element, "/../x", restore, nullptr},
      {other_list, 1, subpath_element, "C:\\windows", action, "替换"},
      // Joined to the game folder's name as it is: these name folders beside it.
      {other_list, 1, subpath_element, "_sibling\\res", action, "替换"},
      {other_list, 1, subpath_element, "x", restore, nullptr},
      {other_list, 1, pfid_element, with_nul, action, "下载"},
      {other_list, bundle, pfid_element, "..", restore, nullptr},
      {hero_list, 1, hero_id_element, "../../1", restore, nullptr},
      {hero_list, 1, hero_id_element, "../../1", action, "下载"},
      {hero_list, 1, hero_id_element, "", action, "替换"},
      {hero_list, 1, uid_element, "x\\y", action, "替换"},
      {hero_list, 1, pfid_element, "c:x", action, "下载"},
  };
  // A snapshot of the whole prefix before any case. It is compared once after all cases to show
  // that no case wrote or deleted anything.
  const auto before = tree(prefix_.root());
  for (const Case& c : cases) {
    // The trace names the value, the element and the button, so a failing case can be found; cases
    // without a label click restore ("还原").
    SCOPED_TRACE(utf8_from_gbk(c.value) + " in element " + std::to_string(c.element) + " by " +
                 (c.label ? c.label : "还原"));
    shown.clear();
    // The name is read before the element is changed, because the expected message quotes the
    // card's name.
    const Text name = card_text(c.list, c.item, name_element);
    const Text old_value = card_text(c.list, c.item, c.element);
    iconlist_set_element_text(window, c.list, c.item, c.element, c.value);
    if (c.label != nullptr) {
      iconlist_set_element_text(window, c.list, c.item, action, gbk(c.label));
    }
    click(c.list, c.item, c.button);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].icon, 4);
    EXPECT_EQ(shown[0].text, gbk("皮肤:") + name + gbk("的路径无效,已取消"));
    // Each value is put back so the next case starts from the real catalogue value.
    iconlist_set_element_text(window, c.list, c.item, c.element, old_value);
  }
  EXPECT_FALSE(skin_download_busy());
  EXPECT_EQ(tree(prefix_.root()), before) << "nothing written or deleted in the prefix";
  EXPECT_TRUE(service_.received_targets().empty()) << "nothing fetched";
}

// With the sub-path element empty, the other item is installed directly under the game folder, and
// restore removes it from there.
TEST_F(CardActionsTest, AnEmptyTargetSubPathInstallsIntoTheGameFolderItself) {
  const int item = plain_other_item();
  const SampleSkin& other = others()[item - 1];
  write_file(store() / "qtid" / other.pfid / other.uid, "stored");
  iconlist_set_element_text(window, other_list, item, subpath_element, "");
  iconlist_set_element_text(window, other_list, item, action, gbk("替换"));

  click(other_list, item, action);
  EXPECT_EQ(file_content(game_ / other.uid), "stored");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, gbk("皮肤:") + other.name + gbk("替换成功"));
  click(other_list, item, restore);
  EXPECT_FALSE(fs::exists(game_ / other.uid));
}

// Clicks on the picture, the name or a busy action button do nothing. Only the view button opens
// the item's preview address.
TEST_F(CardActionsTest, OnlyTheButtonsAct) {
  fs::path recorded = prefix_.root() / "opened.txt";
  fs::path bin = prefix_.root() / "bin";
  write_file(bin / "xdg-open", "#!/bin/sh\necho \"$1\" >> '" + recorded.string() + "'\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (bin.string() + ":" + path).c_str(), 1);

  const auto before = tree(prefix_.root());
  click(mount_list, 1, picture);
  click(mount_list, 1, name_element);
  // Both a status label and a percentage label count as busy, so the action click must be ignored.
  for (const Text& busy_text : {gbk("正在下载"), Text("42%")}) {
    iconlist_set_element_text(window, mount_list, 1, action, busy_text);
    click(mount_list, 1, action);
  }
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(tree(prefix_.root()), before);
  EXPECT_TRUE(service_.received_targets().empty());

  click(mount_list, 1, view);
  EXPECT_TRUE(pump_until([&] { return !file_content(recorded).empty(); }));
  // PATH is restored after the recording has arrived and before the content is checked.
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(file_content(recorded), mounts()[0].preview_url + "\n");
}

// A download the service never answers ends as a failure. Its partial folder is removed, the card
// and the progress bar are reset, and later downloads, including one of the same card, still work.
TEST_F(CardActionsTest, AStalledServiceEndsAsAFailedDownloadAndTheNextOneWorks) {
  const SampleSkin& stalled = mounts()[0];
  service_.set_stalled(true);
  click(mount_list, 1, action);
  // The wait bound is given explicitly here because the download ends only when the downloader
  // gives up on the stalled request.
  ASSERT_TRUE(pump_until([] { return !skin_download_busy(); }, 60000));
  service_.set_stalled(false);
  EXPECT_FALSE(fs::exists(store() / "zqpfid" / stalled.pfid)) << "the folder it made goes";
  EXPECT_EQ(card_text(mount_list, 1, action), gbk("下载"));
  EXPECT_EQ(read_control_property(window, "进度条EX1", Property::bar_position), 0);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].icon, 4);
  EXPECT_EQ(shown[0].text, gbk("皮肤:") + stalled.name + gbk("下载失败,请稍后重试"));

  const SampleSkin& next = mounts()[1];
  download(mount_list, 2);
  EXPECT_EQ(file_content(store() / "zqpfid" / next.pfid / next.uid),
            service_.item_file("/brx/yxmh/zqid/" + next.pfid + "/" + next.uid + ".dll"));
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].icon, 1);
  EXPECT_EQ(shown[1].text, gbk("ID：") + next.pfid + gbk("下载完成您可以使用了"));

  // The failed card offers its download again, and it now arrives.
  download(mount_list, 1);
  EXPECT_EQ(card_text(mount_list, 1, action), gbk("替换"));
  EXPECT_EQ(file_content(store() / "zqpfid" / stalled.pfid / stalled.uid),
            service_.item_file("/brx/yxmh/zqid/" + stalled.pfid + "/" + stalled.uid + ".dll"));
}

// A bundle that fails to unpack leaves nothing in the store and is offered for download again. The
// next download, this time of the whole archive, unpacks and installs normally.
TEST_F(CardActionsTest, ABundleThatCannotBeUnpackedIsOfferedAgainAndTheWholeOneInstalls) {
  const int item = bundle_item();
  const SampleSkin& bundle = others()[item - 1];
  const std::string path = "/brx/yxmh/qtid/" + bundle.pfid + "/" + bundle.uid + ".dll";
  const std::string archive = service_.item_file(path);
  const std::string damaged = damaged_in_last_entry(archive);
  ASSERT_FALSE(damaged.empty());
  // The service sends the archive whole each time, but damaged the first time.
  std::atomic<int> sent{0};
  // Replies to the bundle path send the damaged archive the first time and the whole one
  // afterward. Any other target gets an empty body.
  LocalServer server([&](const ReceivedRequest& r) {
    return Reply{200, {}, r.target != path ? "" : sent++ == 0 ? damaged : archive};
  });
  // Points the program's service address at this local server instead of the sample service, so
  // the bundle is fetched from here.
  setenv("BRINDEX_SERVICE_HOST", ("127.0.0.1:" + std::to_string(server.port())).c_str(), 1);
  const fs::path folder = store() / "qtid" / bundle.pfid;

  download(other_list, item);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].icon, 4);
  EXPECT_EQ(shown[0].text, gbk("皮肤:") + bundle.name + gbk("解压失败,请稍后重试"));
  EXPECT_EQ(card_text(other_list, item, action), gbk("下载"));
  EXPECT_EQ(read_control_property(window, "进度条EX1", Property::bar_position), 0);
  EXPECT_FALSE(fs::exists(folder)) << "neither the archive nor what came out of it stays";

  download(other_list, item);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].icon, 1);
  EXPECT_EQ(shown[1].text, gbk("ID：") + bundle.pfid + gbk("下载完成您可以使用了"));
  EXPECT_EQ(card_text(other_list, item, action), gbk("替换"));
  EXPECT_EQ(file_content(folder / bundle.uid), archive);
  for (const BundleEntry& entry : bundle_entries()) {
    EXPECT_TRUE(fs::exists(folder / fs::u8path(entry.name))) << entry.name;
  }

  click(other_list, item, action);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[2].icon, 1);
  EXPECT_EQ(shown[2].text, gbk("皮肤:") + bundle.name + gbk("替换成功"));
  // Exactly two archive fetches: the failed download and the successful one. The replace fetches
  // nothing more of it.
  EXPECT_EQ(sent, 2);
}

// A reply cut off midway counts as a failed download. The file is removed, along with the store
// folder if the click made it; a folder that already held another file keeps only that file.
TEST_F(CardActionsTest, AReplyCutOffMidwayIsToldAndUndone) {
  struct Case {
    const char* kind;
    std::string_view list;
    int item;
    SampleSkin skin;
    std::string item_path;     // on the service
    fs::path folder;           // the item's store folder
    const char* already_there; // a file in that folder before the click, or none
  };
  const SampleSkin& mount = mounts()[0];
  const int bundle = bundle_item();
  const SampleSkin& pack = others()[bundle - 1];
  const SampleSkin& hero = hero_skins()[0];
  const std::string hero_file = "hero_" + hero.hero_id + hero.uid;
  const Case cases[] = {
      {"mount, folder made by the click", mount_list, 1, mount,
       "/brx/yxmh/zqid/" + mount.pfid + "/" + mount.uid + ".dll", store() / "zqpfid" / mount.pfid,
       nullptr},
      {"bundle, folder made by the click", other_list, bundle, pack,
       "/brx/yxmh/qtid/" + pack.pfid + "/" + pack.uid + ".dll", store() / "qtid" / pack.pfid,
       nullptr},
      {"hero, folder holding another skin", hero_list, 1, hero,
       "/brx/yxmh/xzid/" + hero.pfid + "/" + hero_file + ".dll", store() / "pfxid" / hero.pfid,
       "hero_other.s3p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    shown.clear();
    service_.clear_received();
    // Makes the service cut off its reply for this one path.
    service_.cut_path(c.item_path);
    if (c.already_there != nullptr) {
      write_file(c.folder / c.already_there, "kept");
    }
    download(c.list, c.item);

    // Exactly one request: the failed download is not retried.
    EXPECT_EQ(service_.received_targets(), std::vector<std::string>{c.item_path});
    EXPECT_EQ(card_text(c.list, c.item, action), gbk("下载"));
    EXPECT_EQ(read_control_property(window, "进度条EX1", Property::bar_position), 0);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].icon, 4);
    EXPECT_EQ(shown[0].text, gbk("皮肤:") + c.skin.name + gbk("下载失败,请稍后重试"));
    if (c.already_there != nullptr) {
      EXPECT_EQ(tree(c.folder), (std::map<std::string, std::string>{{c.already_there, "kept"}}));
    } else {
      EXPECT_FALSE(fs::exists(c.folder));
    }
  }
}

} // namespace
