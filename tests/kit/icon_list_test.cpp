// Icon lists: cards laid out from their template, clicks on elements, stored
// texts and pictures, and what a card shows.
#include "kit/image_group.h"
#include "kit/kit.h"
#include "kit/picture.h"
#include "support/kit_testing.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// The list lies at (10, 20) in the window; cards are 100 x 110 with 10 pixels
// between columns and 20 between rows, so two cards fit in a row of 300 pixels.
constexpr int list_x = 10;
// list_x and list_y must match the control's left and top in the form below, since every expected
// click point and pixel position is built from them.
constexpr int list_y = 20;
// Card width plus the spacing between columns (100 + 10); row_step is card height plus the spacing
// between rows (110 + 20).
constexpr int column_step = 110;
constexpr int row_step = 130;

// Colours as 0xRRGGBB, the form rgb() leaves a pixel in once it drops the alpha byte; solid_png
// adds full alpha back when it builds a picture.
constexpr uint32_t white = 0xFFFFFF;
constexpr uint32_t red = 0xFF0000;
constexpr uint32_t blue = 0x0000FF;

// One item_element_clicked event as the handler records it; the defaulted == lets EXPECT_EQ
// compare whole vectors of them, order included.
struct Clicked {
  std::string control;
  int item = 0;
  int element = 0;
  bool operator==(const Clicked&) const = default;
};

// Reads a whole file as raw bytes; a file that cannot be opened yields an empty Bytes, since the
// stream iterator then starts at its end.
Bytes file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes an 8 x 8 fully opaque picture of one colour into the build folder and returns the PNG
// bytes read back from disk, so tests get real encoder output.
Bytes solid_png(uint32_t rgb, const std::string& name) {
  Image image{8, 8, std::vector<uint32_t>(64, 0xFF000000u | rgb)};
  std::string path = std::string(BRINDEX_BUILD_DIR) + "/" + name + ".png";
  EXPECT_TRUE(write_png(path, image));
  return file_bytes(path);
}

// The PNG with its compressed image data scrambled and every chunk's CRC made
// to match again: it passes the check when added, then fails to decode.
Bytes undecodable(Bytes png) {
  // Walks the chunks after the 8-byte PNG signature; each chunk is a 4-byte length, a 4-byte type,
  // its data and a 4-byte CRC, hence the step of 12 + length and a bound that keeps a whole chunk
  // header and CRC inside the buffer.
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 |
                            uint32_t{png[at + 2]} << 8 | png[at + 3];
    unsigned char* type = &png[at + 4];
    if (std::memcmp(type, "IDAT", 4) == 0) {
      // Starts at 2 so the two-byte zlib header survives; only the deflate data behind it is
      // garbled.
      for (uint32_t i = 2; i < length; ++i)
        type[4 + i] ^= 0x5A;
      // A PNG chunk CRC covers the type and the data, so crc32 runs over length + 4 bytes starting
      // at the type.
      const uint32_t crc = static_cast<uint32_t>(crc32(0, type, length + 4));
      // Stores the new CRC big-endian right after the data, most significant byte first, as the
      // length is stored.
      for (int i = 0; i < 4; ++i)
        type[4 + length + i] = static_cast<unsigned char>(crc >> (24 - 8 * i));
    }
    at += 12 + length;
  }
  return png;
}

class IconLists : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(kit_start());
    add_test_form("CardWindow", R"({
      "window": "CardWindow", "left": 0, "top": 0, "width": 330, "height": 440,
      "controls": [
        { "name": "卡片", "kind": "iconbox", "left": 10, "top": 20, "width": 300, "height": 400,
          "card": { "width": 100, "height": 110, "spacing": [10, 20] },
          "events": { "item_element_clicked": "cards_clicked" } }
      ] })");
    clicks.clear();
    // Registered under the name the form's events entry gives for item_element_clicked; event.a is
    // recorded as the card number and event.b as the element number, 0 meaning no element.
    register_handler("cards_clicked", [this](const Event& event) {
      clicks.push_back({event.control, event.a, event.b});
    });
    ASSERT_TRUE(load_window("CardWindow"));
    // Element 1, of kind 1, is the picture area over the card's top 60 pixels.
    define(1, element(1, {0, 0, 100, 60}));
    // Element 2 is the name strip right below the picture, 20 pixels high, with a font of its own.
    ElementTemplate name = element(0, {0, 60, 100, 20}, 4, 0xFF);
    name.font = make_font_descriptor(gbk("微软雅黑"), 13);
    define(2, name);
    // Element 3, of kind 2, is the button, 80 x 20 at (10, 82) within the card.
    define(3, element(2, {10, 82, 80, 20}, 4, 0));
    // Element 4 is a picture element of no size; the tests expect it to take no clicks and draw
    // nothing.
    define(4, element(1, {0, 0, 0, 0}));
    // Element 5 is a text of width 0 at (2, 2), defined after the picture so it lies above it; the
    // tests treat width 0 as the text's natural width.
    define(5, element(0, {2, 2, 0, 16}, 1, 0xFF));
  }
  void TearDown() override { destroy_window_or_control("CardWindow"); }

  static ElementTemplate element(int kind, Rect place, int alignment = 0,
                                 std::optional<int> colour = std::nullopt) {
    ElementTemplate made;
    made.kind = kind;
    made.x = place.x;
    made.y = place.y;
    made.width = place.w;
    made.height = place.h;
    made.alignment = alignment;
    made.colour = colour;
    return made;
  }
  static void define(int number, const ElementTemplate& element) {
    iconlist_insert_element("CardWindow", "卡片", number, element);
  }
  static int add_card() { return iconlist_insert_item("CardWindow", "卡片"); }
  static void set_text(int item, int element, const Text& text) {
    iconlist_set_element_text("CardWindow", "卡片", item, element, text);
  }
  static Text text(int item, int element) {
    return iconlist_get_element_text("CardWindow", "卡片", item, element);
  }

  // The window as drawn now.
  static Image render(const std::string& name) {
    std::string path = std::string(BRINDEX_BUILD_DIR) + "/" + name + ".png";
    EXPECT_TRUE(render_window_to_png("CardWindow", path));
    auto picture = decode_picture(file_bytes(path));
    EXPECT_NE(picture, nullptr);
    return picture ? *picture->frame(0) : Image{};
  }
  static uint32_t rgb(const Image& image, int x, int y) {
    return image.pixels[static_cast<size_t>(y) * image.width + x] & 0xFFFFFF;
  }
  // Whether any pixel in the window rectangle differs from white.
  static bool drawn_in(const Image& image, int x, int y, int w, int h) {
    for (int py = y; py < y + h; ++py)
      for (int px = x; px < x + w; ++px)
        if (rgb(image, px, py) != white)
          return true;
    return false;
  }
  // Card `item`'s top-left corner in window coordinates (no scrolling).
  static int card_x(int item) { return list_x + (item - 1) % 2 * column_step; }
  static int card_y(int item) { return list_y + (item - 1) / 2 * row_step; }

  // Filled by the handler registered in SetUp; each test clears it before the clicks it checks.
  std::vector<Clicked> clicks;
};

TEST_F(IconLists, ClickReportsTheTopmostElementUnderThePointer) {
  for (int i = 1; i <= 5; ++i)
    ASSERT_EQ(add_card(), i);
  set_text(1, 5, "ID");
  set_text(2, 3, gbk("下载"));

  struct Case {
    const char* where;
    int x, y;          // window coordinates
    int item, element; // 0, 0: no event
  };
  // Hits follow the template rectangles, not content: card 3's empty name strip is still hit. Card
  // 4's point (95, 105) is inside the 100 x 110 card but misses every element, giving element 0;
  // list_x + 104 = 114 falls between card 1's right edge at 109 and card 2 at 120; list_y + 120 =
  // 140 falls between row 1's bottom at 129 and row 2 at 150.
  const Case cases[] = {
      {"card 1 picture", card_x(1) + 50, card_y(1) + 40, 1, 1},
      {"card 1 natural-width text over the picture", card_x(1) + 4, card_y(1) + 8, 1, 5},
      {"card 2 button", card_x(2) + 50, card_y(2) + 92, 2, 3},
      {"card 3 text", card_x(3) + 50, card_y(3) + 70, 3, 2},
      {"card 4 outside every element", card_x(4) + 95, card_y(4) + 105, 4, 0},
      {"card 5 on the third row", card_x(5) + 50, card_y(5) + 40, 5, 1},
      {"gap between columns", list_x + 104, card_y(1) + 40, 0, 0},
      {"gap between rows", card_x(1) + 50, list_y + 120, 0, 0},
      {"where card 6 would be", card_x(6) + 50, card_y(6) + 40, 0, 0},
  };
  for (const Case& c : cases) {
    clicks.clear();
    simulate_click("CardWindow", c.x, c.y);
    std::vector<Clicked> expected;
    // Points outside every card must raise no event at all, not one with item 0.
    if (c.item != 0)
      expected.push_back({"卡片", c.item, c.element});
    EXPECT_EQ(clicks, expected) << c.where;
  }

  // Pressing one element and letting go over another is no click.
  clicks.clear();
  simulate_mouse_press("CardWindow", card_x(2) + 50, card_y(2) + 92);
  simulate_mouse_release("CardWindow", card_x(2) + 50, card_y(2) + 40);
  EXPECT_TRUE(clicks.empty());
}

TEST_F(IconLists, TextsReadBackByteForByte) {
  ASSERT_EQ(add_card(), 1);
  // Each value is written to every element, picture and button ones included, and must come back
  // with the same bytes whatever encoding they are in.
  const Text texts[] = {
      gbk("还原"),
      "\xD6\xD0",
      "\x81\xFF\xFE\x80 not GBK",            // bytes no code page maps
      std::string("a\0b", 3),                // an inner zero byte
      "http://example.com/preview?id=1&x=2", // a preview address
      "",
  };
  for (const Text& value : texts) {
    for (int element : {1, 2, 3, 4, 5}) {
      set_text(1, element, value);
      EXPECT_EQ(text(1, element), value) << "element " << element;
    }
  }
  // Element 9 has no template; reading it gives an empty text rather than failing.
  EXPECT_EQ(text(1, 9), "") << "an element never set";
  EXPECT_EQ(text(2, 1), "") << "a card that does not exist";
  // Writing to a card that does not exist must not create it, so the count stays at 1.
  set_text(2, 1, "lost");
  EXPECT_EQ(iconlist_item_count("CardWindow", "卡片"), 1);
}

TEST_F(IconLists, InsertAtAPositionShiftsTheCardsAfterIt) {
  for (const char* name : {"a", "b", "c"})
    set_text(add_card(), 2, name);
  // Inserting at 2 puts an empty card there and moves b and c to 3 and 4.
  EXPECT_EQ(iconlist_insert_item("CardWindow", "卡片", 2), 2);
  // A position past the end appends instead, so the new card is 5, not 99.
  EXPECT_EQ(iconlist_insert_item("CardWindow", "卡片", 99), 5);
  const std::vector<Text> expected = {"a", "", "b", "c", ""};
  for (int i = 1; i <= 5; ++i)
    EXPECT_EQ(text(i, 2), expected[i - 1]) << "card " << i;

  iconlist_clear("CardWindow", "卡片");
  EXPECT_EQ(iconlist_item_count("CardWindow", "卡片"), 0);
  EXPECT_EQ(text(1, 2), "");
  // After a clear, numbering starts again at 1.
  EXPECT_EQ(add_card(), 1);
}

TEST_F(IconLists, CardsFromSeveralWorkersKeepTheirOwnTexts) {
  constexpr int per_worker = 50;
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    // Cards of different workers interleave, so each worker must fill the number add_card returned
    // to it rather than count its own.
    workers.emplace_back([w] {
      for (int n = 0; n < per_worker; ++n) {
        int item = add_card();
        set_text(item, 4, std::to_string(w * 1000 + n));
        // Element 2 carries the card's own number, which checks that each text reached the card it
        // was written for.
        set_text(item, 2, "\xD6\xD0" + std::to_string(item));
      }
    });
  }
  // Runs the UI loop on this thread while the workers are still adding cards.
  for (int n = 0; n < 20; ++n)
    pump_ui(2);
  for (auto& worker : workers)
    worker.join();
  ASSERT_EQ(iconlist_item_count("CardWindow", "卡片"), 4 * per_worker);
  std::vector<int> seen(4 * per_worker, 0);
  for (int item = 1; item <= 4 * per_worker; ++item) {
    EXPECT_EQ(text(item, 2), "\xD6\xD0" + std::to_string(item));
    int id = std::stoi(text(item, 4));
    // Maps an id back to a slot: 2013, worker 2's card 13, lands at 2 * 50 + 13 = 113; every slot
    // seen once means no card was lost or filled twice.
    ++seen[id / 1000 * per_worker + id % 1000];
  }
  EXPECT_EQ(seen, std::vector<int>(4 * per_worker, 1));
}

TEST_F(IconLists, CardKeepsItsPictureAfterTheGroupIsDestroyed) {
  add_card();
  add_card();
  ImageGroup group;
  imagegroup_construct(group);
  imagegroup_init(group);
  ASSERT_EQ(imagegroup_add_image(group, solid_png(red, "card_red")), 0);
  // The card is given the handle while the group still lives; destroying the group right after
  // must not take the picture from the card.
  iconlist_set_element_value("CardWindow", "卡片", 1, 1, imagegroup_get_image(group, 0));
  imagegroup_destroy(group);

  Image shown = render("icon_list_picture");
  EXPECT_EQ(rgb(shown, card_x(1) + 50, card_y(1) + 30), red);
  // The element is 100 x 60 from the card's corner, so (99, 59) is its last pixel and (50, 61)
  // lies in the name strip below it.
  EXPECT_EQ(rgb(shown, card_x(1) + 99, card_y(1) + 59), red) << "scaled to the whole element";
  EXPECT_EQ(rgb(shown, card_x(1) + 50, card_y(1) + 61), white) << "and no further";
  EXPECT_EQ(rgb(shown, card_x(2) + 50, card_y(2) + 30), white) << "card 2 has no picture";

  iconlist_set_element_value("CardWindow", "卡片", 1, 1, -1);
  // A value of -1 takes the picture off the card.
  EXPECT_EQ(rgb(render("icon_list_picture_removed"), card_x(1) + 50, card_y(1) + 30), white);
}

TEST_F(IconLists, TheLoopPaintsEachCardsPictureOnceItIsMade) {
  struct Case {
    const char* name;
    Bytes picture;
    uint32_t shown; // in the middle of the picture element
  };
  // The undecodable picture still passes the check in imagegroup_add_image and gets a position;
  // only its decoding fails, and its card must then leave the picture area white.
  const Case cases[] = {
      {"red", solid_png(red, "loop_red"), red},
      {"blue", solid_png(blue, "loop_blue"), blue},
      {"undecodable", undecodable(solid_png(red, "loop_undecodable")), white},
  };
  ImageGroup group;
  imagegroup_construct(group);
  imagegroup_init(group);
  for (const Case& c : cases) {
    const int item = add_card();
    set_text(item, 2, c.name);
    const int position = imagegroup_add_image(group, Bytes(c.picture));
    ASSERT_NE(position, -1) << c.name << ": the check when added finds no fault";
    iconlist_set_element_value("CardWindow", "卡片", item, 1,
                               imagegroup_get_image(group, position));
  }
  imagegroup_destroy(group);

  // Only the loop paints here: the pictures are made on the workers meanwhile.
  pump_ui(0);
  // Reads the canvas as the loop left it, not a fresh render, so the pictures must have arrived
  // through painting alone.
  const Image canvas = window_canvas("CardWindow");
  ASSERT_EQ(canvas.width, 330);
  for (int item = 1; item <= 3; ++item) {
    const Case& c = cases[item - 1];
    EXPECT_EQ(rgb(canvas, card_x(item) + 50, card_y(item) + 30), c.shown) << c.name;
    // The name strip is checked on every card, the failed one included, so a failed picture must
    // not stop the rest of its card from being drawn.
    EXPECT_TRUE(drawn_in(canvas, card_x(item), card_y(item) + 60, 100, 20))
        << c.name << ": the card's name is drawn";
  }
}

TEST_F(IconLists, PicturesOfCardsFilledFromWorkersReachTheScreen) {
  // Each worker fills cards of its own colour while the loop paints; every
  // card in view ends up showing the colour its text names.
  const uint32_t colours[] = {red, blue, 0x00FF00, 0xFFFF00};
  std::vector<Bytes> pictures;
  for (uint32_t colour : colours)
    pictures.push_back(solid_png(colour, "worker_" + std::to_string(colour)));
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    // Each worker uses a group of its own and destroys it once its three cards hold their
    // pictures.
    workers.emplace_back([w, &pictures] {
      ImageGroup group;
      imagegroup_construct(group);
      imagegroup_init(group);
      for (int n = 0; n < 3; ++n) {
        // Element 4 records which worker filled each card, since the workers' cards interleave.
        const int item = add_card();
        set_text(item, 4, std::to_string(w));
        const int position = imagegroup_add_image(group, Bytes(pictures[w]));
        iconlist_set_element_value("CardWindow", "卡片", item, 1,
                                   imagegroup_get_image(group, position));
      }
      imagegroup_destroy(group);
    });
  }
  for (int n = 0; n < 20; ++n)
    pump_ui(2);
  for (auto& worker : workers)
    worker.join();
  pump_ui(0);
  const Image canvas = window_canvas("CardWindow");
  ASSERT_EQ(canvas.width, 330);
  // Only cards 1 to 6 are checked: rows at y 20, 150 and 280 fit in the 400-pixel list, while a
  // fourth row would start at 410.
  for (int item = 1; item <= 6; ++item) {
    const uint32_t expected = colours[std::stoi(text(item, 4))];
    EXPECT_EQ(rgb(canvas, card_x(item) + 50, card_y(item) + 30), expected) << item;
  }
}

TEST_F(IconLists, ImageTextsAreNeverDrawnAndTextsStayInsideTheirCard) {
  add_card();
  add_card();
  const Text long_text(40, 'W');
  set_text(1, 1, long_text); // image element: data only
  set_text(1, 4, long_text); // image element of no size
  set_text(2, 2, gbk("名字"));
  set_text(2, 5, long_text); // natural width, wider than the card

  Image shown = render("icon_list_texts");
  EXPECT_FALSE(drawn_in(shown, card_x(1), card_y(1), 100, 60)) << "card 1's picture area is empty";
  EXPECT_TRUE(drawn_in(shown, card_x(2) + 20, card_y(2) + 60, 60, 20)) << "card 2's name";
  // The region from 60 to 100 across card 2 is reached only if the text grows past its template
  // width of 0.
  EXPECT_TRUE(drawn_in(shown, card_x(2) + 60, card_y(2) + 2, 40, 16))
      << "a text of width 0 runs past 60 pixels";
  // Covers the window from card 2's right edge at 220 to its width of 330, over row 1's height,
  // where the long text would spill.
  EXPECT_FALSE(drawn_in(shown, card_x(2) + 100, list_y, 330 - card_x(2) - 100, 110))
      << "but not past its card";
}

TEST_F(IconLists, ButtonsShowTheirTextAndLightUpUnderThePointer) {
  // Element 3 is redefined with a blue skin before any card exists, so card 1 is built from this
  // template.
  ElementTemplate button = element(2, {10, 82, 80, 20}, 4, 0xFFFFFF);
  button.skin = solid_png(blue, "card_skin_blue");
  define(3, button);
  add_card();
  set_text(1, 3, "OK");
  // (12, 84) within the card lies inside the button, which spans 10 to 90 across and 82 to 102
  // down.
  const int x = card_x(1) + 12;
  const int y = card_y(1) + 84;

  Image resting = render("icon_list_button");
  uint32_t rest = rgb(resting, x, y);
  EXPECT_NE(rest, white);
  EXPECT_NE(rest, blue) << "a skinned button rests faded";
  EXPECT_TRUE(drawn_in(resting, card_x(1) + 10, card_y(1) + 82, 80, 20));

  simulate_mouse_move("CardWindow", card_x(1) + 50, card_y(1) + 92);
  EXPECT_EQ(rgb(render("icon_list_button_hover"), x, y), blue);
  // Moving onto the picture element leaves the button, which must return to its resting colour.
  simulate_mouse_move("CardWindow", card_x(1) + 50, card_y(1) + 40);
  EXPECT_EQ(rgb(render("icon_list_button_left"), x, y), rest);
}

TEST_F(IconLists, WheelScrollsCardsThatRunPastTheListsHeight) {
  for (int i = 1; i <= 12; ++i)
    add_card();
  // Six rows of 130 pixels in a list of 400: three wheel steps move 180 pixels,
  // into the picture of the second row.
  simulate_wheel("CardWindow", card_x(1) + 50, card_y(1) + 40, -3);
  // Three steps of 60 pixels put list_y + 5 at content y 185, 55 pixels into row 2, inside the
  // picture of its first card, item 3.
  simulate_click("CardWindow", card_x(1) + 50, list_y + 5);
  EXPECT_EQ(clicks, (std::vector<Clicked>{{"卡片", 3, 1}}));

  clicks.clear();
  // A large step stops at the end: the content ends at 5 * 130 + 110 = 760, so the list scrolls by
  // 360 at most.
  simulate_wheel("CardWindow", card_x(1) + 50, card_y(1) + 40, -100);
  // list_y + 399 is then content y 759, row 6's last pixel, below item 12's button, hence element
  // 0.
  simulate_click("CardWindow", card_x(2) + 50, list_y + 399);
  EXPECT_EQ(clicks, (std::vector<Clicked>{{"卡片", 12, 0}})) << "the end of the last row";
}

} // namespace
