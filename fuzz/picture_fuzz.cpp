// The picture decoder over untrusted bytes: anything it accepts lies within the
// size bounds, and every frame asked for comes whole at the size asked for, or,
// when the data passed the check but fails to decode, the picture draws nothing
// from then on.
#include "fuzz_input.h"
#include "kit/picture.h"

namespace {

void expect_whole_or_undrawable(const Picture& picture, int w, int h, int frame) {
  std::shared_ptr<const Image> image = picture.scaled(w, h, frame);
  if (image == nullptr) {
    expect(!picture.can_make(w, h, frame) && picture.cached(w, h, frame) == nullptr,
           "a picture that failed to decode draws nothing");
    return;
  }
  expect(image->width == w && image->height == h, "a frame has the size asked for");
  expect(image->pixels.size() == static_cast<size_t>(w) * h, "a frame is whole");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::shared_ptr<const Picture> picture = decode_picture(data, size);
  if (!picture) {
    return 0;
  }
  const int width = picture->width();
  const int height = picture->height();
  expect(width > 0 && height > 0, "a decoded picture has pixels");
  expect(width <= max_picture_side && height <= max_picture_side, "sides within the bound");
  expect(static_cast<long long>(width) * height <= max_picture_pixels, "pixels within the bound");
  expect(picture->frame_count() >= 1, "a decoded picture has a frame");

  for (int i : {0, picture->frame_count() - 1}) {
    expect_whole_or_undrawable(*picture, width, height, i);
  }
  expect_whole_or_undrawable(*picture, 7, 5, 0);
  expect(picture->frame(picture->frame_count()) == nullptr, "no frame past the last");
  if (picture->frame(0) == nullptr) {
    expect(picture->scaled(7, 5) == nullptr && picture->scaled(width, height) == nullptr,
           "a picture that failed to decode stays undrawable");
  }
  return 0;
}
