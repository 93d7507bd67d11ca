// A hero's skins: a click on a hero card fills 皮肤列表框 on page 2 from that
// hero's catalogue, with store states, use counts and pictures as of the click,
// and shows the back button.
#include "catalogue_fixture.h"
#include "runtime/text_ops.h"
#include "sample_content.h"
#include "skins/catalogue_loaders.h"
#include "web/http_bytes.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>

namespace {

using namespace catalogue_test;

const char* const heroes = "英雄列表框";
const char* const skins = "皮肤列表框";

class HeroSkins : public CatalogueTest {
protected:
  // A PNG of one colour (0xRRGGBB) that fills a skin card's picture, also
  // written to the build folder.
  static std::string solid_picture(const std::string& file_name, uint32_t colour) {
    const std::string path = std::string(BRINDEX_BUILD_DIR) + "/" + file_name;
    EXPECT_TRUE(write_png(
        path, Image{120, 100, std::vector<uint32_t>(120 * 100, 0xFF000000 | colour), true}));
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void SetUp() override {
    CatalogueTest::SetUp();
    run_on_worker(load_heroes);
    loaded_items = 0;
  }
  // The hero list in front, as the back button leaves it.
  static void show_hero_list() {
    write_control_property(window, "选择夹EX1", Property::current_page, 2);
    write_control_property(window, "英魂美化选择夹", Property::current_page, 1);
    write_control_property(window, "皮肤选择", Property::current_page, 1);
    write_control_property(window, "返回上一层", Property::visible, 0);
    pump_ui(20);
  }
  static void click_hero(int item, int x = 40, int y = 50) {
    show_hero_list();
    const Rect card = card_rect(heroes, item, 82, 99, 10, 10);
    simulate_click(window, card.x + x, card.y + y);
    pump_ui(20);
  }
  static Rect skin_card(int item) { return card_rect(skins, item, 126, 225, 0, 5); }
  // Page 2 with no skin card yet, as drawn.
  static Image empty_skin_page(const std::string& file_name) {
    write_control_property(window, "选择夹EX1", Property::current_page, 2);
    write_control_property(window, "皮肤选择", Property::current_page, 2);
    pump_ui(20);
    return render(file_name);
  }
  // Which skin cards show a picture between the name over it and the use count under it.
  static std::vector<bool> cards_with_picture(const Image& before, const Image& after, int count) {
    std::vector<bool> shown;
    for (int i = 1; i <= count; ++i) {
      const int changed = changed_pixels(before, after, skin_card(i), {10, 25, 110, 95});
      EXPECT_TRUE(changed == 0 || changed > 110 * 95 / 2) << "skin " << i << ": " << changed;
      shown.push_back(changed > 0);
    }
    return shown;
  }

  static void expect_page_two_with_back_button() {
    EXPECT_EQ(read_control_property(window, "皮肤选择", Property::current_page), 2);
    EXPECT_EQ(read_control_property(window, "返回上一层", Property::visible), 1);
    EXPECT_EQ(read_control_property(window, "时钟3", Property::timer_period), 100);
  }
  // The list holds exactly the hero's skins, in catalogue order.
  void expect_cards_of(int hero) {
    const std::vector<SampleSkin>& records = catalogue().hero_skins[hero - 1];
    ASSERT_EQ(iconlist_item_count(window, skins), int(records.size()));
    for (int i = 1; i <= int(records.size()); ++i) {
      const SampleSkin& record = records[i - 1];
      SCOPED_TRACE("hero " + std::to_string(hero) + " skin " + std::to_string(i));
      EXPECT_EQ(text(skins, i, 1), record.uid);
      EXPECT_EQ(text(skins, i, 3), record.name);
      EXPECT_EQ(text(skins, i, 4), record.hero_id);
      EXPECT_EQ(text(skins, i, 5), to_text(record.use_count) + gbk("次使用"));
      EXPECT_EQ(text(skins, i, 6), record.pfid);
      EXPECT_EQ(text(skins, i, 9), gbk("查看"));
      EXPECT_EQ(text(skins, i, 10), record.preview_url);
      EXPECT_EQ(text(skins, i, 11), gbk("还原"));
      EXPECT_EQ(text(skins, i, 12), record.uid);
      EXPECT_EQ(text(skins, i, 13), "");
    }
  }
};

TEST_F(HeroSkins, ClickOnAnyPartOfAHeroCardOpensThatHero) {
  ASSERT_GE(catalogue().heroes.size(), 3u);
  struct Spot {
    const char* part;
    int hero;
    int x, y; // inside the hero card
  };
  const Spot spots[] = {{"picture", 1, 40, 50}, {"name", 2, 6, 10}, {"skin count", 3, 40, 88}};
  for (const Spot& spot : spots) {
    SCOPED_TRACE(spot.part);
    click_hero(spot.hero, spot.x, spot.y);
    EXPECT_EQ(selected_hero_pfid, catalogue().heroes[spot.hero - 1].pfid);
    expect_page_two_with_back_button();
    expect_cards_of(spot.hero);
  }
  EXPECT_EQ(loaded_items, 0);
}

TEST_F(HeroSkins, CardsShowStoreStateAndPictureAsServed) {
  const std::vector<SampleSkin>& records = catalogue().hero_skins[0];
  ASSERT_GE(records.size(), 4u);
  put_in_store("pfxid", records[0].pfid, true);
  put_in_store("pfxid", records[1].pfid, false);
  service_->fail_path(address_path(records[2].picture_url));
  const Image before = empty_skin_page("catalogue_hero_skins_empty.png");

  click_hero(1);
  expect_cards_of(1);
  for (int i = 1; i <= int(records.size()); ++i) {
    EXPECT_EQ(text(skins, i, 7), i == 1 ? gbk("替换") : gbk("下载")) << "skin " << i;
  }
  // On a busy machine a picture may miss the click's wait and come late.
  wait_for_picture_fetches();
  const Image after = render("catalogue_hero_skins.png");
  EXPECT_EQ(cards_with_picture(before, after, 4), (std::vector<bool>{true, true, false, true}));
}

// Pictures that do not come for a while hold the click, and the window with it,
// briefly in all, not 30 s a picture; the cards come with every text and
// without pictures, which they show once the host answers.
TEST_F(HeroSkins, StalledPicturesHoldTheClickBriefly) {
  const Image before = empty_skin_page("catalogue_hero_skins_stalled_empty.png");
  stall_pictures();
  const auto clicked = std::chrono::steady_clock::now();
  click_hero(1);
  const auto held = std::chrono::steady_clock::now() - clicked;
  const Image after = render("catalogue_hero_skins_stalled.png");
  release_pictures();

  EXPECT_LT(held, std::chrono::seconds(20));
  expect_page_two_with_back_button();
  expect_cards_of(1);
  const int n = int(catalogue().hero_skins[0].size());
  EXPECT_EQ(cards_with_picture(before, after, n), std::vector<bool>(size_t(n), false));
  // Each card as its picture is served now (an earlier test of this program
  // may have made one fail).
  std::vector<bool> served;
  for (const SampleSkin& record : catalogue().hero_skins[0]) {
    served.push_back(decode_picture(http_request_bytes(record.picture_url)) != nullptr);
  }
  ASSERT_GE(std::count(served.begin(), served.end(), true), n - 1);
  const Image late = render("catalogue_hero_skins_stalled_late.png");
  EXPECT_EQ(cards_with_picture(before, late, n), served);
}

// One picture host never answers and another answers late: the pictures that
// come in time are shown, each on its own card.
TEST_F(HeroSkins, PicturesInTimeShowBesideOneThatNeverComes) {
  std::vector<SampleSkin> records = catalogue().hero_skins[0];
  ASSERT_GE(records.size(), 4u);
  const Bytes fetched = http_request_bytes(records[0].picture_url);
  const std::string late_picture(fetched.begin(), fetched.end());
  ASSERT_FALSE(late_picture.empty());
  const std::string hero = catalogue().heroes[0].pfid;
  auto pictures_host = std::make_unique<LocalServer>([&](const ReceivedRequest& request) {
    if (request.target == "/never.jpg") {
      return Reply::silence();
    }
    if (request.target == "/late.jpg") {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      return Reply{200, {{"Content-Type", "image/jpeg"}}, late_picture};
    }
    return request.target == "//brx/yxmh/pfxid/" + hero + ".js"
               ? Reply{200, {}, skin_catalogue_text(records)}
               : Reply{404};
  });
  records[1].picture_url = pictures_host->url("/never.jpg");
  records[2].picture_url = pictures_host->url("/late.jpg");
  base_url = pictures_host->url("/");
  const Image before = empty_skin_page("catalogue_hero_skins_late_empty.png");

  click_hero(1);
  expect_cards_of(1);
  const Image after = render("catalogue_hero_skins_late.png");
  EXPECT_EQ(cards_with_picture(before, after, int(records.size())),
            (std::vector<bool>{true, false, true, true}));
  pictures_host.reset(); // hangs up on the picture that never came
  wait_for_picture_fetches();
}

// A hero opened again while the pictures of its first opening are late: the
// page shows the pictures of the newest opening, in time, and only those, also
// once the earlier ones are answered.
TEST_F(HeroSkins, OpenedAgainShowsOnlyTheNewestPictures) {
  const std::vector<SampleSkin>& records = catalogue().hero_skins[0];
  const std::string hero = catalogue().heroes[0].pfid;
  const std::string first = solid_picture("catalogue_first_opening.png", 0xFF0000);
  const std::string newest = solid_picture("catalogue_newest_opening.png", 0x0000FF);
  std::atomic<int> openings{0};
  std::atomic<bool> answer_first{false};
  std::unique_ptr<LocalServer> pictures_host;
  pictures_host = std::make_unique<LocalServer>([&](const ReceivedRequest& request) {
    if (request.target.rfind("/first/", 0) == 0) {
      while (!answer_first) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      return Reply{200, {{"Content-Type", "image/png"}}, first};
    }
    if (request.target.rfind("/newest/", 0) == 0) {
      return Reply{200, {{"Content-Type", "image/png"}}, newest};
    }
    if (request.target != "//brx/yxmh/pfxid/" + hero + ".js") {
      return Reply{404};
    }
    std::vector<SampleSkin> served = records;
    const std::string folder = ++openings == 1 ? "/first/" : "/newest/";
    for (size_t i = 0; i < served.size(); ++i) {
      served[i].picture_url = pictures_host->url(folder + std::to_string(i) + ".png");
    }
    return Reply{200, {}, skin_catalogue_text(served)};
  });
  base_url = pictures_host->url("/");

  auto expect_newest_pictures = [&](const std::string& file_name) {
    const Image shown = render(file_name);
    for (int i = 1; i <= int(records.size()); ++i) {
      const Rect card = skin_card(i);
      const size_t middle = size_t(card.y + 25 + 47) * shown.width + card.x + 10 + 55;
      EXPECT_EQ(shown.pixels[middle] & 0xFFFFFF, 0x0000FFu) << file_name << " skin " << i;
    }
  };

  click_hero(1);
  click_hero(1);
  // The first opening's fetches gave way, so the newest pictures came in time.
  expect_cards_of(1);
  expect_newest_pictures("catalogue_hero_skins_opened_again.png");
  answer_first = true;
  wait_for_picture_fetches();
  expect_newest_pictures("catalogue_hero_skins_opened_again_later.png");
  pictures_host.reset();
}

TEST_F(HeroSkins, EveryClickReadsTheCountsAgainAndReplacesTheCards) {
  click_hero(1);
  service_->clear_received();
  click_hero(1);
  const std::vector<std::string> targets = service_->received_targets();
  for (const SampleSkin& record : catalogue().hero_skins[0]) {
    const std::string count = "/brx/yxmh/xzid/" + record.pfid + "/countlog.txt";
    EXPECT_NE(std::find(targets.begin(), targets.end(), count), targets.end()) << count;
  }
  expect_cards_of(1);

  click_hero(2);
  expect_cards_of(2);
}

TEST_F(HeroSkins, MissingCatalogueLeavesAnEmptyPageTwoWithTheBackButton) {
  const int hero = iconlist_insert_item(window, heroes);
  iconlist_set_element_text(window, heroes, hero, 2, "no-such-hero");
  iconlist_insert_item(window, skins);
  click_hero(hero);
  EXPECT_EQ(iconlist_item_count(window, skins), 0);
  expect_page_two_with_back_button();
}

} // namespace
