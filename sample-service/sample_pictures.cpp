/*
 * Makes the sample pictures: paint fills an RGB buffer from a seed, and encode turns it into JPEG
 * or PNG. SamplePictures keeps six pools, one per kind and format, of twelve pictures each. On a
 * pool's first use, variant bisects the noise density until the encoded size nears target_bytes_.
 * It then encodes each variant once with that density and caches the bytes. picture hashes the
 * request path to pick a variant, and both public calls hold mutex_ around variant.
 */
#include "sample_pictures.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <jpeglib.h>
#include <png.h>

namespace {

struct Size {
  int width;
  int height;
};

// Larger than the cards (hero 75 x 75, skin 122 x 140, video 189 x 98), so they are scaled.
Size size_of(PictureKind kind) {
  switch (kind) {
  case PictureKind::hero:
    return {200, 200};
  case PictureKind::skin:
    return {300, 340};
  case PictureKind::thumbnail:
    return {400, 208};
  }
  return {1, 1};
}

// Scrambles a 64-bit value so that nearby seeds give unrelated outputs; paint chains it (a, b,
// then each disc), and variant derives each pool's base seed from it.
uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// RGB rows: a two-colour gradient, a few discs, and noise on `density` pixels per mille.
std::vector<unsigned char> paint(Size size, uint64_t seed, int density) {
  std::vector<unsigned char> rgb(static_cast<size_t>(size.width) * size.height * 3);
  uint64_t a = mix(seed);
  uint64_t b = mix(a);
  struct Disc {
    int x, y, r;
    unsigned char c[3];
  };
  std::vector<Disc> discs;
  uint64_t d = b;
  // Each disc takes its centre from the low bits and its radius from bits 32 up (10 +
  // 0..width/4-1, so 10..59 for a 200-wide hero), and its colour from the top three bytes.
  for (int i = 0; i < 5; ++i) {
    d = mix(d);
    discs.push_back({static_cast<int>(d % size.width),
                     static_cast<int>((d >> 16) % size.height),
                     10 + static_cast<int>((d >> 32) % (size.width / 4)),
                     {static_cast<unsigned char>(d >> 40), static_cast<unsigned char>(d >> 48),
                      static_cast<unsigned char>(d >> 56)}});
  }
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      unsigned char* p = &rgb[(static_cast<size_t>(y) * size.width + x) * 3];
      // t runs from 0 at the top-left towards 255 at the bottom-right: for 200 x 200, pixel
      // (199,199) gives 398*255/400 = 253. Channel c blends byte c of a into byte c of b.
      int t = (x + y) * 255 / (size.width + size.height);
      for (int c = 0; c < 3; ++c) {
        int from = static_cast<int>((a >> (c * 8)) & 0xFF);
        int to = static_cast<int>((b >> (c * 8)) & 0xFF);
        p[c] = static_cast<unsigned char>(from + (to - from) * t / 255);
      }
      // Discs are drawn in order, so a later disc covers an earlier one where they overlap.
      for (const Disc& disc : discs) {
        int dx = x - disc.x;
        int dy = y - disc.y;
        if (dx * dx + dy * dy < disc.r * disc.r) {
          p[0] = disc.c[0];
          p[1] = disc.c[1];
          p[2] = disc.c[2];
        }
      }
      // The noise test depends only on seed, y and x, not on density, so raising density keeps
      // every noisy pixel and adds more; variant's bisection relies on this growth.
      uint64_t n = mix(seed ^ (static_cast<uint64_t>(y) << 32 | static_cast<uint64_t>(x)));
      if (static_cast<int>(n % 1000) < density) {
        p[0] = static_cast<unsigned char>(n >> 16);
        p[1] = static_cast<unsigned char>(n >> 24);
        p[2] = static_cast<unsigned char>(n >> 32);
      }
    }
  }
  return rgb;
}

std::string encode_jpeg(Size size, const std::vector<unsigned char>& rgb) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  // jpeg_mem_dest allocates the output buffer and fills out and out_size, so the bytes are copied
  // and the buffer freed after compression.
  jpeg_mem_dest(&info, &out, &out_size);
  info.image_width = static_cast<JDIMENSION>(size.width);
  info.image_height = static_cast<JDIMENSION>(size.height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 88, TRUE);
  jpeg_start_compress(&info, TRUE);
  // Rows are handed over one at a time from the packed buffer, width * 3 bytes apart.
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<unsigned char*>(
        &rgb[static_cast<size_t>(info.next_scanline) * static_cast<size_t>(size.width) * 3]);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string bytes(reinterpret_cast<char*>(out), out_size);
  std::free(out);
  return bytes;
}

void append_png_bytes(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), length);
}

std::string encode_png(Size size, const std::vector<unsigned char>& rgb) {
  std::string bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  // libpng reports errors by longjmp back here; the result is then empty, which variant treats as
  // not yet made.
  if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  // Encoded bytes are appended straight to `bytes` through append_png_bytes.
  png_set_write_fn(png, &bytes, append_png_bytes, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(size.width),
               static_cast<png_uint_32>(size.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 3);
  png_write_info(png, info);
  for (int y = 0; y < size.height; ++y) {
    png_write_row(png, &rgb[static_cast<size_t>(y) * static_cast<size_t>(size.width) * 3]);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return bytes;
}

std::string encode(Size size, bool png, uint64_t seed, int density) {
  std::vector<unsigned char> rgb = paint(size, seed, density);
  return png ? encode_png(size, rgb) : encode_jpeg(size, rgb);
}

// Hashes the path byte by byte; picture takes it modulo variants, so each path maps onto one of
// the twelve cached pictures.
uint64_t hash_text(std::string_view text) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) {
    h = (h ^ c) * 1099511628211ull;
  }
  return h;
}

bool is_png(std::string_view path) {
  return path.size() >= 4 && path.substr(path.size() - 4) == ".png";
}

} // namespace

const std::string& SamplePictures::variant(PictureKind kind, bool png, int index) {
  // Pools are laid out kind-major: a skin PNG uses pool 1*2+1 = 3.
  Pool& pool = pools_[static_cast<size_t>(kind) * 2 + (png ? 1 : 0)];
  Size size = size_of(kind);
  uint64_t base = mix(seed_ * 31 + static_cast<uint64_t>(kind) * 2 + (png ? 1 : 0));
  // low always holds a density whose file came out below target, and high one at or above it. From
  // 0..1000 the loop ends after nine encodes, when they differ by two or less. This runs under
  // mutex_, so the first request for a pool waits for it unless prepare_all ran first.
  if (!pool.calibrated) {
    // Noise density grows the file steadily, so a bisection finds the size asked for.
    int low = 0;
    int high = 1000;
    while (high - low > 2) {
      int middle = (low + high) / 2;
      if (static_cast<int>(encode(size, png, base, middle).size()) < target_bytes_) {
        low = middle;
      } else {
        high = middle;
      }
    }
    pool.density = low;
    pool.calibrated = true;
  }
  // index is below variants from both callers. Each variant is seeded with base + index and made
  // only once.
  std::string& made = pool.made[static_cast<size_t>(index)];
  if (made.empty()) {
    made = encode(size, png, base + static_cast<uint64_t>(index), pool.density);
  }
  return made;
}

std::string SamplePictures::picture(PictureKind kind, std::string_view path) {
  std::lock_guard lock(mutex_);
  return variant(kind, is_png(path), static_cast<int>(hash_text(path) % variants));
}

void SamplePictures::prepare_all() {
  std::lock_guard lock(mutex_);
  // Makes all 36 pictures, 3 kinds x 2 formats x 12, calibrating each pool on its first variant.
  for (PictureKind kind : {PictureKind::hero, PictureKind::skin, PictureKind::thumbnail}) {
    for (bool png : {false, true}) {
      for (int i = 0; i < variants; ++i) {
        variant(kind, png, i);
      }
    }
  }
}
