// The card templates of the five lists: a click lands on the element the
// template puts there, texts are drawn where and in the colour the template
// says, and the data kept in a card is never seen.
#include "catalogue_fixture.h"

#include "kit/embedded.h"
#include "kit/image_group.h"

#include <map>

namespace {

using namespace catalogue_test;

// The card size and gaps that card_rect needs to find a card on screen, plus the tab pages that
// show() selects so the list is visible.
struct ListShape {
  const char* list;
  int card_w, card_h, column_gap, row_gap;
  int main_page, category_page, hero_page; // pages of 选择夹EX1, 英魂美化选择夹, 皮肤选择
};

// For videos, card_rect counts columns as max(1, (width + 20) / 209). Item 2 is therefore 209 px
// right of item 1 when two columns fit, or 113 px lower when only one does.
const ListShape videos{"最新视频列表框", 189, 98, 20, 15, 1, 1, 1};
const ListShape heroes{"英雄列表框", 82, 99, 10, 10, 2, 1, 1};
const ListShape hero_skins{"皮肤列表框", 126, 225, 0, 5, 2, 1, 2};
const ListShape mounts{"坐骑皮肤列表框", 126, 225, 0, 5, 2, 2, 1};
const ListShape others{"其他皮肤列表框", 126, 225, 0, 5, 2, 3, 1};

// The defaulted == lets EXPECT_EQ compare the whole vector of recorded clicks, control name and
// the event's a and b values together.
struct Clicked {
  std::string list;
  int item = 0;
  int element = 0;
  bool operator==(const Clicked&) const = default;
};

class CardTemplates : public CatalogueTest {
protected:
  // The base SetUp has already loaded the window and registered the catalogue handlers. The loop
  // below then replaces the five click handlers with recorders.
  void SetUp() override {
    CatalogueTest::SetUp();
    // Every list's click handler records what was clicked.
    for (const char* name : {"open_video_link", "show_hero_skins", "on_hero_skin_item_clicked",
                             "on_mount_skin_item_clicked", "on_other_skin_item_clicked"}) {
      register_handler(name, [this](const Event& event) {
        clicks.push_back({event.control, event.a, event.b});
      });
    }
  }
  // Restores the catalogue handlers before the window goes, so no registered handler still writes
  // into this fixture's `clicks` after the test ends.
  void TearDown() override {
    register_catalogue_handlers();
    CatalogueTest::TearDown();
  }

  // Selects the three tab pages first and then makes the list visible. Pumping the UI lets the
  // change be painted before a render or a simulated click.
  static void show(const ListShape& shape) {
    write_control_property(window, "选择夹EX1", Property::current_page, shape.main_page);
    write_control_property(window, "英魂美化选择夹", Property::current_page, shape.category_page);
    write_control_property(window, "皮肤选择", Property::current_page, shape.hero_page);
    write_control_property(window, shape.list, Property::visible, 1);
    pump_ui(20);
  }
  static Rect card(const ListShape& shape, int item) {
    return card_rect(shape.list, item, shape.card_w, shape.card_h, shape.column_gap, shape.row_gap);
  }
  // Appends one item and sets only the elements in `texts`, so an empty map leaves a card with no
  // texts. The refresh redraws the list with them.
  static void fill(const ListShape& shape, const std::map<int, Text>& texts) {
    const int item = iconlist_insert_item(window, shape.list);
    for (const auto& [element, value] : texts) {
      iconlist_set_element_text(window, shape.list, item, element, value);
    }
    iconlist_refresh(window, shape.list);
  }

  std::vector<Clicked> clicks;
};

// The mask drops the top byte, so only red, green and blue are compared. Pixels are stored row by
// row, width per row.
uint32_t rgb(const Image& image, int x, int y) {
  return image.pixels[size_t(y) * image.width + x] & 0xFFFFFF;
}

// Pixels inside `part` of `card` near the colour 0xRRGGBB.
int pixels_near(const Image& image, const Rect& card, const Rect& part, uint32_t colour) {
  int count = 0;
  for (int y = card.y + part.y; y < card.y + part.y + part.h; ++y) {
    for (int x = card.x + part.x; x < card.x + part.x + part.w; ++x) {
      const uint32_t p = rgb(image, x, y);
      int distance = 0;
      for (int shift : {0, 8, 16}) {
        distance += std::abs(int(p >> shift & 0xFF) - int(colour >> shift & 0xFF));
      }
      // A pixel counts when its three channel differences sum below 60. For example, 0xF08810
      // against 0xFF8000 gives 15 + 8 + 16 = 39 and counts.
      count += distance < 60;
    }
  }
  return count;
}

int dark_pixels(const Image& image, const Rect& card, const Rect& part) {
  int count = 0;
  for (int y = card.y + part.y; y < card.y + part.y + part.h; ++y) {
    for (int x = card.x + part.x; x < card.x + part.x + part.w; ++x) {
      const uint32_t p = rgb(image, x, y);
      // Dark means a channel sum below 300, an average under 100 per channel. For example,
      // 0x404040 sums to 192 and counts.
      count += (p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF) < 3 * 100;
    }
  }
  return count;
}

TEST_F(CardTemplates, ClickReportsTheElementTheTemplatePutsThere) {
  struct Case {
    const ListShape* shape;
    std::map<int, Text> texts;
    int x, y; // inside the card
    int element;
  };
  const Case cases[] = {
      {&videos, {{3, "Title"}}, 20, 40, 1},
      {&videos, {{3, "Title"}}, 94, 41, 4},
      {&videos, {{3, "Title"}}, 20, 88, 3},
      {&heroes, {{3, "  12"}, {6, "Name"}}, 40, 50, 1},
      {&heroes, {{3, "  12"}, {6, "Name"}}, 6, 10, 6},
      {&heroes, {{3, "  12"}, {6, "Name"}}, 40, 88, 3},
      {&others, {{3, "Name"}, {6, "77"}, {7, "D"}, {9, "V"}, {11, "R"}}, 60, 60, 12},
      {&others, {{3, "Name"}, {6, "77"}, {7, "D"}, {9, "V"}, {11, "R"}}, 60, 154, 3},
      {&others, {{3, "Name"}, {6, "77"}, {7, "D"}, {9, "V"}, {11, "R"}}, 60, 174, 7},
      {&mounts, {{3, "Name"}, {7, "D"}, {9, "V"}, {11, "R"}}, 60, 194, 9},
      {&hero_skins, {{3, "Name"}, {7, "D"}, {9, "V"}, {11, "R"}}, 60, 214, 11},
  };
  // Each case fills two identical items and clicks the second card. The report must therefore name
  // item 2, which catches a click landing on the wrong card.
  for (const Case& c : cases) {
    // Cleared first so items left by the previous case do not shift the numbering.
    iconlist_clear(window, c.shape->list);
    fill(*c.shape, c.texts);
    fill(*c.shape, c.texts);
    show(*c.shape);
    // Cleared after show() so only the simulated click is recorded.
    clicks.clear();
    const Rect second = card(*c.shape, 2);
    simulate_click(window, second.x + c.x, second.y + c.y);
    EXPECT_EQ(clicks, (std::vector<Clicked>{{c.shape->list, 2, c.element}}))
        << c.shape->list << " at " << c.x << "," << c.y;
  }
}

TEST_F(CardTemplates, TextsAreDrawnInTheirPlaceAndColour) {
  fill(videos, {{3, "Some video title"}});
  fill(heroes, {{3, gbk("  皮肤:5")}, {6, "Hero"}});
  fill(others, {{3, "Skin name"}, {5, gbk("12次使用")}, {6, "4711"}, {7, gbk("下载")}});

  // The white title on the dark caption strip, the strip's picture set as the
  // video loader sets it.
  const EmbeddedFileEntry* strip = embedded_file("pictures/caption_strip.png");
  // ASSERT because the entry is dereferenced right after.
  ASSERT_NE(strip, nullptr);
  ImageGroup group;
  imagegroup_construct(group);
  imagegroup_init(group);
  const int band = imagegroup_add_image(group, Bytes(strip->data, strip->data + strip->size));
  iconlist_set_element_value(window, videos.list, 1, 2, imagegroup_get_image(group, band));
  imagegroup_destroy(group);
  show(videos);
  const Image home = render("catalogue_templates_video.png");
  const Rect video = card(videos, 1);
  // The band from y 78 to 98 is the bottom 20 rows of the 98-high video card. It needs some white
  // title pixels, and over half of its 3780 pixels (1890) must be dark.
  EXPECT_GT(pixels_near(home, video, {0, 78, 189, 20}, 0xFFFFFF), 20);
  EXPECT_GT(dark_pixels(home, video, {0, 78, 189, 20}), 189 * 20 / 2);

  show(heroes);
  const Image hero_page = render("catalogue_templates_hero.png");
  // The name in orange (0x80FF is 0xBBGGRR) over the top of the picture.
  EXPECT_GT(pixels_near(hero_page, card(heroes, 1), {4, 2, 114, 19}, 0xFF8000), 10);
  // The same orange must be absent lower down, which shows the name is drawn at the top.
  EXPECT_EQ(pixels_near(hero_page, card(heroes, 1), {4, 80, 114, 19}, 0xFF8000), 0);

  show(others);
  const Image other_page = render("catalogue_templates_other.png");
  const Rect first = card(others, 1);
  EXPECT_GT(pixels_near(other_page, first, {4, 145, 114, 19}, 0xFF0000), 10); // name, red
  EXPECT_GT(pixels_near(other_page, first, {4, 128, 122, 15}, 0xFFFF00), 10); // count, yellow
  EXPECT_GT(pixels_near(other_page, first, {4, 2, 122, 19}, 0xFF8000), 10);   // pfid, orange
  // The button area below the name must hold no pixel near the name's red.
  EXPECT_EQ(pixels_near(other_page, first, {4, 165, 121, 59}, 0xFF0000), 0);  // buttons
}

TEST_F(CardTemplates, KeptDataReadsBackExactlyAndIsNeverSeen) {
  // The same text goes into every kept element of a list.
  const Text data = "\x81\x40 //v.example/x?y=1&z=\xFE\xFE kept";
  struct Case {
    const ListShape* shape;
    std::vector<int> elements;
  };
  // For each list, the elements its template keeps without drawing.
  const Case cases[] = {{&videos, {5}}, {&heroes, {2}}, {&others, {1, 4, 10, 12, 13}}};
  for (const Case& c : cases) {
    iconlist_clear(window, c.shape->list);
    // One card with no texts, rendered before the kept data is written.
    fill(*c.shape, {});
    show(*c.shape);
    const Image before = render("catalogue_templates_data_before.png");
    for (int element : c.elements) {
      iconlist_set_element_text(window, c.shape->list, 1, element, data);
    }
    iconlist_refresh(window, c.shape->list);
    const Image after = render("catalogue_templates_data_after.png");
    for (int element : c.elements) {
      EXPECT_EQ(text(c.shape->list, 1, element), data) << c.shape->list << " " << element;
    }
    // Whole pixel vectors are compared, so any drawn kept text would change at least one pixel.
    EXPECT_EQ(before.pixels, after.pixels) << c.shape->list;
  }
}

} // namespace
