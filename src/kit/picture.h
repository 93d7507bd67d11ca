#pragma once
// Pictures decoded from untrusted bytes (PNG, JPEG and GIF, told apart by their
// signatures), picture handles for the kit's operations, and PNG output.
#include "runtime/text.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Pixels as 0xAARRGGBB, row-major, straight (not premultiplied) alpha; this is
// SDL_PIXELFORMAT_ARGB8888, so an Image uploads to a texture as it is.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  bool opaque = false; // every pixel's alpha is 255 (drawing may copy rows)
};

// Largest picture we decode: a side above max_picture_side or more than
// max_picture_pixels in a frame (or, for an animation, in all frames together)
// is refused before any pixel memory is taken.
inline constexpr int max_picture_side = 8192;
inline constexpr long long max_picture_pixels = 24LL * 1024 * 1024;

// A picture checked from untrusted bytes. It keeps its encoded bytes and only
// the frames at the few sizes last asked for, so a thousand card pictures cost
// little memory; frames are decoded on demand. All members may be called from
// any thread.
class Picture : public std::enable_shared_from_this<Picture> {
  struct Key {
    explicit Key() = default;
  };

public:
  enum class Format { png, jpeg, gif };
  // Pictures are made by decode_picture only.
  explicit Picture(Key) {}

  int width() const { return width_; }
  int height() const { return height_; }
  Format format() const { return format_; }
  int frame_count() const { return static_cast<int>(delays_ms_.size()); }
  // How long frame i stays on screen; 0 for a still picture or a bad index.
  int frame_delay_ms(int i) const;
  // How many times an animation plays; 0 = forever, 1 for a still picture.
  int loop_count() const { return loop_count_; }

  // Frame i at full size; nullptr for a bad index or data that fails to decode.
  std::shared_ptr<const Image> frame(int i) const;
  // Frame i resampled to w x h (area averaging when shrinking); nullptr for a
  // bad index or size, or data that fails to decode. The frames of the last few
  // sizes asked for are kept.
  // Decoding takes a while: call it without the kit's lock.
  std::shared_ptr<const Image> scaled(int w, int h, int frame = 0) const;
  // The same when that size is kept already, else nullptr; never decodes.
  std::shared_ptr<const Image> cached(int w, int h, int frame = 0) const;
  // Whether scaled() can give frame i at w x h: a valid request, and the data
  // has not failed to decode before.
  bool can_make(int w, int h, int frame = 0) const;

private:
  friend std::shared_ptr<const Picture> decode_picture(Bytes&& bytes);
  struct Scaled {
    int width;
    int height;
    std::vector<std::shared_ptr<const Image>> frames;
  };
  bool valid_request(int w, int h, int frame) const;
  // Every frame at w x h, or none when the data fails.
  std::vector<std::shared_ptr<const Image>> decode_frames(int w, int h) const;

  Format format_ = Format::png;
  int width_ = 0;
  int height_ = 0;
  int loop_count_ = 1;
  std::vector<int> delays_ms_;
  Bytes encoded_;

  mutable std::atomic<bool> broken_{false};
  mutable std::mutex cache_mutex_;
  mutable std::vector<Scaled> cache_; // most recently used first
};

// nullptr for bytes that are no PNG, JPEG or GIF, for data whose structure is
// broken and for a picture above the size bound. The pixels are not decoded
// here: a picture whose data then fails to decode draws as nothing. The picture
// keeps the bytes it is given (moved in, when they can be).
std::shared_ptr<const Picture> decode_picture(Bytes&& bytes);
std::shared_ptr<const Picture> decode_picture(const Bytes& bytes);
std::shared_ptr<const Picture> decode_picture(const unsigned char* data, size_t size);

// Decoding keeps working buffers on each thread from one picture to the next;
// this lets go of the calling thread's.
void release_decoding_buffers();

// Picture handles: small positive integers that stand for a picture in the kit's
// operations. A handle holds its picture until it is released; whoever resolved
// it to a shared_ptr keeps the picture beyond that.
int register_picture(std::shared_ptr<const Picture> picture);
// nullptr for -1, an unknown or a released handle.
std::shared_ptr<const Picture> picture_from_handle(int handle);
void release_picture_handle(int handle);
