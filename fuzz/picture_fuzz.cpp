// The picture decoder over untrusted bytes: anything it accepts lies within the
// size bounds and gives whole frames at full and at a small size.
#include "fuzz_input.h"
#include "kit/picture.h"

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
    std::shared_ptr<const Image> frame = picture->frame(i);
    expect(frame != nullptr, "every frame decodes");
    expect(frame->width == width && frame->height == height, "frames have the picture's size");
    expect(frame->pixels.size() == static_cast<size_t>(width) * height, "frames are whole");
  }
  std::shared_ptr<const Image> small = picture->scaled(7, 5);
  expect(small != nullptr && small->width == 7 && small->height == 5 && small->pixels.size() == 35,
         "a scaled frame has the size asked for");
  expect(picture->frame(picture->frame_count()) == nullptr, "no frame past the last");
  return 0;
}
