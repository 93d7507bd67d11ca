/*
 * Opens SDL_ttf fonts from the single font file that fontconfig matches for a fixed family, and
 * caches each opened size and weight. It also packs font settings into a byte record that card
 * elements carry. The record is four tag bytes, then four little-endian 32-bit integers (size,
 * bold, alpha, render mode), then the face's bytes to the end. make_font_descriptor converts the
 * face from GBK before packing it.
 */
#include "kit/fonts.h"

#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>

#include <cstring>
#include <map>
#include <memory>

namespace {

struct FontFile {
  std::string path;
  int index = 0;
};

// WenQuanYi Micro Hei stands in for every face: the program's texts are Chinese
// and the Windows faces they name do not exist here.
FontFile find_font_file() {
  // Returns an empty path when fontconfig fails to initialise, parse or match, which font_for
  // treats as having no font.
  FontFile found;
  if (!FcInit())
    return found;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("WenQuanYi Micro Hei"));
  if (pattern == nullptr)
    return found;
  // Config and default substitution complete the pattern so that FcFontMatch can pick the best
  // installed file.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  if (match != nullptr) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file != nullptr)
      found.path = reinterpret_cast<const char*>(file);
    // The index selects a face inside a collection file; it stays 0 when the match carries none.
    FcPatternGetInteger(match, FC_INDEX, 0, &found.index);
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  return found;
}

struct FontClose {
  void operator()(TTF_Font* font) const { TTF_CloseFont(font); }
};

void put_int(Bytes& bytes, int value) {
  // Writes the two's-complement bits least significant byte first; e.g. 12 gives 0C 00 00 00.
  auto raw = static_cast<unsigned>(value);
  for (int shift = 0; shift < 32; shift += 8)
    bytes.push_back(static_cast<unsigned char>(raw >> shift));
}

int get_int(const Bytes& bytes, size_t at) {
  unsigned raw = 0;
  for (int i = 0; i < 4; ++i)
    raw |= static_cast<unsigned>(bytes[at + i]) << (8 * i);
  return static_cast<int>(raw);
}

constexpr char descriptor_magic[4] = {'B', 'X', 'F', 'D'};
// 20 bytes: the tag and the four integers that come before the face.
constexpr size_t descriptor_header = 4 + 4 * 4;

} // namespace

TTF_Font* font_for(const FontSpec& font_spec) {
  // The search runs once, on the first call, and a failed search is never retried.
  static const FontFile file = find_font_file();
  static std::map<FontSpec, std::unique_ptr<TTF_Font, FontClose>> fonts;
  // Also returns nullptr until SDL_ttf has been initialised.
  if (file.path.empty() || !TTF_WasInit())
    return nullptr;
  auto found = fonts.find(font_spec);
  if (found != fonts.end())
    return found->second.get();
  // A size of 0 or less opens at 12 pixels, but the cache key keeps the size as given.
  int size = font_spec.size > 0 ? font_spec.size : 12;
  TTF_Font* font = TTF_OpenFontIndex(file.path.c_str(), size, file.index);
  if (font != nullptr) {
    TTF_SetFontStyle(font, font_spec.bold ? TTF_STYLE_BOLD : TTF_STYLE_NORMAL);
    TTF_SetFontHinting(font, TTF_HINTING_LIGHT);
  }
  // A failed open is cached as nullptr too, so it is not attempted again for that spec.
  fonts.emplace(font_spec, std::unique_ptr<TTF_Font, FontClose>(font));
  return font;
}

Bytes encode_font_descriptor(const FontDescriptor& descriptor) {
  Bytes bytes(std::begin(descriptor_magic), std::end(descriptor_magic));
  put_int(bytes, descriptor.font.size);
  put_int(bytes, descriptor.font.bold ? 1 : 0);
  put_int(bytes, descriptor.alpha);
  put_int(bytes, descriptor.render_mode);
  bytes.insert(bytes.end(), descriptor.font.face.begin(), descriptor.font.face.end());
  return bytes;
}

std::optional<FontDescriptor> decode_font_descriptor(const Bytes& bytes) {
  // Input shorter than the 20 header bytes, or without the tag, is rejected; exactly 20 bytes
  // decode with an empty face.
  if (bytes.size() < descriptor_header ||
      std::memcmp(bytes.data(), descriptor_magic, sizeof descriptor_magic) != 0)
    return std::nullopt;
  FontDescriptor descriptor;
  descriptor.font.size = get_int(bytes, 4);
  // Only the low bit counts as bold.
  descriptor.font.bold = (get_int(bytes, 8) & 1) != 0;
  descriptor.alpha = get_int(bytes, 12);
  descriptor.render_mode = get_int(bytes, 16);
  descriptor.font.face.assign(bytes.begin() + descriptor_header, bytes.end());
  return descriptor;
}

Bytes make_font_descriptor(const Text& face, int size, int style, int alpha, int render_mode) {
  FontDescriptor descriptor;
  descriptor.font.face = utf8_from_gbk(face);
  descriptor.font.size = size;
  // Bit 0 of style is bold; other style bits are dropped.
  descriptor.font.bold = (style & 1) != 0;
  descriptor.alpha = alpha;
  descriptor.render_mode = render_mode;
  return encode_font_descriptor(descriptor);
}
