#pragma once
// Fonts: every face the descriptions name is drawn with WenQuanYi Micro Hei (it
// covers the CJK texts the program shows); bold is the font's synthetic bold.
#include "runtime/text.h"

#include <compare>
#include <optional>
#include <string>

struct _TTF_Font;

struct FontSpec {
  std::string face = "微软雅黑"; // UTF-8, as in the descriptions
  int size = 12;                 // pixels
  bool bold = false;
  auto operator<=>(const FontSpec&) const = default;
};

// The SDL_ttf font for a face, size and weight, opened once and kept; nullptr when no font file
// could be found. Caller holds the kit's lock.
_TTF_Font* font_for(const FontSpec& font_spec);

// The font descriptor bytes that card elements carry (make_font_descriptor).
struct FontDescriptor {
  FontSpec font;
  int alpha = 255;
  int render_mode = 4;
};
Bytes encode_font_descriptor(const FontDescriptor& descriptor);
std::optional<FontDescriptor> decode_font_descriptor(const Bytes& bytes);
