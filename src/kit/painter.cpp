/*
 * Software painting on a 32-bit canvas whose pixels are laid out as alpha, red, green, blue; every
 * call cuts its rectangle to the current clip and blends per pixel. Texts are converted from GBK
 * to UTF-8, rendered by SDL_ttf into colourless coverage masks and optionally wrapped. They are
 * kept in a process-wide cache keyed by font, text and wrap width, which is emptied whole when it
 * passes its byte budget. Pictures are scaled through Picture; with a pending list, a size not yet
 * cached is queued instead of drawn. push_clip and set_clip bracket nested drawing, as
 * draw_bar_picture does.
 */
#include "kit/painter.h"

#include "kit/picture.h"
#include "runtime/text_ops.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

// A rendered text as coverage (0-255 per pixel), independent of its colour so one
// rendering serves every colour and opacity.
struct TextBitmap {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> coverage;
};

struct TextKey {
  FontSpec font;
  std::string text; // GBK
  int wrap_width = 0;
  auto operator<=>(const TextKey&) const = default;
};

// Approximate bytes the text cache may hold; each entry counts its coverage, its text and 64 for
// bookkeeping.
constexpr size_t text_cache_budget = 32 * 1024 * 1024;
// Texts come from outside hosts: a rendering never takes more than this many
// bytes of one, which already runs far wider than any window.
constexpr size_t max_drawn_text_bytes = 4096;

// The longest head of a GBK text within max_drawn_text_bytes that does not cut a
// double-byte character in two.
std::string_view drawable_part(std::string_view text) {
  // Example: a double-byte character starting at byte 4095 would end at 4097, past the limit, so
  // the text stops at 4095.
  size_t end = 0;
  while (end < text.size()) {
    size_t step = character_size(text, end);
    if (end + step > max_drawn_text_bytes)
      break;
    end += step;
  }
  return text.substr(0, end);
}

struct TextCache {
  std::map<TextKey, std::shared_ptr<const TextBitmap>> entries;
  size_t bytes = 0;
};

TextCache& text_cache() {
  static TextCache cache;
  return cache;
}

struct SurfaceFree {
  void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
};

// One line of text as coverage; empty when nothing could be drawn.
TextBitmap rasterise(TTF_Font* ttf, const std::string& utf8) {
  TextBitmap bitmap;
  if (ttf == nullptr || utf8.empty())
    return bitmap;
  // Rendered in opaque white so that the converted pixel's alpha byte alone carries the glyph
  // coverage.
  SDL_Color white{255, 255, 255, 255};
  std::unique_ptr<SDL_Surface, SurfaceFree> rendered(
      TTF_RenderUTF8_Blended(ttf, utf8.c_str(), white));
  if (!rendered)
    return bitmap;
  std::unique_ptr<SDL_Surface, SurfaceFree> argb(
      SDL_ConvertSurfaceFormat(rendered.get(), SDL_PIXELFORMAT_ARGB8888, 0));
  if (!argb || SDL_LockSurface(argb.get()) != 0)
    return bitmap;
  bitmap.width = argb->w;
  bitmap.height = argb->h;
  bitmap.coverage.resize(static_cast<size_t>(argb->w) * argb->h);
  for (int y = 0; y < argb->h; ++y) {
    // Rows are addressed by pitch, which can be larger than width times four.
    auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(argb->pixels) +
                                                  static_cast<ptrdiff_t>(y) * argb->pitch);
    for (int x = 0; x < argb->w; ++x)
      bitmap.coverage[static_cast<size_t>(y) * argb->w + x] = static_cast<uint8_t>(row[x] >> 24);
  }
  SDL_UnlockSurface(argb.get());
  return bitmap;
}

// Gives 0 when the text converts to nothing or measuring fails.
int utf8_width(TTF_Font* ttf, std::string_view gbk_text) {
  int w = 0;
  int h = 0;
  std::string utf8 = utf8_from_gbk(gbk_text);
  if (utf8.empty() || TTF_SizeUTF8(ttf, utf8.c_str(), &w, &h) != 0)
    return 0;
  return w;
}

// Breaks a GBK text into lines no wider than `width`, between any two
// characters, as Chinese text is set; a line break in the text starts a new
// line. A character wider than the whole line still gets a line of its own.
std::vector<std::string_view> wrap_lines(TTF_Font* ttf, std::string_view text, int width) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  size_t end = 0;
  while (end < text.size()) {
    if (text[end] == '\n') {
      // A CR just before the LF is dropped, so CRLF texts break the same way as LF ones.
      size_t cut = end > start && text[end - 1] == '\r' ? end - 1 : end;
      lines.push_back(text.substr(start, cut - start));
      start = end = end + 1;
      continue;
    }
    size_t next = end + character_size(text, end);
    // Measures the line so far plus the next character and ends the line before it when that
    // passes the width. The end > start test keeps at least one character per line, which is how a
    // too-wide character gets a line of its own.
    if (end > start && utf8_width(ttf, text.substr(start, next - start)) > width) {
      lines.push_back(text.substr(start, end - start));
      start = end;
    }
    end = next;
  }
  // A tail after the last break is kept; a text ending in a newline adds no empty line.
  if (start < text.size())
    lines.push_back(text.substr(start));
  return lines;
}

std::shared_ptr<const TextBitmap> render_text(std::string_view text, const FontSpec& font,
                                              int wrap_width) {
  // The key holds the cut text, so texts that share their first 4096 bytes share one bitmap.
  text = drawable_part(text);
  TextKey key{font, std::string(text), wrap_width};
  TextCache& cache = text_cache();
  auto found = cache.entries.find(key);
  if (found != cache.entries.end())
    return found->second;

  auto bitmap = std::make_shared<TextBitmap>();
  TTF_Font* ttf = font_for(font);
  // A wrap width of 0 or less renders a single line; a null font leaves an empty bitmap, which is
  // cached too and draws nothing.
  if (ttf != nullptr && wrap_width <= 0) {
    *bitmap = rasterise(ttf, utf8_from_gbk(text));
  } else if (ttf != nullptr) {
    // Lines one below the other at the font's line distance.
    std::vector<TextBitmap> lines;
    for (std::string_view line : wrap_lines(ttf, text, wrap_width))
      lines.push_back(rasterise(ttf, utf8_from_gbk(line)));
    int skip = std::max(TTF_FontLineSkip(ttf), 1);
    int line_height = TTF_FontHeight(ttf);
    if (!lines.empty()) {
      for (const TextBitmap& line : lines)
        bitmap->width = std::max(bitmap->width, line.width);
      // Example: three lines, line skip 20 and font height 18 give a height of 20*2+18 = 58, with
      // lines copied at tops 0, 20 and 40.
      bitmap->height = skip * static_cast<int>(lines.size() - 1) + line_height;
      bitmap->coverage.assign(static_cast<size_t>(bitmap->width) * bitmap->height, 0);
      for (size_t i = 0; i < lines.size(); ++i) {
        const TextBitmap& line = lines[i];
        int top = static_cast<int>(i) * skip;
        // A line taller than the space left is cut at the bitmap's bottom; narrower lines leave
        // zero coverage to their right.
        for (int y = 0; y < line.height && top + y < bitmap->height; ++y)
          std::copy_n(&line.coverage[static_cast<size_t>(y) * line.width], line.width,
                      &bitmap->coverage[static_cast<size_t>(top + y) * bitmap->width]);
      }
    }
  }
  size_t size = bitmap->coverage.size() + key.text.size() + 64;
  // Over budget, the whole cache is emptied rather than trimmed; bitmaps callers still hold stay
  // valid through their shared pointers.
  if (cache.bytes + size > text_cache_budget) {
    cache.entries.clear();
    cache.bytes = 0;
  }
  cache.bytes += size;
  cache.entries.emplace(std::move(key), bitmap);
  return bitmap;
}

// Source-over blend with rounding. Example: white at a 128 over opaque black gives red
// (255*128+127)/255 = 128 and alpha 128+(255*127+127)/255 = 255.
inline uint32_t blend(uint32_t dst, int r, int g, int b, int a) {
  int inverse = 255 - a;
  int dr = (dst >> 16) & 0xFF;
  int dg = (dst >> 8) & 0xFF;
  int db = dst & 0xFF;
  int da = dst >> 24;
  int out_r = (r * a + dr * inverse + 127) / 255;
  int out_g = (g * a + dg * inverse + 127) / 255;
  int out_b = (b * a + db * inverse + 127) / 255;
  int out_a = a + (da * inverse + 127) / 255;
  return (static_cast<uint32_t>(out_a) << 24) | (static_cast<uint32_t>(out_r) << 16) |
         (static_cast<uint32_t>(out_g) << 8) | static_cast<uint32_t>(out_b);
}

} // namespace

Rect Rect::intersect(const Rect& other) const {
  int left = std::max(x, other.x);
  int top = std::max(y, other.y);
  int right = std::min(x + w, other.x + other.w);
  int bottom = std::min(y + h, other.y + other.h);
  // Rectangles that do not overlap give a zero-size rectangle at the clamped corner, never a
  // negative size.
  if (right <= left || bottom <= top)
    return {left, top, 0, 0};
  return {left, top, right - left, bottom - top};
}

Rect Rect::unite(const Rect& other) const {
  // An empty rectangle adds nothing to a union.
  if (other.empty())
    return *this;
  if (empty())
    return other;
  int left = std::min(x, other.x);
  int top = std::min(y, other.y);
  int right = std::max(x + w, other.x + other.w);
  int bottom = std::max(y + h, other.y + other.h);
  return {left, top, right - left, bottom - top};
}

Painter::Painter(SDL_Surface* canvas, std::vector<PendingPicture>* pending)
    : canvas_(canvas), clip_{0, 0, canvas->w, canvas->h}, pending_(pending) {}

// Returns the old clip for the caller to restore with set_clip; while nested, the clip can only
// shrink.
Rect Painter::push_clip(const Rect& rect) {
  Rect saved = clip_;
  clip_ = clip_.intersect(rect);
  return saved;
}

void Painter::set_clip(const Rect& rect) {
  // Kept within the canvas so that row() and pixel writes stay inside the surface.
  clip_ = rect.intersect({0, 0, canvas_->w, canvas_->h});
}

uint32_t* Painter::row(int y) const {
  return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(canvas_->pixels) +
                                     static_cast<ptrdiff_t>(y) * canvas_->pitch);
}

void Painter::fill_rect(const Rect& rect, int colour, int alpha) {
  Rect area = rect.intersect(clip_);
  alpha = std::clamp(alpha, 0, 255);
  if (area.empty() || alpha == 0)
    return;
  // Colours are 0xBBGGRR, so red is the low byte.
  int r = colour & 0xFF;
  int g = (colour >> 8) & 0xFF;
  int b = (colour >> 16) & 0xFF;
  uint32_t solid = 0xFF000000u | (static_cast<uint32_t>(r) << 16) |
                   (static_cast<uint32_t>(g) << 8) | static_cast<uint32_t>(b);
  for (int y = area.y; y < area.y + area.h; ++y) {
    auto* row = this->row(y);
    // Fully opaque rows are written directly, without blending.
    if (alpha == 255) {
      std::fill_n(row + area.x, area.w, solid);
      continue;
    }
    for (int x = area.x; x < area.x + area.w; ++x)
      row[x] = blend(row[x], r, g, b, alpha);
  }
}

void Painter::frame_rect(const Rect& rect, int colour, int alpha) {
  if (rect.empty())
    return;
  fill_rect({rect.x, rect.y, rect.w, 1}, colour, alpha);
  fill_rect({rect.x, rect.y + rect.h - 1, rect.w, 1}, colour, alpha);
  // The sides skip the first and last rows, which the top and bottom lines already cover; for a
  // rectangle one pixel high their height is negative and they intersect to nothing.
  fill_rect({rect.x, rect.y + 1, 1, rect.h - 2}, colour, alpha);
  fill_rect({rect.x + rect.w - 1, rect.y + 1, 1, rect.h - 2}, colour, alpha);
}

void Painter::draw_picture(const Picture& picture, const Rect& rect, int opacity, int frame) {
  Rect area = rect.intersect(clip_);
  opacity = std::clamp(opacity, 0, 255);
  if (area.empty() || opacity == 0)
    return;
  std::shared_ptr<const Image> image;
  // Without a pending list, the picture is scaled now. With one, only an already cached size is
  // drawn, and a size that can still be made is queued with its visible area instead of being
  // scaled during the paint.
  if (pending_ == nullptr) {
    image = picture.scaled(rect.w, rect.h, frame);
  } else {
    image = picture.cached(rect.w, rect.h, frame);
    if (!image && picture.can_make(rect.w, rect.h, frame)) {
      pending_->push_back({picture.shared_from_this(), rect.w, rect.h, frame, area});
      return;
    }
  }
  // The image must match the requested size exactly; anything else draws nothing.
  if (!image || image->width != rect.w || image->height != rect.h)
    return;
  for (int y = area.y; y < area.y + area.h; ++y) {
    auto* row = this->row(y);
    // Source rows and columns are offset by how far the clip cut into the top and left of the
    // picture's rectangle.
    const uint32_t* source = image->pixels.data() + static_cast<size_t>(y - rect.y) * image->width;
    if (image->opaque && opacity == 255) {
      std::copy_n(source + (area.x - rect.x), area.w, row + area.x);
      continue;
    }
    for (int x = area.x; x < area.x + area.w; ++x) {
      uint32_t pixel = source[x - rect.x];
      // The picture's alpha is scaled by the opacity: alpha 200 at opacity 128 gives 200*128/255 =
      // 100.
      int a = static_cast<int>(pixel >> 24) * opacity / 255;
      if (a == 255)
        row[x] = pixel;
      else if (a > 0)
        row[x] = blend(row[x], (pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF, a);
    }
  }
}

void Painter::draw_bar_picture(const Picture& picture, const Rect& rect, int opacity) {
  // A bar counts as vertical when it is at least as tall as it is wide.
  bool vertical = rect.h >= rect.w;
  int across = vertical ? rect.w : rect.h;
  int source_across = vertical ? picture.width() : picture.height();
  int source_along = vertical ? picture.height() : picture.width();
  if (rect.empty() || source_across <= 0) {
    return;
  }
  // The picture at its own proportions, scaled to the bar's thickness.
  int natural = source_along * across / source_across;
  // When the bar is shorter than the picture's natural length, each end takes half the bar and the
  // middle part is empty.
  int cap = std::min(natural, std::max(vertical ? rect.h : rect.w, 0)) / 2;
  auto part = [&](int from, int length) {
    return vertical ? Rect{rect.x, rect.y + from, rect.w, length}
                    : Rect{rect.x + from, rect.y, length, rect.h};
  };
  int along = vertical ? rect.h : rect.w;
  // Stretched to three times the bar, the picture's middle third covers the
  // bar's middle, so no part of the ends shows there.
  Rect saved = push_clip(part(cap, along - 2 * cap));
  draw_picture(picture, part(-along, 3 * along), opacity);
  set_clip(saved);
  saved = push_clip(part(0, cap));
  // The start cap shows the picture's first half at natural size; the end cap below is drawn flush
  // with the bar's end and shows its second half.
  draw_picture(picture, part(0, natural), opacity);
  set_clip(saved);
  saved = push_clip(part(along - cap, cap));
  draw_picture(picture, part(along - natural, natural), opacity);
  set_clip(saved);
}

void Painter::draw_text(std::string_view text, const Rect& rect, const FontSpec& font, int colour,
                        int align, int opacity, bool wrap) {
  opacity = std::clamp(opacity, 0, 255);
  if (text.empty() || rect.empty() || opacity == 0)
    return;
  // Wrapping uses the rectangle's width as the line limit; unwrapped text is one line and is cut
  // at the rectangle.
  std::shared_ptr<const TextBitmap> bitmap = render_text(text, font, wrap ? rect.w : 0);
  if (bitmap->coverage.empty())
    return;
  Alignment alignment = Alignment::from_code(align);
  // Example: rect width 100 and text width 40 with horizontal 1 give x + (100-40)*1/2 = x + 30;
  // horizontal 2 puts the text flush right.
  int x = rect.x + (rect.w - bitmap->width) * alignment.horizontal / 2;
  int y = rect.y + (rect.h - bitmap->height) * alignment.vertical / 2;
  // Cut to both the rectangle and the painter's clip, so text never spills past its own box.
  Rect area = Rect{x, y, bitmap->width, bitmap->height}.intersect(rect).intersect(clip_);
  if (area.empty())
    return;
  int r = colour & 0xFF;
  int g = (colour >> 8) & 0xFF;
  int b = (colour >> 16) & 0xFF;
  for (int py = area.y; py < area.y + area.h; ++py) {
    auto* row = this->row(py);
    const uint8_t* source = bitmap->coverage.data() + static_cast<size_t>(py - y) * bitmap->width;
    for (int px = area.x; px < area.x + area.w; ++px) {
      // Coverage times opacity gives the blend alpha; the colour itself is solid.
      int a = source[px - x] * opacity / 255;
      if (a > 0)
        row[px] = blend(row[px], r, g, b, a);
    }
  }
}

int Painter::text_width(std::string_view text, const FontSpec& font) {
  if (text.empty())
    return 0;
  // The width of the unwrapped rendering, taken through the cache, so measuring a text also
  // prepares its bitmap; like drawing, it counts at most the first 4096 bytes.
  return render_text(text, font, 0)->width;
}
