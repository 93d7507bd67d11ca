// The catalogue loaders against the sample service: the cards each list shows,
// the store state of every item, the totals and the loading counter at the
// moments the splash may look, and all four loaders at once while the window
// paints.
#include "catalogue_fixture.h"
#include "runtime/text_ops.h"
#include "skins/catalogue_loaders.h"
#include "skins/latest_videos.h"
#include "skins/picture_fetch.h"
#include "web/http_bytes.h"
#include "web/http_text.h"
#include "web/regex_matcher.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>

namespace {

using namespace catalogue_test;

struct SkinListCase {
  const char* name;
  void (*load)();
  const char* list;
  const char* store; // folder of the local store below C:\brindex
  int category_page; // page of 英魂美化选择夹
  std::vector<SampleSkin> SampleCatalogue::*records;
  std::atomic<int>* total;
  bool with_target_subpath;
};

const SkinListCase skin_lists[] = {
    {"other_items", load_other_skins, "其他皮肤列表框", "qtid", 3, &SampleCatalogue::others,
     &other_skins_total, true},
    {"mount_skins", load_mount_skins, "坐骑皮肤列表框", "zqpfid", 2, &SampleCatalogue::mounts,
     &mount_skins_total, false},
};

// Reads the list and a value over and over from its own thread while a loader
// runs, and keeps the first broken promise it sees.
class Watcher {
public:
  explicit Watcher(std::function<std::string()> check)
      : thread_([this, check = std::move(check)] {
          while (!stop_) {
            std::string broken = check();
            if (!broken.empty() && first_broken_.empty()) {
              first_broken_ = broken;
            }
          }
        }) {}
  std::string stop() {
    stop_ = true;
    thread_.join();
    return first_broken_;
  }

private:
  std::atomic<bool> stop_{false};
  std::string first_broken_;
  std::thread thread_;
};

class SkinLists : public CatalogueTest, public testing::WithParamInterface<SkinListCase> {
protected:
  void show(const SkinListCase& c) {
    write_control_property(window, "选择夹EX1", Property::current_page, 2);
    write_control_property(window, "英魂美化选择夹", Property::current_page, c.category_page);
    pump_ui(20);
  }
  Rect card(const SkinListCase& c, int item) { return card_rect(c.list, item, 126, 225, 0, 5); }
};

TEST_P(SkinLists, ShowEveryRecordInCatalogueOrder) {
  const SkinListCase& c = GetParam();
  const std::vector<SampleSkin>& records = catalogue().*c.records;
  ASSERT_GE(records.size(), 4u);
  const int n = int(records.size());
  // The first item lies in the store, the second has a file of its name there,
  // the third's picture cannot be fetched.
  put_in_store(c.store, records[0].pfid, true);
  put_in_store(c.store, records[1].pfid, false);
  service_->fail_path(address_path(records[2].picture_url));

  show(c);
  const Image before = render(std::string("catalogue_") + c.name + "_empty.png");
  // No card may exist before the list's total is known.
  Watcher watcher([&] {
    const int cards = iconlist_item_count(window, c.list);
    const int total = *c.total;
    return cards > 0 && total != n ? "a card before the total: " + std::to_string(total)
                                   : std::string();
  });
  run_on_worker(c.load);
  EXPECT_EQ(watcher.stop(), "");

  EXPECT_EQ(*c.total, n);
  EXPECT_EQ(loaded_items, n);
  ASSERT_EQ(iconlist_item_count(window, c.list), n);
  for (int i = 1; i <= n; ++i) {
    const SampleSkin& record = records[i - 1];
    SCOPED_TRACE(c.name + std::string(" card ") + std::to_string(i));
    EXPECT_EQ(text(c.list, i, 1), record.uid);
    EXPECT_EQ(text(c.list, i, 3), record.name);
    EXPECT_EQ(text(c.list, i, 4), record.hero_id);
    EXPECT_EQ(text(c.list, i, 5), to_text(record.use_count) + gbk("次使用"));
    EXPECT_EQ(text(c.list, i, 6), record.pfid);
    EXPECT_EQ(text(c.list, i, 7), i == 1 ? gbk("替换") : gbk("下载"));
    EXPECT_EQ(text(c.list, i, 9), gbk("查看"));
    EXPECT_EQ(text(c.list, i, 10), record.preview_url);
    EXPECT_EQ(text(c.list, i, 11), gbk("还原"));
    EXPECT_EQ(text(c.list, i, 12), record.uid);
    EXPECT_EQ(text(c.list, i, 13), c.with_target_subpath ? record.target_path : "");
    EXPECT_EQ(text(c.list, i, 2), "");
    EXPECT_EQ(text(c.list, i, 8), "");
  }

  // Pictures between the name over the picture and the use count under it.
  const Image after = render(std::string("catalogue_") + c.name + ".png");
  const Rect picture{10, 25, 110, 95};
  for (int i : {1, 2, 4}) {
    EXPECT_GT(changed_pixels(before, after, card(c, i), picture), 110 * 95 / 2) << "card " << i;
  }
  EXPECT_EQ(changed_pixels(before, after, card(c, 3), picture), 0) << "card 3 has no picture";
}

TEST_P(SkinLists, FailedUseCountShowsTheSuffixAlone) {
  const SkinListCase& c = GetParam();
  // Use counts are asked of the service host the program was built for; the
  // catalogue still comes from base_url.
  setenv("BRINDEX_SERVICE_HOST", ("127.0.0.1:" + std::to_string(closed_port())).c_str(), 1);
  run_on_worker(c.load);
  const int n = int((catalogue().*c.records).size());
  ASSERT_EQ(iconlist_item_count(window, c.list), n);
  for (int i = 1; i <= n; ++i) {
    EXPECT_EQ(text(c.list, i, 5), gbk("次使用")) << "card " << i;
  }
}

TEST_P(SkinLists, FailedCatalogueEmptiesTheListAndPublishesZero) {
  const SkinListCase& c = GetParam();
  iconlist_insert_item(window, c.list);
  *c.total = 99;
  base_url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
  run_on_worker(c.load);
  EXPECT_EQ(iconlist_item_count(window, c.list), 0);
  EXPECT_EQ(*c.total, 0);
  EXPECT_EQ(loaded_items, 0);
}

// An id that is not a plain file name can never name an item of the store,
// even where the path it would make is a folder.
TEST_F(CatalogueTest, IdsThatAreNoFileNamesNeverReadAsStored) {
  put_in_store("qtid", "x", true);
  const std::string records =
      R"({"tp":"","vHname":"a","pfid":"..","uid":"u1","id":"0","sycs":"s","tp2":"p"},)"
      R"({"tp":"","vHname":"b","pfid":"","uid":"u2","id":"0","sycs":"s","tp2":"p"},)"
      R"({"tp":"","vHname":"c","pfid":"x","uid":"u3","id":"0","sycs":"s","tp2":"p"})";
  LocalServer catalogue_host([&](const ReceivedRequest& request) {
    return request.target == "//brx/yxmh/3.js" ? Reply{200, {}, records} : Reply{404};
  });
  base_url = catalogue_host.url("/");
  run_on_worker(load_other_skins);
  ASSERT_EQ(iconlist_item_count(window, "其他皮肤列表框"), 3);
  EXPECT_EQ(text("其他皮肤列表框", 1, 7), gbk("下载"));
  EXPECT_EQ(text("其他皮肤列表框", 2, 7), gbk("下载"));
  EXPECT_EQ(text("其他皮肤列表框", 3, 7), gbk("替换"));
}

// A list whose pictures are held past its deadline: its cards come without
// them, four picture requests wait, and once the host answers every card's
// picture is asked for, also those not asked for by the deadline, and drawn.
TEST_F(CatalogueTest, PicturesLaterThanTheDeadlineAreDrawnOnTheirCards) {
  const SkinListKind mounts{"坐骑皮肤列表框", "zqid", "C:\\brindex/zqpfid/", false, true};
  const std::vector<SampleSkin>& records = catalogue().mounts;
  const int n = int(records.size());
  ASSERT_GT(n, list_picture_threads);
  write_control_property(window, "选择夹EX1", Property::current_page, 2);
  write_control_property(window, "英魂美化选择夹", Property::current_page, 2);
  pump_ui(20);
  const Image before = render("catalogue_late_pictures_empty.png");
  const Rect picture{10, 25, 110, 95};
  auto card = [&](int i) { return card_rect(mounts.list, i, 126, 225, 0, 5); };

  stall_pictures();
  service_->clear_received();
  // The mount loader's own steps, with a short deadline.
  run_on_worker([&] {
    ImageGroup pictures;
    imagegroup_construct(pictures);
    imagegroup_init(pictures);
    RegexMatcher matcher;
    matcher.execute(skin_pattern, http_request_text(base_url + "/brx/yxmh/zqpfid/20001.js"));
    iconlist_clear(window, mounts.list);
    PictureFetch fetched(mounts.list, picture_addresses(matcher, matcher.match_count()),
                         list_picture_threads, std::chrono::milliseconds(300));
    for (int i = 1; i <= matcher.match_count(); ++i) {
      build_skin_card(mounts, matcher, fetched, pictures, i);
    }
    imagegroup_destroy(pictures);
  });
  ASSERT_EQ(iconlist_item_count(window, mounts.list), n);
  const Image on_time = render("catalogue_late_pictures_on_time.png");
  for (int i = 1; i <= n; ++i) {
    EXPECT_EQ(changed_pixels(before, on_time, card(i), picture), 0) << "card " << i;
  }
  auto picture_requests = [&] {
    int count = 0;
    for (const std::string& target : service_->received_targets()) {
      count += target.rfind("/brx/tp/", 0) == 0;
    }
    return count;
  };
  for (int tries = 0; tries < 1000 && picture_requests() < list_picture_threads; ++tries) {
    pump_ui(10);
  }
  EXPECT_EQ(picture_requests(), list_picture_threads);

  release_pictures();
  const Image late = render("catalogue_late_pictures.png");
  for (int i = 1; i <= n; ++i) {
    EXPECT_GT(changed_pixels(before, late, card(i), picture), 110 * 95 / 2) << "card " << i;
  }
  const std::vector<std::string> targets = service_->received_targets();
  for (const SampleSkin& record : records) {
    const std::string path = address_path(record.picture_url);
    EXPECT_NE(std::find(targets.begin(), targets.end(), path), targets.end()) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Catalogues, SkinLists, testing::ValuesIn(skin_lists),
                         [](const auto& info) { return std::string(info.param.name); });

using HeroList = CatalogueTest;

TEST_F(HeroList, ShowsEveryHeroAndGrowsByACardEach) {
  const std::vector<SampleHero>& records = catalogue().heroes;
  ASSERT_GE(records.size(), 3u);
  const int n = int(records.size());
  service_->fail_path(address_path(records[1].picture_url));
  const int group_height = height("分组框EX2");
  const int list_height = height("英雄列表框");

  write_control_property(window, "选择夹EX1", Property::current_page, 2);
  pump_ui(20);
  const Image before = render("catalogue_heroes_empty.png");
  // The total appears only once the first card is finished.
  Watcher watcher([&] {
    const int total = heroes_total;
    if (total == 0) {
      return std::string();
    }
    if (iconlist_item_count(window, "英雄列表框") == 0 ||
        iconlist_get_element_text(window, "英雄列表框", 1, 2) != records[0].pfid) {
      return "total " + std::to_string(total) + " before the first card was complete";
    }
    return total == n ? std::string() : "total " + std::to_string(total);
  });
  run_on_worker(load_heroes);
  EXPECT_EQ(watcher.stop(), "");

  EXPECT_EQ(heroes_total, n);
  EXPECT_EQ(loaded_items, n);
  EXPECT_EQ(height("分组框EX2"), group_height + 90 * n);
  EXPECT_EQ(height("英雄列表框"), list_height + 90 * n);
  ASSERT_EQ(iconlist_item_count(window, "英雄列表框"), n);
  for (int i = 1; i <= n; ++i) {
    const SampleHero& record = records[i - 1];
    SCOPED_TRACE("hero " + std::to_string(i));
    EXPECT_EQ(text("英雄列表框", i, 2), record.pfid);
    EXPECT_EQ(text("英雄列表框", i, 3), gbk("  皮肤:") + record.skin_count);
    EXPECT_EQ(text("英雄列表框", i, 6), record.name);
    EXPECT_EQ(text("英雄列表框", i, 4), "");
    EXPECT_EQ(text("英雄列表框", i, 5), "");
  }

  const Image after = render("catalogue_heroes.png");
  const Rect picture{10, 25, 60, 45}; // below the name, above the skin count
  auto hero_card = [](int i) { return card_rect("英雄列表框", i, 82, 99, 10, 10); };
  EXPECT_GT(changed_pixels(before, after, hero_card(1), picture), 60 * 45 / 2);
  EXPECT_EQ(changed_pixels(before, after, hero_card(2), picture), 0) << "hero 2 has no picture";
  EXPECT_GT(changed_pixels(before, after, hero_card(3), picture), 60 * 45 / 2);
}

TEST_F(HeroList, FailedCatalogueLeavesListTotalAndHeightsAlone) {
  const int group_height = height("分组框EX2");
  const int list_height = height("英雄列表框");
  hero_catalogue_url = "http://127.0.0.1:" + std::to_string(closed_port()) + "//brx/yxmh/1.js";
  run_on_worker(load_heroes);
  EXPECT_EQ(iconlist_item_count(window, "英雄列表框"), 0);
  EXPECT_EQ(heroes_total, 0);
  EXPECT_EQ(loaded_items, 0);
  EXPECT_EQ(height("分组框EX2"), group_height);
  EXPECT_EQ(height("英雄列表框"), list_height);
}

class AllCatalogues : public CatalogueTest {
protected:
  int expected_cards() const {
    const SampleCatalogue& served = catalogue();
    return 20 + int(served.others.size() + served.heroes.size() + served.mounts.size());
  }

  // As start-up runs them: four threads at once, writing the kit directly while
  // the UI thread paints. False when they have not all ended within `limit`
  // (those still running are left to themselves).
  bool run_all_loaders(std::chrono::seconds limit) {
    auto finished = std::make_shared<std::atomic<int>>(0);
    const auto give_up = std::chrono::steady_clock::now() + limit;
    for (void (*entry)() : {videos_thread, other_skins_thread, heroes_thread, mount_skins_thread}) {
      std::thread([entry, finished] {
        entry();
        ++*finished;
      }).detach();
    }
    for (int frame = 0; *finished < 4 && std::chrono::steady_clock::now() < give_up; ++frame) {
      pump_ui(5);
      if (frame % 10 == 0) {
        render("catalogue_all_loading.png");
      }
    }
    pump_ui(20);
    return *finished == 4;
  }

  // Every card of the four lists with its texts, and the counts the splash compares.
  void expect_every_card() {
    const SampleCatalogue& served = catalogue();
    EXPECT_EQ(loaded_items, expected_cards());
    EXPECT_EQ(videos_loaded, 1);
    EXPECT_EQ(other_skins_total + heroes_total + mount_skins_total + 20, expected_cards());
    ASSERT_EQ(iconlist_item_count(window, "最新视频列表框"), 20);
    for (int i = 1; i <= 20; ++i) {
      EXPECT_EQ(text("最新视频列表框", i, 3), served.videos[i - 1].title) << "video " << i;
      EXPECT_EQ(text("最新视频列表框", i, 5), served.videos[i - 1].link) << "video " << i;
    }
    ASSERT_EQ(iconlist_item_count(window, "英雄列表框"), int(served.heroes.size()));
    for (size_t i = 1; i <= served.heroes.size(); ++i) {
      EXPECT_EQ(text("英雄列表框", int(i), 2), served.heroes[i - 1].pfid) << "hero " << i;
      EXPECT_EQ(text("英雄列表框", int(i), 6), served.heroes[i - 1].name) << "hero " << i;
    }
    for (const SkinListCase& c : skin_lists) {
      const std::vector<SampleSkin>& records = served.*c.records;
      ASSERT_EQ(iconlist_item_count(window, c.list), int(records.size())) << c.name;
      for (size_t i = 1; i <= records.size(); ++i) {
        SCOPED_TRACE(c.name + std::string(" card ") + std::to_string(i));
        EXPECT_EQ(text(c.list, int(i), 1), records[i - 1].uid);
        EXPECT_EQ(text(c.list, int(i), 3), records[i - 1].name);
        EXPECT_EQ(text(c.list, int(i), 6), records[i - 1].pfid);
        EXPECT_EQ(text(c.list, int(i), 5), to_text(records[i - 1].use_count) + gbk("次使用"));
      }
    }
  }
};

TEST_F(AllCatalogues, FourLoadersAtOnceFinishEveryCard) {
  ASSERT_TRUE(run_all_loaders(std::chrono::seconds(60)));
  expect_every_card();
}

// Picture hosts that take every request and answer none for a while hold the
// loaders for a bounded time in all, not 30 s a picture: every card still comes
// with its texts and is counted, without a picture, which it shows once the
// host answers.
TEST_F(AllCatalogues, StalledPicturesHoldTheLoadersBriefly) {
  write_control_property(window, "选择夹EX1", Property::current_page, 2);
  pump_ui(20);
  const Image before = render("catalogue_stalled_heroes_empty.png");
  stall_pictures();
  const bool ended = run_all_loaders(std::chrono::seconds(90));
  const Image after = render("catalogue_stalled_heroes.png");
  release_pictures();
  ASSERT_TRUE(ended) << "the loaders did not end within 90 s";
  expect_every_card();

  const Image late = render("catalogue_stalled_heroes_late.png");
  const Rect picture{10, 25, 60, 45}; // below the name, above the skin count
  for (int i = 1; i <= 3; ++i) {
    const Rect card = card_rect("英雄列表框", i, 82, 99, 10, 10);
    EXPECT_EQ(changed_pixels(before, after, card, picture), 0) << "hero " << i << " in time";
    // As its picture is served now (an earlier test of this program may have made one fail).
    const bool served =
        decode_picture(http_request_bytes(catalogue().heroes[size_t(i) - 1].picture_url)) !=
        nullptr;
    EXPECT_EQ(changed_pixels(before, late, card, picture) > 0, served) << "hero " << i << " late";
  }
}

} // namespace
