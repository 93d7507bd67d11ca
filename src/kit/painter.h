#pragma once
// Drawing on a window's software canvas (an ARGB8888 SDL surface). Everything is
// clipped to the current clip rectangle; colours are 0xBBGGRR as in the
// descriptions. Texts are GBK and drawn through a cache of rendered lines.
// The font and text caches are shared: call with the kit's lock held.
#include "kit/fonts.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

struct SDL_Surface;
class Picture;

struct Rect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  bool contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
  bool empty() const { return w <= 0 || h <= 0; }
  Rect intersect(const Rect& other) const;
  // The smallest rectangle holding both; an empty one adds nothing.
  Rect unite(const Rect& other) const;
  bool operator==(const Rect&) const = default;
};

// Alignment 0-8 of the descriptions: horizontal = align / 3, vertical = align % 3,
// each 0 near, 1 centre, 2 far.
struct Alignment {
  int horizontal = 0;
  int vertical = 0;
  static Alignment from_code(int align) { return {align / 3 % 3, align % 3}; }
};

// A picture that a paint needed at a size not made yet. Making it takes a
// while, so it is made after the paint, outside the kit's lock (see
// picture_pool.h), and the area is painted again then.
struct PendingPicture {
  std::shared_ptr<const Picture> picture;
  int width = 0;
  int height = 0;
  int frame = 0;
  Rect area; // canvas coordinates, already clipped
};

class Painter {
public:
  // The surface must be SDL_PIXELFORMAT_ARGB8888 and outlive the painter. With
  // `pending`, a picture not yet made at the size drawn is left out and added
  // there; without, it is made on the spot.
  explicit Painter(SDL_Surface* canvas, std::vector<PendingPicture>* pending = nullptr);

  Rect clip() const { return clip_; }
  // Restricts drawing to the part of `rect` inside the current clip; gives the
  // previous clip so the caller can restore it (see ClipScope).
  Rect push_clip(const Rect& rect);
  void set_clip(const Rect& rect);

  // `alpha` 0-255 blends the colour over what is there.
  void fill_rect(const Rect& rect, int colour, int alpha = 255);
  // One-pixel frame inside `rect`.
  void frame_rect(const Rect& rect, int colour, int alpha = 255);
  // The picture scaled into `rect`, using its own alpha times `opacity` (0-255).
  void draw_picture(const Picture& picture, const Rect& rect, int opacity = 255, int frame = 0);
  // The same, but the picture's two ends along the rectangle's long side keep
  // their proportions and only the middle stretches: a rounded bar stays round.
  void draw_bar_picture(const Picture& picture, const Rect& rect, int opacity = 255);
  // GBK text inside `rect` at the alignment; one line unless `wrap`, in which case
  // lines break between characters at the rectangle's width (and at line breaks
  // in the text), the block of lines placed by the alignment. Clipped to `rect`.
  void draw_text(std::string_view text, const Rect& rect, const FontSpec& font, int colour,
                 int align, int opacity = 255, bool wrap = false);

  // Natural width of a GBK text on one line.
  static int text_width(std::string_view text, const FontSpec& font);

private:
  uint32_t* row(int y) const;

  SDL_Surface* canvas_;
  Rect clip_;
  std::vector<PendingPicture>* pending_;
};

// Restores the painter's clip when it goes out of scope.
class ClipScope {
public:
  ClipScope(Painter& painter, const Rect& rect)
      : painter_(painter), saved_(painter.push_clip(rect)) {}
  ~ClipScope() { painter_.set_clip(saved_); }
  ClipScope(const ClipScope&) = delete;
  ClipScope& operator=(const ClipScope&) = delete;

private:
  Painter& painter_;
  Rect saved_;
};
