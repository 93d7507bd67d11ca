// What a window looks like: texts inside their controls, alignment, opacity and
// the progress bar, checked on the PNG the kit renders.
#include "kit/kit.h"
#include "kit/picture.h"
#include "support/kit_testing.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

// Includes the alpha byte: pixels here are compared whole, so only opaque white counts as blank.
constexpr uint32_t white = 0xFFFFFFFFu;

class Painting : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(kit_start());
    add_test_form("PaintWindow", R"({
      "window": "PaintWindow", "left": 0, "top": 0, "width": 240, "height": 120,
      "controls": [
        { "name": "near", "kind": "label", "left": 10, "top": 10, "width": 100, "height": 30,
          "caption": "中文", "font": { "face": "微软雅黑", "size": 14 }, "align": 0 },
        { "name": "far", "kind": "label", "left": 120, "top": 10, "width": 100, "height": 30,
          "caption": "中文", "font": { "face": "微软雅黑", "size": 14, "bold": true },
          "text_colour": "0x0000FF", "align": 8 },
        { "name": "ghost", "kind": "label", "left": 10, "top": 50, "width": 60, "height": 20,
          "caption": "看不见", "visible": false },
        { "name": "faded", "kind": "label", "left": 80, "top": 50, "width": 60, "height": 20,
          "caption": "看不见", "opacity": 0 },
        { "name": "bar", "kind": "progress", "left": 10, "top": 90, "width": 200, "height": 10 },
        { "name": "line", "kind": "picture", "left": 10, "top": 100, "width": 200, "height": 16,
          "picture": "separator.png" }
      ] })");
    ASSERT_TRUE(load_window("PaintWindow"));
  }
  void TearDown() override { destroy_window_or_control("PaintWindow"); }

  // Renders the window to a PNG in the build folder and reads it back.
  std::shared_ptr<const Image> render(const std::string& name) {
    std::string path = std::string(BRINDEX_BUILD_DIR) + "/" + name + ".png";
    EXPECT_TRUE(render_window_to_png("PaintWindow", path));
    std::ifstream file(path, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto picture = decode_picture(bytes);
    // Gives null when the PNG cannot be decoded; each test asserts on that before reading pixels.
    return picture ? picture->frame(0) : nullptr;
  }

  // The bounding box of the pixels that are not white inside `area`.
  static Rect ink(const Image& image, const Rect& area) {
    // Starts from an inverted box that any ink shrinks; if no pixel differs, right stays below
    // left and an empty Rect{} comes back.
    int left = area.x + area.w, top = area.y + area.h, right = area.x - 1, bottom = area.y - 1;
    for (int y = area.y; y < area.y + area.h; ++y)
      for (int x = area.x; x < area.x + area.w; ++x)
        if (image.pixels[y * image.width + x] != white) {
          left = std::min(left, x);
          top = std::min(top, y);
          right = std::max(right, x);
          bottom = std::max(bottom, y);
        }
    // Ink found only from x 12 to x 30 gives left 12 and width 30 - 12 + 1 = 19.
    return right < left ? Rect{} : Rect{left, top, right - left + 1, bottom - top + 1};
  }
};

TEST_F(Painting, LabelTextIsDrawnInsideItsRectangleOnly) {
  auto image = render("painter_labels");
  ASSERT_TRUE(image);
  ASSERT_EQ(image->width, 240);
  Rect label = control_rect_in_window("PaintWindow", "near");
  Rect drawn = ink(*image, label);
  EXPECT_GT(drawn.w, 10) << "the text shows";
  EXPECT_GT(drawn.h, 6);
  // Nothing but the two labels and the bar is drawn; hidden and transparent labels leave white.
  Rect above_bar{0, 0, 240, 85};
  Rect everything = ink(*image, above_bar);
  Rect both = control_rect_in_window("PaintWindow", "near");
  Rect far = control_rect_in_window("PaintWindow", "far");
  // near sits left of far on the same row, so all ink must start no earlier than near's corner and
  // end within far's; a drawn ghost or faded label at y 50 to 70 would push the bottom past far's
  // at 40.
  EXPECT_GE(everything.x, both.x);
  EXPECT_GE(everything.y, both.y);
  EXPECT_LE(everything.x + everything.w, far.x + far.w);
  EXPECT_LE(everything.y + everything.h, far.y + far.h);
}

TEST_F(Painting, AlignmentAndColourPlaceTheText) {
  auto image = render("painter_alignment");
  ASSERT_TRUE(image);
  Rect near_label = control_rect_in_window("PaintWindow", "near");
  Rect near_ink = ink(*image, near_label);
  // Alignment is checked with slack: the ink must lie within 3 pixels of the side and 8 of the
  // edge it is aligned to.
  EXPECT_LE(near_ink.x - near_label.x, 3) << "align 0: left";
  EXPECT_LE(near_ink.y - near_label.y, 8) << "align 0: top";

  Rect far_label = control_rect_in_window("PaintWindow", "far");
  Rect far_ink = ink(*image, far_label);
  EXPECT_LE(far_label.x + far_label.w - (far_ink.x + far_ink.w), 3) << "align 8: right";
  EXPECT_LE(far_label.y + far_label.h - (far_ink.y + far_ink.h), 8) << "align 8: bottom";
  // 0x0000FF is red in 0xBBGGRR: the darkest pixel of the far text is red.
  uint32_t strongest = white;
  for (int y = far_ink.y; y < far_ink.y + far_ink.h; ++y)
    for (int x = far_ink.x; x < far_ink.x + far_ink.w; ++x) {
      uint32_t pixel = image->pixels[y * image->width + x];
      // Keeps the pixel whose lowest byte is smallest.
      if ((pixel & 0xFF) < (strongest & 0xFF))
        strongest = pixel;
    }
  EXPECT_GT((strongest >> 16) & 0xFF, 200u);
  EXPECT_LT((strongest >> 8) & 0xFF, 80u);
}

// A stretched picture whose only see-through pixels are wholly clear (a line on
// a clear strip) leaves what lies below it showing there.
TEST_F(Painting, ClearPixelsOfAStretchedPictureShowWhatLiesBelow) {
  auto image = render("paint_separator");
  ASSERT_TRUE(image);
  int grey_rows = 0;
  // Samples the column at x 110 down the picture control's 16 rows; each pixel must be fully
  // opaque, so clear pixels show the white below, and exactly one row carries the line.
  for (int y = 100; y < 116; ++y) {
    uint32_t pixel = image->pixels[y * image->width + 110];
    EXPECT_EQ(pixel >> 24, 0xFFu) << "row " << y;
    grey_rows += pixel != white;
  }
  EXPECT_EQ(grey_rows, 1);
}

TEST_F(Painting, ProgressBarFillsUpToItsPosition) {
  write_control_property("PaintWindow", "bar", Property::bar_position, 50);
  auto image = render("painter_progress");
  ASSERT_TRUE(image);
  Rect bar = control_rect_in_window("PaintWindow", "bar");
  int y = bar.y + bar.h / 2;
  // At position 50 the fill covers half: x 60, a quarter of the 200-pixel bar in, is filled and x
  // 160, three quarters in, is not.
  uint32_t filled = image->pixels[y * image->width + bar.x + bar.w / 4];
  uint32_t empty = image->pixels[y * image->width + bar.x + bar.w * 3 / 4];
  EXPECT_NE(filled, empty);
  // The pixels 3 either side of the middle match the two samples, so the fill ends within 3 pixels
  // of the half-way mark.
  EXPECT_EQ(filled, image->pixels[y * image->width + bar.x + bar.w / 2 - 3]);
  EXPECT_EQ(empty, image->pixels[y * image->width + bar.x + bar.w / 2 + 3]);

  write_control_property("PaintWindow", "bar", Property::bar_position, 100);
  image = render("painter_progress_full");
  // At 100 the point three quarters along takes the filled colour too.
  EXPECT_EQ(image->pixels[y * image->width + bar.x + bar.w * 3 / 4], filled);
}

} // namespace
