// The latest videos against the sample service's channel page: always twenty
// cards whatever the page held, the loading caption counting to 20, the home
// page grown to hold them, and a click anywhere on a card opening its video.
#include "catalogue_fixture.h"
#include "skins/latest_videos.h"

#include <algorithm>

namespace {

using namespace catalogue_test;

const char* const list = "最新视频列表框";

class LatestVideos : public CatalogueTest {
protected:
  static void show() {
    write_control_property(window, "选择夹EX1", Property::current_page, 1);
    write_control_property(window, list, Property::visible, 1);
    pump_ui(20);
  }
  static Rect card(int item) { return card_rect(list, item, 189, 98, 20, 15); }
};

struct PageCase {
  const char* name;
  int videos;       // entries in the channel page; -1: the site cannot be reached
  int filled_cards; // cards with a title, a link and a thumbnail
};

class VideoPages : public LatestVideos, public testing::WithParamInterface<PageCase> {};

TEST_P(VideoPages, AlwaysTwentyCards) {
  const PageCase& c = GetParam();
  if (c.videos < 0) {
    setenv("BRINDEX_VIDEO_SITE_HOST", ("localhost:" + std::to_string(closed_port())).c_str(), 1);
  } else {
    service_->set_video_count(c.videos);
  }
  const int list_height = height(list);
  const int home_height = height("分组框EX1");
  const int scroll_maximum = read_control_property(window, "滚动条EX1", Property::bar_maximum);
  show();
  const Image before = render(std::string("catalogue_videos_") + c.name + "_empty.png");

  run_on_worker(load_latest_videos);

  EXPECT_EQ(videos_loaded, 1);
  EXPECT_EQ(loaded_items, 20);
  EXPECT_EQ(read_control_text(window, "正在加载标题", Property::display_text),
            gbk("正在加载中，请稍候...20/20"));
  EXPECT_EQ(height(list), list_height + 3000);
  EXPECT_EQ(height("分组框EX1"), home_height + 1400);
  EXPECT_EQ(read_control_property(window, "滚动条EX1", Property::bar_maximum), scroll_maximum + 40);

  ASSERT_EQ(iconlist_item_count(window, list), 20);
  const std::vector<SampleVideo>& videos = catalogue().videos;
  ASSERT_GE(int(videos.size()), c.filled_cards);
  for (int i = 1; i <= 20; ++i) {
    SCOPED_TRACE("card " + std::to_string(i));
    const bool filled = i <= c.filled_cards;
    EXPECT_EQ(text(list, i, 3), filled ? videos[i - 1].title : "");
    EXPECT_EQ(text(list, i, 5), filled ? videos[i - 1].link : "");
    EXPECT_EQ(text(list, i, 4), "");
  }

  // The two visible rows: a thumbnail only on filled cards, the dark caption
  // strip on every card.
  const Image after = render(std::string("catalogue_videos_") + c.name + ".png");
  for (int i = 1; i <= 8; ++i) {
    const bool filled = i <= c.filled_cards;
    const int thumbnail = changed_pixels(before, after, card(i), {5, 5, 55, 65});
    if (filled) {
      EXPECT_GT(thumbnail, 55 * 65 / 2) << "card " << i;
    } else {
      EXPECT_EQ(thumbnail, 0) << "card " << i;
    }
    EXPECT_GT(changed_pixels(before, after, card(i), {0, 80, 10, 16}), 10 * 16 / 2)
        << "strip of card " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, VideoPages,
                         testing::Values(PageCase{"more_than_twenty", 25, 20},
                                         PageCase{"three", 3, 3}, PageCase{"unreachable", -1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LatestVideos, TitlesKeepTheirCharacterReferences) {
  run_on_worker(load_latest_videos);
  bool reference_seen = false;
  for (int i = 1; i <= 20; ++i) {
    reference_seen |= text(list, i, 3).find('&') != Text::npos;
  }
  EXPECT_TRUE(reference_seen);
}

TEST_F(LatestVideos, ClickAnywhereOnACardOpensItsVideo) {
  service_->set_video_count(3);
  run_on_worker(load_latest_videos);
  show();

  struct Spot {
    int item;
    int x, y; // inside the card
  };
  const Spot spots[] = {{2, 20, 40}, {2, 94, 41}, {2, 20, 88}, {5, 94, 41}};
  browser_->clear();
  for (const Spot& spot : spots) {
    const Rect at = card(spot.item);
    simulate_click(window, at.x + spot.x, at.y + spot.y);
  }
  const std::string service = "http://" + service_->video_link_host() + "/?url=https:";
  const std::string second = service + catalogue().videos[1].link;
  ASSERT_EQ(catalogue().videos[1].link.rfind("//", 0), 0u);
  // A card without a video still opens the service, with nothing after "https:".
  // The stand-in browsers may finish in any order.
  std::vector<std::string> opened = browser_->opened(4);
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened, (std::vector<std::string>{service, second, second, second}));
}

} // namespace
