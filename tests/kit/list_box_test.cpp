// List boxes: items with icons, the selection rules and item_chosen on a click.
#include "kit/image_group.h"
#include "kit/kit.h"
#include "kit/picture.h"
#include "support/kit_testing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Items are 40 pixels high; the list lies at (20, 30).
constexpr int list_x = 20;
// list_x and list_y must match the control's left and top in the form, since item_y and every
// click point are built from them.
constexpr int list_y = 30;
constexpr int item_height = 40;

constexpr uint32_t white = 0xFFFFFF;
constexpr uint32_t red = 0xFF0000;

Bytes file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ListBoxes : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(kit_start());
    add_test_form("ListWindow", R"({
      "window": "ListWindow", "left": 0, "top": 0, "width": 240, "height": 220,
      "controls": [
        { "name": "导航", "kind": "listbox", "left": 20, "top": 30, "width": 192, "height": 170,
          "font": { "face": "微软雅黑", "size": 14 }, "text_colour": 0,
          "events": { "item_chosen": "nav_chosen" } }
      ] })");
    chosen.clear();
    // Records the item number from event.a of each item_chosen event, in order.
    register_handler("nav_chosen", [this](const Event& event) { chosen.push_back(event.a); });
    ASSERT_TRUE(load_window("ListWindow"));
    // Three items are added in SetUp, so the first item a test adds is number 4.
    for (const char* text : {"首页", "英魂美化", "个人中心"})
      add(gbk(text));
  }
  void TearDown() override { destroy_window_or_control("ListWindow"); }

  static int add(const Text& text, int icon = -1) {
    return listbox_add_item("ListWindow", "导航", text, icon);
  }
  static void select(int item, bool selected, bool clear_others) {
    listbox_set_item_selected("ListWindow", "导航", item, selected, clear_others);
  }
  // Gives the first selected item, or 0 when none is.
  static int selected() { return listbox_selected_item("ListWindow", "导航"); }
  // The middle of an item's row in window coordinates: item 3 gives 30 + 2 * 40 + 20 = 130.
  static int item_y(int item) { return list_y + (item - 1) * item_height + item_height / 2; }

  std::vector<int> chosen;
};

TEST_F(ListBoxes, SelectionFollowsTheProgramsCalls) {
  EXPECT_EQ(selected(), 0) << "nothing is selected at first";
  struct Step {
    int item;
    bool selected, clear_others;
    int first_selected;
  };
  // Each step's last number is what selected() must give afterwards; clear_others clears the other
  // items even when the item named does not exist, as the last step shows.
  const Step steps[] = {
      {1, true, true, 1},                       // item 1 alone
      {3, true, false, 1},                      // item 3 as well
      {1, false, false, 3},                     // item 1 deselected, item 3 stays
      {2, true, true, 2},                       // item 2 alone: item 3 cleared
      {2, false, false, 0},                     // nothing left
      {9, true, false, 0},                      // no such item
      {1, true, false, 1},  {9, true, true, 0}, // clearing the others still clears
  };
  for (const Step& step : steps) {
    select(step.item, step.selected, step.clear_others);
    EXPECT_EQ(selected(), step.first_selected)
        << "after (" << step.item << ", " << step.selected << ", " << step.clear_others << ")";
  }
}

TEST_F(ListBoxes, ClickSelectsTheItemAloneAndRaisesItemChosen) {
  select(1, true, true);
  // A click replaces the selection the program made rather than adding to it.
  simulate_click("ListWindow", list_x + 60, item_y(3));
  EXPECT_EQ(chosen, std::vector<int>{3});
  EXPECT_EQ(selected(), 3) << "item 1 is no longer selected";

  simulate_click("ListWindow", list_x + 60, item_y(2));
  simulate_click("ListWindow", list_x + 60, item_y(2));
  EXPECT_EQ(chosen, (std::vector<int>{3, 2, 2})) << "choosing the selected item again counts";

  chosen.clear();
  // list_y + 3 * 40 + 5 = 155 lies inside the list, which is 170 high, but past item 3's row,
  // which ends at 150.
  simulate_click("ListWindow", list_x + 60, list_y + 3 * item_height + 5);
  EXPECT_TRUE(chosen.empty()) << "below the last item";
  EXPECT_EQ(selected(), 2);
}

TEST_F(ListBoxes, ItemsShowTheirIconAfterTheGroupIsGoneAndTheSelection) {
  Image square{40, 40, std::vector<uint32_t>(1600, 0xFF000000u | red)};
  std::string icon_path = std::string(BRINDEX_BUILD_DIR) + "/list_icon_red.png";
  ASSERT_TRUE(write_png(icon_path, square));
  ImageGroup group;
  imagegroup_construct(group);
  imagegroup_init(group);
  // A 40 x 40 red square; the group is destroyed right after the new item takes its handle, and
  // the item must still show the icon.
  ASSERT_EQ(imagegroup_add_image(group, file_bytes(icon_path)), 0);
  EXPECT_EQ(add("Icon", imagegroup_get_image(group, 0)), 4);
  imagegroup_destroy(group);
  select(2, true, true);

  std::string path = std::string(BRINDEX_BUILD_DIR) + "/list_box.png";
  ASSERT_TRUE(render_window_to_png("ListWindow", path));
  auto picture = decode_picture(file_bytes(path));
  ASSERT_NE(picture, nullptr);
  const Image& shown = *picture->frame(0);
  auto rgb = [&](int x, int y) { return shown.pixels[y * shown.width + x] & 0xFFFFFF; };
  auto drawn_in = [&](int x, int y, int w, int h) {
    for (int py = y; py < y + h; ++py)
      for (int px = x; px < x + w; ++px)
        if (rgb(px, py) != white)
          return true;
    return false;
  };

  // The icon is shrunk into its box at the item's left, the text beside it.
  EXPECT_EQ(rgb(list_x + 24, item_y(4)), red);
  // The text is looked for from 44 pixels in, past the icon, within 10 pixels above and below the
  // row's middle.
  EXPECT_TRUE(drawn_in(list_x + 44, item_y(4) - 10, 100, 20));
  // Only the selected row has a background.
  EXPECT_NE(rgb(list_x + 4, item_y(2)), white);
  EXPECT_EQ(rgb(list_x + 4, item_y(1)), white);
  EXPECT_EQ(rgb(list_x + 4, item_y(3)), white);
}

} // namespace
