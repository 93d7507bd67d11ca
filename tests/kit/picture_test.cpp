/*
 * Tests the picture decoder by building PNG, JPEG and GIF data in memory with libpng, libjpeg,
 * giflib and zlib, sometimes from hand-written chunks or patched markers, and passing it to
 * decode_picture. Each test then checks the decoded size, format, frame count, delays, loop count
 * and pixel colours, or that broken, oversized or too costly input gives a null picture or null
 * frames. Pixels are 32-bit words with alpha in the top byte, then red, green and blue, so the
 * builders hand their buffers to the libraries as BGRA, which is that word's byte order on a
 * little-endian host. Later tests cover scaling, threads, writing PNG files, picture handles and
 * the pictures embedded in the program.
 */
#include "kit/picture.h"

#include "kit/embedded.h"
#include "support/kit_testing.h"

#include <gtest/gtest.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <gif_lib.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

namespace {

// Colours as alpha, red, green and blue bytes from the top down; all three are fully opaque.
constexpr uint32_t red = 0xFFFF0000;
constexpr uint32_t green = 0xFF00FF00;
constexpr uint32_t blue = 0xFF0000FF;

// Calls colour(x, y) once per pixel, row by row, so the result holds w * h values in the row-major
// order that at() reads.
Image make_image(int w, int h, const std::function<uint32_t(int, int)>& colour) {
  Image image{w, h, {}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      image.pixels.push_back(colour(x, y));
  return image;
}

uint32_t at(const Image& image, int x, int y) {
  // Row-major index; y is widened first so the product with width is taken in size_t.
  return image.pixels[static_cast<size_t>(y) * image.width + x];
}

// Uses libpng's simplified API twice: the first call, with no buffer, only reports the size
// needed; the second writes into a buffer of that size and is checked by the test.
Bytes encode_png(const Image& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_BGRA;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), 0, nullptr);
  Bytes out(size);
  EXPECT_TRUE(
      png_image_write_to_memory(&png, out.data(), &size, 0, image.pixels.data(), 0, nullptr));
  // The second call leaves the number of bytes actually written in size, so the buffer is cut to
  // that.
  out.resize(size);
  return out;
}

// Encodes at quality 95 into a buffer that libjpeg allocates through jpeg_mem_dest; progressive
// adds the library's simple progression script, which gives several scans.
Bytes encode_jpeg(const Image& image, bool progressive = false) {
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = image.width;
  info.image_height = image.height;
  info.input_components = 4;
  info.in_color_space = JCS_EXT_BGRA;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  if (progressive)
    jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  // Hands libjpeg one row at a time, pointing straight at the image's pixels; the const_cast is
  // there because JSAMPROW is a non-const pointer.
  while (info.next_scanline < info.image_height) {
    auto row = reinterpret_cast<JSAMPROW>(
        const_cast<uint32_t*>(&image.pixels[info.next_scanline * image.width]));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // The library-owned output buffer is copied into Bytes and then released with std::free.
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// GIF palette: 0 black, 1 red, 2 green, 3 blue.
struct GifFrame {
  // Placement and size of the frame on the logical screen, in pixels.
  int left, top, width, height;
  std::vector<GifPixelType> indices; // row-major, width x height
  // Delay in hundredths of a second, as GIF stores it; 3 is read back as 30 ms below.
  int delay_cs = 0;
  // Palette index drawn as transparent, or none.
  int transparent = NO_TRANSPARENT_COLOR;
  // What becomes of the frame's area before the next frame is drawn.
  int disposal = DISPOSAL_UNSPECIFIED;
};

// giflib output callback: appends each piece to the Bytes given as UserData to EGifOpen and
// reports all of it written.
int gif_output(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

// loops < 0 writes no loop block.
Bytes encode_gif(int w, int h, const std::vector<GifFrame>& frames, int loops) {
  Bytes out;
  int error = 0;
  // Writes a GIF89 stream into out through gif_output, with one four-entry global palette shared
  // by every frame.
  GifFileType* gif = EGifOpen(&out, gif_output, &error);
  EGifSetGifVersion(gif, true);
  GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  // Logical screen of w x h, colour resolution 8, background index 0 (black) and the global
  // palette.
  EGifPutScreenDesc(gif, w, h, 8, 0, map);
  if (loops >= 0) {
    // NETSCAPE2.0 loop sub-block: a 1, then the loop count as a 16-bit little-endian number.
    GifByteType loop_block[3] = {1, static_cast<GifByteType>(loops & 0xFF),
                                 static_cast<GifByteType>(loops >> 8)};
    EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
    EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0");
    EGifPutExtensionBlock(gif, 3, loop_block);
    EGifPutExtensionTrailer(gif);
  }
  for (const GifFrame& f : frames) {
    // Each frame is preceded by a graphics control extension carrying its disposal, delay and
    // transparent index, with no user input flag.
    GraphicsControlBlock gcb{f.disposal, false, f.delay_cs, f.transparent};
    GifByteType extension[4];
    EGifGCBToExtension(&gcb, extension);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension);
    // No local palette and no interlacing, so each frame uses the global palette.
    EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, false, nullptr);
    // A copy because EGifPutLine takes a non-const pointer; the frame's rows are then written one
    // at a time.
    std::vector<GifPixelType> line(f.indices);
    for (int y = 0; y < f.height; ++y)
      EGifPutLine(gif, line.data() + y * f.width, f.width);
  }
  // Closing finishes the stream and frees gif; the palette made here is freed after it.
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

std::vector<GifPixelType> filled(int w, int h, GifPixelType index) {
  // w * h copies of one palette index: a frame of a single colour.
  return std::vector<GifPixelType>(static_cast<size_t>(w) * h, index);
}

// Big-endian, as PNG stores its numbers.
void put_u32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<unsigned char>(v >> shift));
}

// Writes one PNG chunk: data length, four-letter type, data, then the zlib CRC-32 taken over type
// and data together, which is why chunk holds both.
void put_chunk(Bytes& out, const char* type, const Bytes& data) {
  Bytes chunk(type, type + 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  put_u32(out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), chunk.begin(), chunk.end());
  put_u32(out, static_cast<uint32_t>(crc32(0, chunk.data(), static_cast<uInt>(chunk.size()))));
}

// A chunk placed between IHDR and IDAT: its four-letter type and its data.
struct PngChunk {
  const char* type;
  Bytes data;
};

// A well-formed PNG (valid CRCs): its header, `chunks`, the image data chunk
// when there is one, then IEND.
Bytes png_file(uint32_t w, uint32_t h, int depth, int colour_type, bool interlaced,
               const std::vector<PngChunk>& chunks, const Bytes& image_data) {
  // The fixed eight-byte PNG signature.
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  put_u32(header, w);
  put_u32(header, h);
  // IHDR ends with bit depth, colour type, compression 0, filter method 0 and the interlace flag,
  // 13 bytes in all.
  header.insert(header.end(), {static_cast<unsigned char>(depth),
                               static_cast<unsigned char>(colour_type), 0, 0, interlaced});
  put_chunk(out, "IHDR", header);
  for (const PngChunk& chunk : chunks)
    put_chunk(out, chunk.type, chunk.data);
  // An empty image_data leaves IDAT out entirely, which the case of a PNG without image data
  // relies on.
  if (!image_data.empty())
    put_chunk(out, "IDAT", image_data);
  put_chunk(out, "IEND", {});
  return out;
}

// An RGBA PNG header claiming w x h, then the image data when there is some.
Bytes png_header_claiming(uint32_t w, uint32_t h, const Bytes& image_data = {}) {
  // Depth 8, colour type 6 (RGBA), no interlacing and no extra chunks.
  return png_file(w, h, 8, 6, false, {}, image_data);
}

// compressBound gives room for the worst case; the buffer is then cut to the size compress
// reports.
Bytes zlib_of(const Bytes& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes out(size);
  compress(out.data(), &size, data.data(), static_cast<uLong>(data.size()));
  out.resize(size);
  return out;
}

// Samples per pixel: grey (0) has 1, grey with alpha (4) 2, RGB (2) 3, and RGBA (6), like any
// other value, 4.
int png_channels(int colour_type) {
  return colour_type == 0 ? 1 : colour_type == 4 ? 2 : colour_type == 2 ? 3 : 4;
}

// A PNG of w x h pixels of the colour type's samples (row-major, each written
// at `depth` bits, 8 or 16), in Adam7 passes when interlaced.
Bytes png_of_samples(int depth, int colour_type, int w, int h, bool interlaced,
                     const std::vector<uint16_t>& samples,
                     const std::vector<PngChunk>& chunks = {}) {
  struct Pass {
    int x, y, step_x, step_y;
  };
  // Adam7 passes as start column, start row, column step and row step; a non-interlaced image is
  // one pass over every pixel.
  const std::vector<Pass> passes =
      interlaced ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                     {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                 : std::vector<Pass>{{0, 0, 1, 1}};
  const int channels = png_channels(colour_type);
  Bytes rows;
  // Each pass is stored as its own small image, its rows following one another. For w = 3, h = 2
  // the passes give one-pixel rows on row 0 at columns 0, 2 and 1, then a three-pixel row 1; the
  // pass starting at column 4 and those starting at rows 2 and 4 add nothing, so all 6 pixels are
  // written once.
  for (const Pass& pass : passes) {
    if (pass.x >= w) // a pass with no columns has no rows either
      continue;
    for (int y = pass.y; y < h; y += pass.step_y) {
      rows.push_back(0); // no filter
      for (int x = pass.x; x < w; x += pass.step_x)
        for (int c = 0; c < channels; ++c) {
          // Samples are row-major with channels values per pixel; only at depth 16 is a high byte
          // written, ahead of the low one.
          const uint16_t v = samples[(static_cast<size_t>(y) * w + x) * channels + c];
          if (depth == 16)
            rows.push_back(static_cast<unsigned char>(v >> 8));
          rows.push_back(static_cast<unsigned char>(v & 0xFF));
        }
    }
  }
  // All passes go into one zlib stream in a single IDAT chunk.
  return png_file(static_cast<uint32_t>(w), static_cast<uint32_t>(h), depth, colour_type,
                  interlaced, chunks, zlib_of(rows));
}

// Rounds v * 255 / 65535: 0x8080 gives exactly 128, 0x0080 gives 0.498 and so 0, and 0x0081 gives
// 0.502 and so 1.
int to_8_bits(uint16_t v) {
  return static_cast<int>(std::lround(v * 255.0 / 65535));
}

// A JPEG whose frame header is rewritten to claim w x h.
Bytes jpeg_claiming(int w, int h) {
  // Only 16 x 16 pixels are encoded, so the data stays small whatever size is then claimed.
  Bytes jpeg = encode_jpeg(make_image(16, 16, [](int, int) { return green; }));
  // Finds the first baseline frame header, marker FF C0; after it come a 2-byte length and a
  // precision byte, then height and width, each big-endian, at offsets 5 to 8, which the bound i +
  // 8 < size keeps in range.
  for (size_t i = 0; i + 8 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = static_cast<unsigned char>(h >> 8), jpeg[i + 6] = h & 0xFF;
      jpeg[i + 7] = static_cast<unsigned char>(w >> 8), jpeg[i + 8] = w & 0xFF;
      break;
    }
  return jpeg;
}

// A progressive JPEG whose last scan is written `repeats` more times before the
// end marker, as a crafted file does to keep a decoder busy.
Bytes progressive_jpeg(int repeats) {
  // Progressive coding gives several scans, each opened by an FF DA marker.
  Bytes jpeg = encode_jpeg(make_image(64, 64, [](int, int) { return blue; }), true);
  size_t last_scan = 0;
  // Keeps the position of the last FF DA seen: the start of the final scan.
  for (size_t i = 0; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA)
      last_scan = i;
  const size_t end = jpeg.size() - 2; // the end-of-image marker
  // The final scan, from its marker up to, but not including, the end-of-image marker.
  const Bytes scan(jpeg.begin() + static_cast<ptrdiff_t>(last_scan),
                   jpeg.begin() + static_cast<ptrdiff_t>(end));
  // Everything but the end marker, then the copies, then the end marker again, so the file still
  // ends properly.
  Bytes out(jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>(end));
  for (int i = 0; i < repeats; ++i)
    out.insert(out.end(), scan.begin(), scan.end());
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// The string's characters as bytes, with no terminating zero.
Bytes text_bytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// The JPEG cut a little way into its compressed data.
Bytes cut_in_scan(Bytes jpeg) {
  // At the first start-of-scan marker, keeps the 40 bytes from it on (marker, scan header and the
  // first compressed bytes), but always drops at least the 2-byte end marker.
  for (size_t i = 0; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
      jpeg.resize(std::min(jpeg.size() - 2, i + 40));
      break;
    }
  return jpeg;
}

// The JPEG with the bytes of its compressed data scrambled (no marker made).
Bytes scrambled_scan(Bytes jpeg) {
  for (size_t i = 0; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
      // The scan header's length field counts its own two bytes, so data points at the first
      // compressed byte just after the header.
      const size_t data = i + 2 + (jpeg[i + 2] << 8 | jpeg[i + 3]);
      // Rewrites each byte before the last two; masking with 0x7F keeps every one below 0xFF, so
      // no new marker appears and the end marker stays as it is.
      for (size_t k = data; k + 2 < jpeg.size(); ++k)
        jpeg[k] = static_cast<unsigned char>((k * 73 + 19) & 0x7F);
      break;
    }
  return jpeg;
}

// The first half of the bytes, rounded down.
Bytes first_half(Bytes b) {
  b.resize(b.size() / 2);
  return b;
}

// Colour channels of a pixel must be within `tolerance` of the expected ones (JPEG is lossy).
void expect_near(uint32_t actual, uint32_t expected, int tolerance, const std::string& where) {
  // Checks all four bytes, alpha included, at shifts 0, 8, 16 and 24.
  for (int shift = 0; shift < 32; shift += 8) {
    int a = (actual >> shift) & 0xFF;
    int e = (expected >> shift) & 0xFF;
    EXPECT_NEAR(a, e, tolerance) << where << std::hex << " actual 0x" << actual << " expected 0x"
                                 << expected;
  }
}

// Left half red, right half blue, one fully transparent pixel in the top-left corner.
Image two_halves(int w, int h) {
  // The split is at w / 2, so with an odd width the middle column is blue; the corner value 0 is
  // transparent black.
  return make_image(w, h, [w](int x, int y) {
    if (x == 0 && y == 0)
      return 0u;
    return x < w / 2 ? red : blue;
  });
}

// Every case is 40 x 24, left half red and right half blue; PNG and GIF must match exactly, JPEG
// within 40 per channel. A single frame reports a delay of 0, and frame indices outside the one
// frame give null.
TEST(Picture, EachFormatDecodesWithItsSizeAndColours) {
  struct Case {
    const char* name;
    Bytes bytes;
    Picture::Format format;
    int tolerance;
    bool transparent_corner;
  };
  const Case cases[] = {
      {"png", encode_png(two_halves(40, 24)), Picture::Format::png, 0, true},
      {"jpeg", encode_jpeg(make_image(40, 24, [](int x, int) { return x < 20 ? red : blue; })),
       Picture::Format::jpeg, 40, false},
      {"gif",
       encode_gif(40, 24,
                  {{0, 0, 40, 24,
                    [] {
                      // Index 0 at the corner, 1 (red) for x < 20 and 3 (blue) for the rest; the
                      // frame names 0 as its transparent index, so the black corner decodes with
                      // alpha 0 like the PNG's.
                      std::vector<GifPixelType> v;
                      for (int y = 0; y < 24; ++y)
                        for (int x = 0; x < 40; ++x)
                          v.push_back(x == 0 && y == 0 ? 0 : x < 20 ? 1 : 3);
                      return v;
                    }(),
                    0, 0}},
                  -1),
       Picture::Format::gif, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto picture = decode_picture(c.bytes);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->format(), c.format);
    EXPECT_EQ(picture->width(), 40);
    EXPECT_EQ(picture->height(), 24);
    EXPECT_EQ(picture->frame_count(), 1);
    EXPECT_EQ(picture->frame_delay_ms(0), 0);
    auto frame = picture->frame(0);
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->width, 40);
    ASSERT_EQ(frame->height, 24);
    ASSERT_EQ(frame->pixels.size(), 40u * 24);
    expect_near(at(*frame, 5, 12), red, c.tolerance, "left");
    expect_near(at(*frame, 35, 12), blue, c.tolerance, "right");
    if (c.transparent_corner) {
      EXPECT_EQ(at(*frame, 0, 0) >> 24, 0u);
    }
    EXPECT_EQ(picture->frame(1), nullptr);
    EXPECT_EQ(picture->frame(-1), nullptr);
  }
}

// Each case is encoded at 16 bits both plainly and in Adam7 passes; every decoded pixel must be
// within 1 of its samples scaled by to_8_bits, and the two layouts must decode to identical
// pixels.
TEST(Picture, SixteenBitPngsShowTheirSamplesScaledToEightBits) {
  // 50 % grey and a dark sample (shown as 186 and 56 when taken as linear
  // light), both ends, and samples either side of a rounding step.
  const uint16_t chosen[] = {0x7F7F, 9, 0, 0xFFFF, 0x8080, 0x807F, 0x0080, 0x0081, 0xFF7F, 0x1234};
  struct Case {
    const char* name;
    int colour_type;
    bool transparent_colour; // a tRNS chunk naming the first pixel's samples
    // 9 x 7 leaves each Adam7 pass some pixels; the last case overrides it with 3 x 2, where four
    // passes are empty.
    int w = 9, h = 7;
  };
  const Case cases[] = {
      {"grey", 0, false},
      {"grey with alpha", 4, false},
      {"rgb", 2, false},
      {"rgba", 6, false},
      {"grey with a transparent level", 0, true},
      {"rgb with a transparent colour", 2, true},
      {"rgba small enough that some interlace passes are empty", 6, false, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int w = c.w, h = c.h;
    const int channels = png_channels(c.colour_type);
    std::vector<uint16_t> samples;
    for (size_t i = 0; i < static_cast<size_t>(w) * h * channels; ++i)
      samples.push_back(i < std::size(chosen) ? chosen[i] : static_cast<uint16_t>(i * 40503 + 7));
    std::vector<PngChunk> chunks;
    if (c.transparent_colour) {
      // The second pixel differs from the transparent colour in one low byte:
      // the same colour at 8 bits, yet it stays opaque.
      Bytes colour;
      for (int k = 0; k < channels; ++k) {
        // The second pixel starts as a copy of the first, whose samples are written big-endian
        // into the tRNS data: 2 bytes for grey, 6 for RGB.
        samples[channels + k] = samples[k];
        colour.push_back(static_cast<unsigned char>(samples[k] >> 8));
        colour.push_back(static_cast<unsigned char>(samples[k] & 0xFF));
      }
      // Flips the lowest bit of the second pixel's first sample.
      samples[channels] ^= 1;
      chunks.push_back({"tRNS", colour});
    }
    // Grey fills red, green and blue alike; alpha comes from the last sample for the colour types
    // with an even channel count, else 255; and only a pixel equal to the first one in every
    // 16-bit sample is transparent.
    auto expected = [&](int i) {
      const uint16_t* s = &samples[static_cast<size_t>(i) * channels];
      const bool colour = channels >= 3;
      const uint32_t r = to_8_bits(s[0]);
      const uint32_t g = colour ? to_8_bits(s[1]) : r;
      const uint32_t b = colour ? to_8_bits(s[2]) : r;
      uint32_t a = channels % 2 == 0 ? to_8_bits(s[channels - 1]) : 255;
      if (c.transparent_colour && std::equal(s, s + channels, samples.begin()))
        a = 0;
      return a << 24 | r << 16 | g << 8 | b;
    };
    std::shared_ptr<const Image> not_interlaced;
    // false comes first, so not_interlaced is set before the interlaced decode is compared against
    // it.
    for (bool interlaced : {false, true}) {
      SCOPED_TRACE(interlaced ? "interlaced" : "not interlaced");
      auto picture =
          decode_picture(png_of_samples(16, c.colour_type, w, h, interlaced, samples, chunks));
      ASSERT_NE(picture, nullptr);
      auto frame = picture->frame(0);
      ASSERT_NE(frame, nullptr);
      ASSERT_EQ(frame->pixels.size(), static_cast<size_t>(w) * h);
      for (int i = 0; i < w * h; ++i)
        expect_near(frame->pixels[i], expected(i), 1, "pixel " + std::to_string(i));
      // The interlaced decode must equal the plain one exactly, not just within the tolerance.
      if (interlaced)
        EXPECT_EQ(frame->pixels, not_interlaced->pixels);
      else
        not_interlaced = frame;
    }
    if (c.transparent_colour)
      continue;
    // A gAMA chunk (here 1.0, linear light) acts on the samples as on the same
    // picture stored at 8 bits.
    const std::vector<PngChunk> gamma = {{"gAMA", {0x00, 0x01, 0x86, 0xA0}}};
    // The same picture at 8 bits, each sample scaled as the 16-bit decode is expected to scale it.
    std::vector<uint16_t> scaled;
    for (uint16_t v : samples)
      scaled.push_back(static_cast<uint16_t>(to_8_bits(v)));
    auto eight_bits =
        decode_picture(png_of_samples(8, c.colour_type, w, h, false, scaled, gamma))->frame(0);
    ASSERT_NE(eight_bits, nullptr);
    // The 8-bit decode with gAMA must differ from the 16-bit decode without it; the 16-bit decodes
    // with gAMA must then equal it exactly, plain or interlaced.
    EXPECT_NE(eight_bits->pixels, not_interlaced->pixels) << "the chunk is honoured";
    for (bool interlaced : {false, true}) {
      auto picture =
          decode_picture(png_of_samples(16, c.colour_type, w, h, interlaced, samples, gamma));
      ASSERT_NE(picture, nullptr);
      auto frame = picture->frame(0);
      ASSERT_NE(frame, nullptr);
      EXPECT_EQ(frame->pixels, eight_bits->pixels) << (interlaced ? "interlaced" : "");
    }
  }
}

TEST(Picture, AnimatedGifGivesComposedFramesDelaysAndLoops) {
  // Frame 1 fills 8 x 8 red; frame 2 paints a green 2 x 2 square whose
  // transparent index keeps the red around it, then clears it; frame 3 paints
  // one blue pixel on what is left.
  std::vector<GifPixelType> square = {2, 2, 2, 0};
  // Fields in order: left, top, width, height, indices, delay in hundredths, transparent index,
  // disposal. Frame 2 makes index 0 transparent, so the last pixel of its square, (3, 3), keeps
  // frame 1's red.
  std::vector<GifFrame> frames = {
      {0, 0, 8, 8, filled(8, 8, 1), 3},
      {2, 2, 2, 2, square, 5, 0, DISPOSE_BACKGROUND},
      {7, 7, 1, 1, {3}, 0},
  };
  // A stored loop count of 0 is expected back as 0.
  auto picture = decode_picture(encode_gif(8, 8, frames, 0));
  ASSERT_NE(picture, nullptr);
  ASSERT_EQ(picture->frame_count(), 3);
  // Delays of 3 and 5 hundredths come back as 30 and 50 ms.
  EXPECT_EQ(picture->frame_delay_ms(0), 30);
  EXPECT_EQ(picture->frame_delay_ms(1), 50);
  EXPECT_EQ(picture->frame_delay_ms(2), 100); // no delay plays as browsers do
  EXPECT_EQ(picture->loop_count(), 0);

  // Frames are composed on the 8 x 8 canvas: each holds the whole screen after its own drawing,
  // not only the rectangle it paints.
  auto f1 = picture->frame(0);
  auto f2 = picture->frame(1);
  auto f3 = picture->frame(2);
  ASSERT_TRUE(f1 && f2 && f3);
  EXPECT_EQ(at(*f1, 2, 2), red);
  EXPECT_EQ(at(*f2, 2, 2), green);
  EXPECT_EQ(at(*f2, 3, 3), red); // transparent index
  EXPECT_EQ(at(*f2, 0, 0), red);
  EXPECT_EQ(at(*f3, 2, 2) >> 24, 0u); // disposed to background
  EXPECT_EQ(at(*f3, 0, 0), red);
  EXPECT_EQ(at(*f3, 7, 7), blue);

  // From the calls in this file, the third argument picks a frame: 2 is the last of three here,
  // while a one-frame PNG gives null for 1 further on.
  auto small = picture->scaled(4, 4, 2);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(small->width, 4);
  EXPECT_EQ(at(*small, 0, 0), red);

  struct LoopCase {
    int written;
    int expected;
  };
  // No loop block gives 1 and a stored 2 gives 3, so loop_count counts plays: the first play plus
  // the stored repeats, with a stored 0 kept as 0.
  for (LoopCase c : {LoopCase{-1, 1}, LoopCase{2, 3}}) {
    auto p = decode_picture(encode_gif(8, 8, frames, c.written));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->loop_count(), c.expected) << c.written;
  }
}

// Each case must give null from both overloads, the Bytes one and the pointer-and-size one; a null
// pointer with a non-zero size does too.
TEST(Picture, BytesThatAreNoPictureGiveNothing) {
  Bytes png = encode_png(two_halves(32, 32));
  Bytes jpeg = encode_jpeg(
      make_image(64, 64, [](int x, int y) { return 0xFF000000u | x * 4 << 8 | y * 4; }));
  Bytes gif = encode_gif(8, 8, {{0, 0, 8, 8, filled(8, 8, 1)}}, -1);
  // JPEG start-of-image and APP0 markers, then 200 bytes from i * 37 + 11 cut to 8 bits.
  Bytes jpeg_garbage = {0xFF, 0xD8, 0xFF, 0xE0};
  for (int i = 0; i < 200; ++i)
    jpeg_garbage.push_back(static_cast<unsigned char>(i * 37 + 11));
  Bytes png_corrupt_data = png;
  // The last 12 bytes are the IEND chunk and the 4 before it IDAT's CRC, so 20 from the end lies
  // among IDAT's last data bytes.
  png_corrupt_data[png_corrupt_data.size() - 20] ^= 0x55; // inside IDAT: CRC fails
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // The GIF header case keeps 13 bytes, the 6-byte signature and 7-byte screen descriptor, and
  // stops before the palette; the BMP signature must be refused like text.
  const Case cases[] = {
      {"empty", {}},
      {"text", text_bytes("<html><body>404 Not Found</body></html>")},
      {"png signature only", Bytes(png.begin(), png.begin() + 8)},
      {"truncated png", first_half(png)},
      {"png with corrupt data", png_corrupt_data},
      {"png without image data", png_header_claiming(4, 4)},
      {"jpeg header with garbage", jpeg_garbage},
      {"truncated jpeg", first_half(jpeg)},
      {"jpeg cut in its data", cut_in_scan(jpeg)},
      {"gif header only", Bytes(gif.begin(), gif.begin() + 13)},
      {"truncated gif", first_half(gif)},
      {"bmp", text_bytes("BM6\x00\x00\x00\x00\x00\x00\x00")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_picture(c.bytes), nullptr) << c.name;
    EXPECT_EQ(decode_picture(c.bytes.data(), c.bytes.size()), nullptr) << c.name;
  }
  EXPECT_EQ(decode_picture(nullptr, 10), nullptr);
}

// Such data still gives a picture with its size, and can_make says yes until the first decode
// fails; from then on can_make is false and every frame and scale request is null, so these checks
// must run in this order.
TEST(Picture, DataThatPassesTheCheckButFailsToDecodeDrawsNothing) {
  // Checked by their structure when added, decoded only when drawn.
  struct Case {
    const char* name;
    Bytes bytes;
    int width;
  };
  // 16-bit interlaced RGB at 16 x 8 needs 13 decompressed bytes for each of the first two passes
  // and 25 for the third, already 51, more than the 40 zeros given.
  const Case cases[] = {
      {"png whose image data is no zlib stream",
       png_header_claiming(16, 8, text_bytes("not compressed at all")), 16},
      {"16-bit png whose image data is no zlib stream",
       png_file(16, 8, 16, 6, false, {}, text_bytes("not compressed at all")), 16},
      {"16-bit interlaced png whose image data ends early",
       png_file(16, 8, 16, 2, true, {}, zlib_of(Bytes(40, 0))), 16},
      {"jpeg whose compressed data is scrambled",
       scrambled_scan(encode_jpeg(make_image(48, 32, [](int x, int) { return x * 5u; }))), 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto picture = decode_picture(c.bytes);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->width(), c.width);
    EXPECT_TRUE(picture->can_make(8, 8));
    EXPECT_EQ(picture->scaled(8, 8), nullptr);
    EXPECT_FALSE(picture->can_make(8, 8)) << "once failed, the picture asks for no more work";
    EXPECT_EQ(picture->frame(0), nullptr);
    EXPECT_EQ(picture->scaled(4, 4), nullptr);
  }
}

// The 10000 x 10 screen and the 9000-wide frame are refused though they hold few pixels, while the
// next test accepts an 8192-wide frame.
TEST(Picture, PicturesAboveTheSizeBoundAreRefused) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // The many-frames case composes two 4096 x 4096 frames, 2 x 16,777,216 pixels, while a single
  // such frame is accepted at the end of this test.
  const Case cases[] = {
      {"png 100000 x 100000", png_header_claiming(100000, 100000)},
      {"png 9000 x 1", png_header_claiming(9000, 1)},
      {"jpeg 60000 x 60000", jpeg_claiming(60000, 60000)},
      {"gif screen 10000 x 10", encode_gif(10000, 10, {{0, 0, 1, 1, {1}}}, -1)},
      {"gif frame beyond the bound", encode_gif(10, 10, {{0, 0, 9000, 1, filled(9000, 1, 1)}}, -1)},
      // Each frame alone is allowed; together they would hold too many pixels.
      {"gif of many large frames",
       encode_gif(4096, 4096, {{0, 0, 1, 1, {1}}, {0, 0, 1, 1, {2}}}, 0)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decode_picture(c.bytes), nullptr) << c.name;
  // Thousands of one-pixel frames cost little to send but much to keep.
  std::vector<GifFrame> tiny(5000, GifFrame{0, 0, 1, 1, {1}});
  EXPECT_EQ(decode_picture(encode_gif(1, 1, tiny, 0)), nullptr);
  // The bound is not a refusal of large pictures as such.
  EXPECT_NE(decode_picture(encode_gif(4096, 4096, {{0, 0, 1, 1, {1}}}, -1)), nullptr);
}

TEST(Picture, TheWorkOfDecodingIsBoundedNotOnlyTheSize) {
  // A plain progressive JPEG decodes.
  auto progressive = decode_picture(progressive_jpeg(0));
  ASSERT_NE(progressive, nullptr);
  // Scaling forces the full decode; the centre must be blue within 8 per channel.
  auto shown = progressive->scaled(32, 32);
  ASSERT_NE(shown, nullptr);
  expect_near(at(*shown, 16, 16), blue, 8, "progressive");
  // Its last scan repeated a thousand times is refused.
  EXPECT_EQ(decode_picture(progressive_jpeg(1000)), nullptr);

  // Frames far larger than a 1 x 1 canvas are clipped, and all frames together
  // are bounded in the pixels they make the decoder read.
  const GifFrame wide{0, 0, 8192, 2048, filled(8192, 2048, 1)};
  // 8192 x 2048 is 16,777,216 indices read for one frame, allowed; a second identical frame
  // doubles that to 33,554,432 and is refused, though the 1 x 1 canvas keeps one pixel per frame.
  auto one = decode_picture(encode_gif(1, 1, {wide}, 0));
  ASSERT_NE(one, nullptr);
  auto clipped = one->frame(0);
  ASSERT_NE(clipped, nullptr);
  // Only the frame's top-left pixel, index 1 (red), falls inside the canvas.
  EXPECT_EQ(clipped->pixels, std::vector<uint32_t>{red});
  EXPECT_EQ(decode_picture(encode_gif(1, 1, {wide, wide}, 0)), nullptr);
}

// Shrinking, enlarging, keeping the size and changing the aspect must each give exactly the size
// asked; the bottom corners are checked because the transparent pixel is top-left, and with no
// tolerance the halves must stay pure.
TEST(Picture, ScaledGivesTheRequestedSizeAndColours) {
  auto png = decode_picture(encode_png(two_halves(64, 32)));
  ASSERT_NE(png, nullptr);
  struct Case {
    int w, h;
  };
  for (Case c : {Case{8, 4}, Case{128, 64}, Case{64, 32}, Case{3, 7}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    auto s = png->scaled(c.w, c.h);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->width, c.w);
    EXPECT_EQ(s->height, c.h);
    ASSERT_EQ(s->pixels.size(), static_cast<size_t>(c.w) * c.h);
    expect_near(at(*s, 0, c.h - 1), red, 0, "left");
    expect_near(at(*s, c.w - 1, c.h - 1), blue, 0, "right");
  }
  // A zero side, or a frame index past the only frame, gives null.
  EXPECT_EQ(png->scaled(0, 10), nullptr);
  EXPECT_EQ(png->scaled(10, 10, 1), nullptr);

  // A 600 x 600 photo shown on a card: decoded small, colours kept.
  auto jpeg = decode_picture(encode_jpeg(make_image(600, 600, [](int x, int y) {
    return y < 300 ? 0xFF22B4EFu : (x < 300 ? green : 0xFF808080u);
  })));
  // At 122 x 140, point (20, 120) maps to about (98, 514) of the 600 x 600 source and (100, 120)
  // to about (492, 514), well inside the green and grey regions, and (60, 30) to row 128, inside
  // the top half.
  ASSERT_NE(jpeg, nullptr);
  EXPECT_EQ(jpeg->width(), 600);
  auto card = jpeg->scaled(122, 140);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->width, 122);
  EXPECT_EQ(card->height, 140);
  expect_near(at(*card, 60, 30), 0xFF22B4EF, 8, "top");
  expect_near(at(*card, 20, 120), green, 8, "bottom left");
  expect_near(at(*card, 100, 120), 0xFF808080, 8, "bottom right");
}

// From 8 pixels to 3, an area average gives each output pixel 8/3 source pixels: the middle one
// covers 4/3 transparent and 4/3 blue, so alpha near 128, and its colour must be pure blue because
// the transparent red gets no weight; the left covers only transparent pixels and the right only
// blue.
TEST(Picture, ShrinkingLeavesNoFringeFromTransparentPixels) {
  // Transparent pixels carry red colour values; averaged with blue they must
  // not turn the edge purple.
  Image image = make_image(8, 8, [](int x, int) { return x < 4 ? 0x00FF0000u : blue; });
  auto picture = decode_picture(encode_png(image));
  ASSERT_NE(picture, nullptr);
  auto s = picture->scaled(3, 1);
  ASSERT_NE(s, nullptr);
  uint32_t edge = at(*s, 1, 0);
  EXPECT_NEAR(static_cast<int>(edge >> 24), 128, 2);
  EXPECT_EQ(edge & 0x00FFFFFF, 0x0000FFu);
  EXPECT_EQ(at(*s, 0, 0) >> 24, 0u);
  EXPECT_EQ(at(*s, 2, 0), blue);
}

// Four threads make 50 requests each; thread t uses widths 20 + 10t to 22 + 10t, so no two threads
// share a width, and any missing, misshapen or wrongly coloured result is counted.
TEST(Picture, ScaledIsSafeFromSeveralThreads) {
  auto picture = decode_picture(encode_png(two_halves(200, 100)));
  ASSERT_NE(picture, nullptr);
  std::vector<std::thread> threads;
  // Atomic because all four threads increment it.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        int w = 20 + t * 10 + i % 3;
        auto s = picture->scaled(w, 10);
        // The bottom-right pixel lies in the blue half at every width asked.
        if (!s || s->width != w || s->height != 10 || at(*s, w - 1, 9) != blue)
          ++wrong;
      }
    });
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(wrong, 0);
}

// The file read back must match the written pixels exactly, transparent corner included; writing
// fails into a folder that does not exist and for an image claiming 20 x 10 with no pixels.
TEST(Picture, WritePngWritesAFileThatReadsBack) {
  Image image = two_halves(20, 10);
  auto path = std::filesystem::path(testing::TempDir()) / "brindex_write_png.png";
  ASSERT_TRUE(write_png(path.string(), image));
  std::ifstream file(path, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto picture = decode_picture(bytes);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->frame(0)->pixels, image.pixels);
  std::filesystem::remove(path);

  EXPECT_FALSE(write_png((path.parent_path() / "no such folder" / "x.png").string(), image));
  EXPECT_FALSE(write_png(path.string(), Image{20, 10, {}}));
}

// Handles are positive and differ for each registration, even of the same picture; releasing one
// leaves the other resolving; -1 and an unknown number resolve to null, and registering null gives
// -1.
TEST(Picture, HandlesResolveUntilReleased) {
  auto picture = decode_picture(encode_png(two_halves(4, 4)));
  int handle = register_picture(picture);
  EXPECT_GT(handle, 0);
  EXPECT_EQ(picture_from_handle(handle), picture);
  int other = register_picture(picture);
  EXPECT_NE(other, handle);
  release_picture_handle(handle);
  EXPECT_EQ(picture_from_handle(handle), nullptr);
  EXPECT_EQ(picture_from_handle(other), picture);
  release_picture_handle(other);
  EXPECT_EQ(picture_from_handle(-1), nullptr);
  EXPECT_EQ(picture_from_handle(987654), nullptr);
  EXPECT_EQ(register_picture(nullptr), -1);
}

// Decodes the file embedded under pictures/ with that name, or gives null when there is none.
std::shared_ptr<const Picture> program_picture(const std::string& name) {
  const EmbeddedFileEntry* file = embedded_file("pictures/" + name);
  return file ? decode_picture(file->data, file->size) : nullptr;
}

// Each embedded picture must exist with the listed size and frame count; the splash animation must
// also give 30 ms for every frame and a loop count of 0.
TEST(ProgramPictures, EveryPictureIsThereInItsSize) {
  struct Case {
    const char* name;
    int w, h, frames;
  };
  const Case cases[] = {
      {"main_skin.png", 968, 618, 1},
      {"logo.png", 230, 60, 1},
      {"close.png", 16, 16, 1},
      {"minimise.png", 16, 16, 1},
      {"nav_background.png", 208, 648, 1},
      {"separator.png", 64, 16, 1},
      {"underline.png", 72, 2, 1},
      {"back.png", 32, 32, 1},
      {"loading_panel.png", 1216, 569, 1},
      {"loading.gif", 180, 180, 12},
      {"clean_button.png", 194, 33, 1},
      {"clean_button_hover.png", 194, 33, 1},
      {"speaker.png", 16, 16, 1},
      {"faq.png", 16, 16, 1},
      {"caption_strip.png", 198, 20, 1},
      {"play_button.png", 50, 50, 1},
      {"nav_home.png", 20, 20, 1},
      {"nav_skins.png", 20, 20, 1},
      {"nav_personal.png", 20, 20, 1},
      {"button.png", 24, 24, 1},
      {"button_hover.png", 24, 24, 1},
      {"button_pressed.png", 24, 24, 1},
      {"card_button.png", 121, 19, 1},
      {"card_button_hover.png", 121, 19, 1},
      {"card_button_pressed.png", 121, 19, 1},
      {"progress_track.png", 24, 8, 1},
      {"progress_fill.png", 24, 8, 1},
      {"scroll_track.png", 14, 32, 1},
      {"scroll_thumb.png", 14, 32, 1},
      {"list_selected.png", 32, 32, 1},
      {"list_hover.png", 32, 32, 1},
      {"tab_page.png", 32, 32, 1},
      {"group.png", 32, 32, 1},
      {"message_skin.png", 500, 200, 1},
      {"message_close.png", 32, 32, 1},
      {"message_content.png", 450, 72, 1},
      {"message_icon_1.png", 40, 40, 1},
      {"message_icon_2.png", 40, 40, 1},
      {"message_icon_3.png", 40, 40, 1},
      {"message_icon_4.png", 40, 40, 1},
      {"message_ok.png", 120, 48, 1},
      {"message_ok_hover.png", 120, 48, 1},
      {"message_cancel.png", 120, 48, 1},
      {"message_cancel_hover.png", 120, 48, 1},
      {"splash_background.png", 451, 249, 1},
      {"splash_animation.gif", 256, 256, 30},
  };
  for (const Case& c : cases) {
    auto picture = program_picture(c.name);
    ASSERT_NE(picture, nullptr) << c.name;
    EXPECT_EQ(picture->width(), c.w) << c.name;
    EXPECT_EQ(picture->height(), c.h) << c.name;
    EXPECT_EQ(picture->frame_count(), c.frames) << c.name;
  }
  auto splash = program_picture("splash_animation.gif");
  for (int i = 0; i < splash->frame_count(); ++i)
    EXPECT_EQ(splash->frame_delay_ms(i), 30) << i;
  EXPECT_EQ(splash->loop_count(), 0);
}

// Every pixel must be exactly alpha 0xCC, which is 204 or 80 % of 255, red 0x03, and no green or
// blue.
TEST(ProgramPictures, CaptionStripIsDarkRedAtEightyPercent) {
  auto strip = program_picture("caption_strip.png")->frame(0);
  for (uint32_t pixel : strip->pixels)
    ASSERT_EQ(pixel, 0xCC030000u);
}

TEST(ProgramPictures, SplashBackgroundIsBlueAboveTheDiagonalAndWhiteBelow) {
  auto image = program_picture("splash_background.png")->frame(0);
  const int w = 451, h = 249;
  // The diagonal runs from the top-right corner (w, 0) to the bottom-left (0, h).
  auto above = [&](int x, int y) { return x * h + y * w < w * h; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool first = above(x, y);
      const bool crossed =
          above(x + 1, y) != first || above(x, y + 1) != first || above(x + 1, y + 1) != first;
      const uint32_t pixel = at(*image, x, y);
      if (!crossed) {
        ASSERT_EQ(pixel, first ? 0xFF22B4EFu : 0xFFFFFFFFu) << x << "," << y;
        continue;
      }
      // On the edge: opaque, between the two colours on every channel.
      ASSERT_EQ(pixel >> 24, 0xFFu) << x << "," << y;
      // White is 0xFF on every channel, so lying between the colours means no channel below blue's
      // 0x22, 0xB4 and 0xEF.
      ASSERT_GE(pixel >> 16 & 0xFF, 0x22u) << x << "," << y;
      ASSERT_GE(pixel >> 8 & 0xFF, 0xB4u) << x << "," << y;
      ASSERT_GE(pixel & 0xFF, 0xEFu) << x << "," << y;
    }
  // The edge is smoothed: a pixel halfway across the line is a mix of both.
  const uint32_t middle = at(*image, w / 2, h / 2);
  EXPECT_NE(middle, 0xFF22B4EFu);
  EXPECT_NE(middle, 0xFFFFFFFFu);
}

// For each icon: the four corners transparent, four points near the middle of each edge opaque and
// within the circle's colour range, and the listed symbol pixel pure white.
TEST(ProgramPictures, MessageIconsAreFilledCirclesWithAWhiteSymbol) {
  struct Case {
    int icon;
    int symbol_x, symbol_y; // a pixel on the symbol
    std::function<bool(int, int, int)> circle_colour;
  };
  const Case cases[] = {
      {1, 17, 26, [](int r, int g, int b) { return g > 150 && g > r + 50 && g > b + 50; }},
      {2, 20, 12, [](int r, int, int b) { return b > 200 && b > r + 100; }},
      {3, 20, 15, [](int r, int g, int b) { return r > 200 && g > 100 && g < 180 && b < 80; }},
      {4, 19, 19, [](int r, int g, int b) { return r > 200 && g < 100 && b < 100; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.icon);
    auto image = program_picture("message_icon_" + std::to_string(c.icon) + ".png")->frame(0);
    for (auto [x, y] : {std::pair{0, 0}, {39, 0}, {0, 39}, {39, 39}})
      EXPECT_EQ(at(*image, x, y) >> 24, 0u); // outside the circle
    for (auto [x, y] : {std::pair{20, 3}, {3, 20}, {36, 20}, {20, 36}}) {
      uint32_t p = at(*image, x, y);
      EXPECT_EQ(p >> 24, 255u);
      EXPECT_TRUE(c.circle_colour((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF)) << std::hex << p;
    }
    EXPECT_EQ(at(*image, c.symbol_x, c.symbol_y), 0xFFFFFFFFu);
  }
}

} // namespace
