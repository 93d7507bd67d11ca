#include "kit/image_group.h"

#include "kit/picture.h"

#include <gtest/gtest.h>
#include <png.h>

namespace {

// A w x 1 PNG of one colour (0xAARRGGBB); the width tells pictures apart.
Bytes png_of_width(int w, uint32_t colour = 0xFF336699) {
  std::vector<uint32_t> pixels(static_cast<size_t>(w), colour);
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = w;
  png.height = 1;
  png.format = PNG_FORMAT_BGRA;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&png, nullptr, &size, 0, pixels.data(), 0, nullptr);
  Bytes out(size);
  png_image_write_to_memory(&png, out.data(), &size, 0, pixels.data(), 0, nullptr);
  out.resize(size);
  return out;
}

int width_at(const ImageGroup& group, int index) {
  auto picture = picture_from_handle(imagegroup_get_image(group, index));
  return picture ? picture->width() : -1;
}

class ImageGroupTest : public testing::Test {
protected:
  void SetUp() override {
    imagegroup_construct(group);
    imagegroup_init(group);
  }
  void TearDown() override { imagegroup_destroy(group); }
  ImageGroup group;
};

TEST_F(ImageGroupTest, AddGivesThePositionUsedOrMinusOne) {
  const Bytes not_a_picture = {'<', 'h', 't', 'm', 'l', '>'};
  struct Step {
    Bytes bytes;
    int position;
    int expected;
  };
  const Step steps[] = {
      {png_of_width(1), -1, 0},  // append
      {png_of_width(2), -1, 1},  // append
      {not_a_picture, -1, -1},   // stores nothing
      {{}, 2, -1},               // failed request: empty bytes
      {png_of_width(5), 5, 5},   // past the count: lands there
      {png_of_width(9), 0, 0},   // inside: inserted, the others move up
      {png_of_width(3), -2, -1}, // no such position
      {png_of_width(3), max_image_group_size, -1},
  };
  for (const Step& s : steps)
    EXPECT_EQ(imagegroup_add_image(group, s.bytes, s.position), s.expected) << s.position;

  // The insert at 0 moved the picture added at 5 up to 6.
  const int expected_widths[] = {9, 1, 2, -1, -1, -1, 5, -1};
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(width_at(group, i), expected_widths[i]) << i;
  EXPECT_EQ(imagegroup_get_image(group, -1), -1);
  EXPECT_EQ(imagegroup_get_image(group, 1000), -1);
}

TEST_F(ImageGroupTest, LoaderStoringPictureIAtIFindsItAtIAfterAFailedOne) {
  // Card i stores its picture at i and reads i back; picture 2 failed to load.
  for (int i = 1; i <= 4; ++i)
    imagegroup_add_image(group, i == 2 ? Bytes{} : png_of_width(10 + i), i);
  EXPECT_EQ(width_at(group, 1), 11);
  EXPECT_EQ(imagegroup_get_image(group, 2), -1);
  EXPECT_EQ(width_at(group, 3), 13);
  EXPECT_EQ(width_at(group, 4), 14);
}

TEST(ImageGroup, AGroupNotInitialisedOrDestroyedStoresNothing) {
  ImageGroup never_constructed;
  EXPECT_EQ(imagegroup_add_image(never_constructed, png_of_width(4)), -1);
  EXPECT_EQ(imagegroup_get_image(never_constructed, 0), -1);

  ImageGroup group;
  imagegroup_construct(group);
  EXPECT_EQ(imagegroup_add_image(group, png_of_width(4)), -1);
  imagegroup_init(group);
  EXPECT_EQ(imagegroup_add_image(group, png_of_width(4)), 0);
  imagegroup_destroy(group);
  EXPECT_EQ(imagegroup_add_image(group, png_of_width(4)), -1);
  EXPECT_EQ(imagegroup_get_image(group, 0), -1);
  imagegroup_destroy(group); // twice is harmless
}

TEST_F(ImageGroupTest, APictureHeldByACardOutlivesItsGroup) {
  ASSERT_EQ(imagegroup_add_image(group, png_of_width(7, 0xFF22B4EF)), 0);
  int handle = imagegroup_get_image(group, 0);
  ASSERT_NE(handle, -1);
  // The card resolves the handle when it is given it, as iconlist_set_element_value does.
  std::shared_ptr<const Picture> card_picture = picture_from_handle(handle);
  ASSERT_NE(card_picture, nullptr);

  imagegroup_destroy(group);
  EXPECT_EQ(picture_from_handle(handle), nullptr);
  auto frame = card_picture->scaled(14, 2);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->pixels.front(), 0xFF22B4EFu);
  EXPECT_EQ(frame->pixels.back(), 0xFF22B4EFu);
}

} // namespace
