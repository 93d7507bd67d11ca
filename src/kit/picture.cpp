#include "kit/picture.h"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <gif_lib.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <functional>
#include <span>
#include <unordered_map>

namespace {

bool within_bounds(long long w, long long h) {
  return w > 0 && h > 0 && w <= max_picture_side && h <= max_picture_side &&
         w * h <= max_picture_pixels;
}

// A working buffer kept per thread from one picture to the next. Whoever takes
// it writes every value, so it is never cleared; one grown for an unusually
// large picture is let go afterwards.
constexpr size_t kept_scratch_bytes = 4 * 1024 * 1024;

template <typename T> class Scratch {
public:
  // Room for n values, their contents undefined.
  T* take(size_t n) {
    if (n > capacity_) {
      data_ = std::make_unique_for_overwrite<T[]>(n);
      capacity_ = n;
    }
    return data_.get();
  }
  void trim() {
    if (capacity_ * sizeof(T) > kept_scratch_bytes) {
      data_.reset();
      capacity_ = 0;
    }
  }

private:
  std::unique_ptr<T[]> data_;
  size_t capacity_ = 0;
};

// Pixels as decoded, before scaling; they live in a scratch buffer or a canvas.
struct Decoded {
  const uint32_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  bool opaque = false;
};

// ---------------------------------------------------------------------------
// PNG, through libpng's simplified API: it keeps its error jumps to itself.

// Memory order B, G, R, A is 0xAARRGGBB in a little-endian uint32_t.
constexpr auto png_argb_format =
    std::endian::native == std::endian::little ? PNG_FORMAT_BGRA : PNG_FORMAT_ARGB;

struct PngImage {
  png_image image{};
  PngImage() { image.version = PNG_IMAGE_VERSION; }
  ~PngImage() { png_image_free(&image); }
  PngImage(const PngImage&) = delete;
  PngImage& operator=(const PngImage&) = delete;
};

bool png_size(const unsigned char* data, size_t size, int& w, int& h) {
  PngImage png;
  if (!png_image_begin_read_from_memory(&png.image, data, size))
    return false;
  w = static_cast<int>(std::min<png_uint_32>(png.image.width, INT32_MAX));
  h = static_cast<int>(std::min<png_uint_32>(png.image.height, INT32_MAX));
  return true;
}

uint32_t big_endian_u32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Walks the chunks without decoding: each one whole and matching its CRC, image
// data before the end chunk. This is how a PNG is checked when it is added; its
// pixels are decoded only when it is drawn.
bool png_chunks_intact(const unsigned char* data, size_t size) {
  size_t i = 8; // past the signature
  bool image_data = false;
  while (size - i >= 12) {
    size_t length = big_endian_u32(data + i);
    if (length > size - i - 12)
      return false;
    const unsigned char* type = data + i + 4;
    if (crc32_z(0, type, length + 4) != big_endian_u32(type + 4 + length))
      return false;
    if (std::memcmp(type, "IEND", 4) == 0)
      return image_data;
    image_data = image_data || std::memcmp(type, "IDAT", 4) == 0;
    i += 12 + length;
  }
  return false;
}

// 16-bit PNGs. The simplified API takes their samples for linear light and
// mixes up the rows of interlaced ones, so their samples are read as stored
// through libpng's full API, scaled to 8 bits and written as an 8-bit PNG with
// the same colour-space chunks; that one is decoded like any 8-bit PNG, so a
// gAMA chunk acts on the samples as it does there. libpng reports errors by
// longjmp: each phase sets its own jump point, and no frame between it and
// libpng holds a C++ object.

struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  const unsigned char* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
  ~PngReader() { png_destroy_read_struct(&png, &info, nullptr); }
};

[[noreturn]] void png_fail(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}

void png_ignore(png_structp, png_const_charp) {}

void png_read_memory(png_structp png, png_bytep out, size_t length) {
  auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
  if (length > r->size - r->pos)
    png_error(png, "truncated");
  std::memcpy(out, r->data + r->pos, length);
  r->pos += length;
}

// Reads the chunks up to the image data, letting through what the simplified
// API lets through.
bool png16_start(PngReader& r, const unsigned char* data, size_t size) {
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_ignore);
  if (!r.png)
    return false;
  r.info = png_create_info_struct(r.png);
  if (!r.info)
    return false;
  r.data = data;
  r.size = size;
  if (setjmp(png_jmpbuf(r.png)))
    return false;
  png_set_read_fn(r.png, &r, png_read_memory);
  png_set_benign_errors(r.png, 1);
  png_read_info(r.png, r.info);
  return true;
}

// How the rows of one picture at 16 bits turn into rows at 8 bits. With a tRNS
// colour, which is matched at full depth, each pixel gets an alpha sample.
struct Png16Layout {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  bool interlaced = false;
  int channels = 0; // stored samples per pixel
  bool keyed = false;
  png_uint_16 key[3] = {}; // the tRNS colour: grey, or red, green and blue
  int out_channels() const { return channels + (keyed ? 1 : 0); }
  int passes() const { return interlaced ? PNG_INTERLACE_ADAM7_PASSES : 1; }
  // A pass's size; a pass with no columns or no rows holds no data at all.
  png_uint_32 columns(int pass) const { return interlaced ? PNG_PASS_COLS(width, pass) : width; }
  png_uint_32 rows(int pass) const {
    return columns(pass) == 0 ? 0 : interlaced ? PNG_PASS_ROWS(height, pass) : height;
  }
  // Every row with its filter byte, pass after pass.
  size_t row_bytes() const {
    size_t total = 0;
    for (int pass = 0; pass < passes(); ++pass)
      total += rows(pass) * (1 + size_t{columns(pass)} * out_channels());
    return total;
  }
};

// Scales every stored row to 8 bits into `out`, as unfiltered rows. Runs under
// png16_rows's jump point.
void png16_scale_rows(const PngReader& r, const Png16Layout& layout, unsigned char* row,
                      unsigned char* out) {
  for (int pass = 0; pass < layout.passes(); ++pass) {
    for (png_uint_32 y = 0; y < layout.rows(pass); ++y) {
      png_read_row(r.png, row, nullptr);
      *out++ = 0; // no filter
      const unsigned char* in = row;
      const png_uint_32 columns = layout.columns(pass);
      for (png_uint_32 x = 0; x < columns; ++x) {
        bool matches_key = layout.keyed;
        for (int c = 0; c < layout.channels; ++c, in += 2) {
          unsigned v = unsigned{in[0]} << 8 | in[1];
          matches_key = matches_key && v == layout.key[c];
          *out++ = static_cast<unsigned char>((v * 255 + 32767) / 65535);
        }
        if (layout.keyed)
          *out++ = matches_key ? 0 : 255;
      }
    }
  }
}

bool png16_rows(const PngReader& r, const Png16Layout& layout, unsigned char* row,
                unsigned char* out) {
  if (setjmp(png_jmpbuf(r.png)))
    return false;
  png_start_read_image(r.png);
  png16_scale_rows(r, layout, row, out);
  return true;
}

void put_big_endian_u32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// Completes the chunk whose data runs from `start` + 8 to the end of `out`,
// with room left at `start` for its length and type: those, then its CRC.
void close_png_chunk(Bytes& out, size_t start, const char* type) {
  put_big_endian_u32(&out[start], static_cast<uint32_t>(out.size() - start - 8));
  std::memcpy(&out[start + 4], type, 4);
  uint32_t crc = static_cast<uint32_t>(crc32_z(0, &out[start + 4], out.size() - start - 4));
  out.resize(out.size() + 4);
  put_big_endian_u32(&out[out.size() - 4], crc);
}

void put_png_chunk(Bytes& out, const char* type, const unsigned char* data, size_t size) {
  size_t start = out.size();
  out.resize(start + 8);
  out.insert(out.end(), data, data + size);
  close_png_chunk(out, start, type);
}

// The 16-bit PNG in `data` as an 8-bit PNG in `twin`.
bool png_8_bit_twin(const unsigned char* data, size_t size, Bytes& twin) {
  PngReader r;
  if (!png16_start(r, data, size))
    return false;
  if (png_get_bit_depth(r.png, r.info) != 16)
    return false;
  int colour_type = png_get_color_type(r.png, r.info);
  Png16Layout layout;
  layout.width = png_get_image_width(r.png, r.info);
  layout.height = png_get_image_height(r.png, r.info);
  layout.interlaced = png_get_interlace_type(r.png, r.info) == PNG_INTERLACE_ADAM7;
  layout.channels = png_get_channels(r.png, r.info);
  png_color_16p key = nullptr;
  if (png_get_tRNS(r.png, r.info, nullptr, nullptr, &key) != 0 && key != nullptr) {
    layout.keyed = true;
    if ((colour_type & PNG_COLOR_MASK_COLOR) != 0) {
      layout.key[0] = key->red;
      layout.key[1] = key->green;
      layout.key[2] = key->blue;
    } else {
      layout.key[0] = key->gray;
    }
    colour_type |= PNG_COLOR_MASK_ALPHA;
  }
  Bytes rows(layout.row_bytes());
  Bytes row(png_get_rowbytes(r.png, r.info));
  if (!png16_rows(r, layout, row.data(), rows.data()))
    return false;

  twin.assign(data, data + 8); // the signature
  unsigned char header[13] = {};
  put_big_endian_u32(header, layout.width);
  put_big_endian_u32(header + 4, layout.height);
  header[8] = 8;
  header[9] = static_cast<unsigned char>(colour_type);
  header[12] = layout.interlaced ? 1 : 0;
  put_png_chunk(twin, "IHDR", header, sizeof header);
  // The chunks that decide how samples map to colours, as they are.
  for (size_t i = 8; size - i >= 12;) {
    size_t length = big_endian_u32(data + i);
    const unsigned char* type = data + i + 4;
    if (length > size - i - 12 || std::memcmp(type, "IDAT", 4) == 0)
      break;
    for (const char* kept : {"gAMA", "sRGB", "iCCP", "cHRM"})
      if (std::memcmp(type, kept, 4) == 0)
        twin.insert(twin.end(), data + i, data + i + 12 + length);
    i += 12 + length;
  }
  // Stored, not compressed: it is read once, right away.
  size_t start = twin.size();
  uLongf packed = compressBound(rows.size());
  twin.resize(start + 8 + packed);
  if (compress2(&twin[start + 8], &packed, rows.data(), rows.size(), Z_NO_COMPRESSION) != Z_OK)
    return false;
  twin.resize(start + 8 + packed);
  close_png_chunk(twin, start, "IDAT");
  put_png_chunk(twin, "IEND", nullptr, 0);
  return true;
}

// Decodes the whole picture into `buffer`.
bool png_decode(const unsigned char* data, size_t size, Scratch<uint32_t>& buffer, Decoded& out) {
  PngImage png;
  if (!png_image_begin_read_from_memory(&png.image, data, size))
    return false;
  if (!within_bounds(png.image.width, png.image.height))
    return false;
  if ((png.image.format & PNG_FORMAT_FLAG_LINEAR) != 0) {
    Bytes twin;
    return png_8_bit_twin(data, size, twin) && png_decode(twin.data(), twin.size(), buffer, out);
  }
  png.image.format = png_argb_format;
  int w = static_cast<int>(png.image.width);
  int h = static_cast<int>(png.image.height);
  uint32_t* pixels = buffer.take(static_cast<size_t>(w) * h);
  if (!png_image_finish_read(&png.image, nullptr, pixels, 0, nullptr))
    return false;
  out = {pixels, w, h, false};
  return true;
}

// ---------------------------------------------------------------------------
// JPEG. libjpeg reports errors by longjmp; each phase below sets its own jump
// point and holds nothing but C state, so no C++ object is jumped over.

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void jpeg_fail(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// A warning means corrupt data (a stream cut short, patched up with grey; a
// scan out of order, which a crafted file repeats to make the decoder loop):
// the picture is refused. Only stray bytes between markers, which cameras
// write, are let through.
void jpeg_message(j_common_ptr info, int level) {
  if (level < 0 && info->err->msg_code != JWRN_EXTRANEOUS_DATA)
    jpeg_fail(info);
}

// More scans than any encoder writes is a file made to keep the decoder busy.
constexpr int max_jpeg_scans = 64;

void jpeg_progress(j_common_ptr info) {
  if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > max_jpeg_scans)
    jpeg_fail(info);
}

struct JpegDecoder {
  jpeg_decompress_struct info{};
  JpegError error{};
  jpeg_progress_mgr progress{};
  bool created = false;
  ~JpegDecoder() {
    if (created)
      jpeg_destroy_decompress(&info);
  }
};

// Reads the header and fixes the output size for a 1/denominator DCT scale.
bool jpeg_start(JpegDecoder& d, const unsigned char* data, size_t size, int denominator) {
  d.info.err = jpeg_std_error(&d.error.mgr);
  d.error.mgr.error_exit = jpeg_fail;
  d.error.mgr.emit_message = jpeg_message;
  if (setjmp(d.error.jump))
    return false;
  jpeg_create_decompress(&d.info);
  d.created = true;
  d.progress.progress_monitor = jpeg_progress;
  d.info.progress = &d.progress;
  jpeg_mem_src(&d.info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&d.info, TRUE);
  if (!within_bounds(d.info.image_width, d.info.image_height))
    return false;
  bool cmyk = d.info.jpeg_color_space == JCS_CMYK || d.info.jpeg_color_space == JCS_YCCK;
  d.info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  d.info.scale_num = 1;
  d.info.scale_denom = static_cast<unsigned>(denominator);
  // A picture decoded smaller is scaled further still: the plain chroma
  // upsampling, merged with the colour conversion, is as good there and faster.
  d.info.do_fancy_upsampling = denominator == 1;
  jpeg_calc_output_dimensions(&d.info);
  return d.info.output_components == 4;
}

bool jpeg_read(JpegDecoder& d, unsigned char* out) {
  if (setjmp(d.error.jump))
    return false;
  jpeg_start_decompress(&d.info);
  size_t stride = static_cast<size_t>(d.info.output_width) * 4;
  while (d.info.output_scanline < d.info.output_height) {
    JSAMPROW row = out + d.info.output_scanline * stride;
    jpeg_read_scanlines(&d.info, &row, 1);
  }
  jpeg_finish_decompress(&d.info);
  return true;
}

bool jpeg_size(const unsigned char* data, size_t size, int& w, int& h) {
  JpegDecoder d;
  if (!jpeg_start(d, data, size, 1))
    return false;
  w = static_cast<int>(d.info.image_width);
  h = static_cast<int>(d.info.image_height);
  return true;
}

bool is_restart_or_stuffing(unsigned char marker) {
  return marker == 0 || (marker >= 0xD0 && marker <= 0xD7);
}

// Walks the markers without decoding: the number of scans, or -1 when the
// stream breaks off before its end-of-image marker. This is how a picture is
// checked when it is added; its pixels are decoded only when it is drawn.
int jpeg_scan_count(const unsigned char* data, size_t size) {
  size_t i = 2; // past the start-of-image marker
  int scans = 0;
  while (i + 1 < size) {
    if (data[i] != 0xFF)
      return -1;
    unsigned char marker = data[i + 1];
    if (marker == 0xFF) { // fill byte before a marker
      ++i;
      continue;
    }
    if (marker == 0xD9)
      return scans;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      i += 2;
      continue;
    }
    if (i + 3 >= size)
      return -1;
    size_t length = static_cast<size_t>(data[i + 2]) << 8 | data[i + 3];
    if (length < 2 || length > size - i - 2)
      return -1;
    i += 2 + length;
    if (marker != 0xDA)
      continue;
    if (++scans > max_jpeg_scans)
      return -1;
    // The scan's coded data runs to the next marker that is no restart marker
    // and no stuffed 0xFF.
    for (;;) {
      const void* found = std::memchr(data + i, 0xFF, size - i);
      if (found == nullptr)
        return -1;
      i = static_cast<size_t>(static_cast<const unsigned char*>(found) - data);
      if (i + 1 >= size)
        return -1;
      if (!is_restart_or_stuffing(data[i + 1]))
        break;
      i += 2;
    }
  }
  return -1;
}

// Decodes at the smallest DCT scale (1, 1/2, 1/4, 1/8) that is still at least
// want_w x want_h, so shrinking a large photo never decodes it whole.
// w x h is the picture's own size, read when it was added.
bool jpeg_decode(const unsigned char* data, size_t size, int w, int h, int want_w, int want_h,
                 Scratch<uint32_t>& buffer, Decoded& out) {
  int denominator = 8;
  while (denominator > 1 && ((w + denominator - 1) / denominator < want_w ||
                             (h + denominator - 1) / denominator < want_h))
    denominator /= 2;
  JpegDecoder d;
  if (!jpeg_start(d, data, size, denominator))
    return false;
  int out_w = static_cast<int>(d.info.output_width);
  int out_h = static_cast<int>(d.info.output_height);
  size_t count = static_cast<size_t>(out_w) * out_h;
  uint32_t* pixels = buffer.take(count);
  if (!jpeg_read(d, reinterpret_cast<unsigned char*>(pixels)))
    return false;
  if (d.info.out_color_space == JCS_CMYK) {
    // Adobe writes CMYK inverted, which is the only CMYK JPEG found in the wild.
    for (uint32_t& p : std::span(pixels, count)) {
      unsigned char b[4];
      std::memcpy(b, &p, 4);
      uint32_t k = b[3];
      p = 0xFF000000u | (b[0] * k / 255) << 16 | (b[1] * k / 255) << 8 | (b[2] * k / 255);
    }
  }
  out = {pixels, out_w, out_h, true};
  return true;
}

// ---------------------------------------------------------------------------
// GIF. giflib reads record by record so that every frame's size is checked
// before its pixels are read; frames are laid over a canvas as browsers do.

struct GifSource {
  const unsigned char* data;
  size_t size;
  size_t pos;
};

int gif_input(GifFileType* gif, GifByteType* out, int length) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  size_t n = std::min(static_cast<size_t>(std::max(length, 0)), src->size - src->pos);
  std::memcpy(out, src->data + src->pos, n);
  src->pos += n;
  return static_cast<int>(n);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

struct GifInfo {
  int width = 0;
  int height = 0;
  int loop_count = 1;
  std::vector<int> delays_ms;
};

// giflib keeps a small record per frame, so even tiny frames need a bound.
constexpr long long max_gif_frames = 4096;

int gif_delay_ms(int centiseconds) {
  // Browsers show frames of 0 or 10 ms for 100 ms; so do we.
  int ms = centiseconds * 10;
  return ms <= 10 ? 100 : ms;
}

// Walks the GIF. With a consumer, each frame is composited and handed to it.
bool gif_walk(const unsigned char* data, size_t size, GifInfo& info,
              const std::function<void(const Image&)>& consumer) {
  GifSource src{data, size, 0};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&src, gif_input, &error));
  if (!gif)
    return false;
  info = GifInfo{};
  info.width = gif->SWidth;
  info.height = gif->SHeight;
  Image canvas;
  std::vector<uint32_t> saved;
  std::vector<GifPixelType> line;
  GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  int previous_disposal = DISPOSAL_UNSPECIFIED;
  int px = 0, py = 0, pw = 0, ph = 0; // the previous frame's rectangle
  long long decoded = 0;
  bool netscape = false;
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR)
      return false;
    if (record == TERMINATE_RECORD_TYPE)
      break;
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR)
        return false;
      bool first = true;
      bool loop_block = false;
      while (block) {
        if (code == GRAPHICS_EXT_FUNC_CODE && first)
          DGifExtensionToGCB(block[0], block + 1, &gcb);
        if (code == APPLICATION_EXT_FUNC_CODE && first)
          loop_block = block[0] == 11 && (std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0 ||
                                          std::memcmp(block + 1, "ANIMEXTS1.0", 11) == 0);
        else if (loop_block && block[0] >= 3 && block[1] == 1 && !netscape) {
          int loops = block[2] | block[3] << 8;
          info.loop_count = loops == 0 ? 0 : loops + 1;
          netscape = true;
        }
        first = false;
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR)
          return false;
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE)
      continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR)
      return false;
    const GifImageDesc& desc = gif->Image;
    if (!within_bounds(desc.Width, desc.Height))
      return false;
    if (info.delays_ms.empty() && (info.width == 0 || info.height == 0)) {
      info.width = desc.Left + desc.Width;
      info.height = desc.Top + desc.Height;
    }
    // Bounds on the work, checked before a frame's pixels are read: the frames
    // laid over the canvas, and every pixel decoded, also those of frames
    // reaching beyond the canvas, which are read only to be clipped away.
    long long frames = static_cast<long long>(info.delays_ms.size()) + 1;
    decoded += static_cast<long long>(desc.Width) * desc.Height;
    if (!within_bounds(info.width, info.height) || frames > max_gif_frames ||
        frames * info.width * info.height > max_picture_pixels || decoded > max_picture_pixels)
      return false;
    line.resize(static_cast<size_t>(desc.Width));
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (consumer && canvas.pixels.empty()) {
      canvas.width = info.width;
      canvas.height = info.height;
      canvas.pixels.assign(static_cast<size_t>(info.width) * info.height, 0);
    }
    if (consumer) {
      if (previous_disposal == DISPOSE_BACKGROUND) {
        for (int y = std::max(py, 0); y < std::min(py + ph, canvas.height); ++y)
          for (int x = std::max(px, 0); x < std::min(px + pw, canvas.width); ++x)
            canvas.pixels[static_cast<size_t>(y) * canvas.width + x] = 0;
      } else if (previous_disposal == DISPOSE_PREVIOUS && !saved.empty()) {
        canvas.pixels = saved;
      }
      if (gcb.DisposalMode == DISPOSE_PREVIOUS)
        saved = canvas.pixels;
    }
    // Interlaced frames arrive in four passes of rows.
    static constexpr int pass_start[] = {0, 4, 2, 1};
    static constexpr int pass_step[] = {8, 8, 4, 2};
    int passes = desc.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      int start = desc.Interlace ? pass_start[pass] : 0;
      int step = desc.Interlace ? pass_step[pass] : 1;
      for (int row = start; row < desc.Height; row += step) {
        if (DGifGetLine(gif.get(), line.data(), desc.Width) == GIF_ERROR)
          return false;
        int y = desc.Top + row;
        if (!consumer || y >= canvas.height || !map)
          continue;
        // Only the part of the frame on the canvas is laid over it.
        int columns = std::min(desc.Width, canvas.width - desc.Left);
        for (int col = 0; col < columns; ++col) {
          int x = desc.Left + col;
          int index = line[col];
          if (index == gcb.TransparentColor || index >= map->ColorCount)
            continue;
          const GifColorType& c = map->Colors[index];
          canvas.pixels[static_cast<size_t>(y) * canvas.width + x] =
              0xFF000000u | uint32_t(c.Red) << 16 | uint32_t(c.Green) << 8 | c.Blue;
        }
      }
    }
    info.delays_ms.push_back(gif_delay_ms(gcb.DelayTime));
    if (consumer)
      consumer(canvas);
    previous_disposal = gcb.DisposalMode;
    px = desc.Left, py = desc.Top, pw = desc.Width, ph = desc.Height;
    gcb = GraphicsControlBlock{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  }
  return !info.delays_ms.empty();
}

// ---------------------------------------------------------------------------
// Resampling: separable, area-averaging when shrinking and linear when
// enlarging, in fixed point on premultiplied colours so that transparent
// pixels leave no fringe. The working rows are kept from call to call.

constexpr int weight_bits = 14;
constexpr int weight_one = 1 << weight_bits;

// For each output position, a run of source positions with weights summing to
// weight_one; made for one source and target size and kept while those repeat
// (a list's cards share both).
struct Taps {
  int src = 0;
  int dst = 0;
  std::vector<int> first; // per output: its first source position
  std::vector<int> count; // per output: how many source positions
  std::vector<int> start; // per output: where its weights begin in `weights`
  std::vector<int> weights;
};

void make_taps(int src, int dst, Taps& taps) {
  if (taps.src == src && taps.dst == dst)
    return;
  taps.src = src;
  taps.dst = dst;
  taps.first.assign(static_cast<size_t>(dst), 0);
  taps.count.assign(static_cast<size_t>(dst), 0);
  taps.start.assign(static_cast<size_t>(dst), 0);
  taps.weights.clear();
  double scale = static_cast<double>(src) / dst;
  std::vector<double> share;
  for (int i = 0; i < dst; ++i) {
    share.clear();
    int first = 0;
    if (scale >= 1) {
      double from = i * scale, to = (i + 1) * scale;
      first = static_cast<int>(from);
      int last = std::min(src, static_cast<int>(std::ceil(to)));
      for (int j = first; j < last; ++j)
        share.push_back(std::max(0.0, std::min<double>(to, j + 1) - std::max<double>(from, j)));
    } else {
      double centre = (i + 0.5) * scale - 0.5;
      int j = static_cast<int>(std::floor(centre));
      double f = centre - j;
      if (j < 0) {
        first = 0;
        share = {1.0};
      } else if (j + 1 >= src) {
        first = src - 1;
        share = {1.0};
      } else {
        first = j;
        share = {1 - f, f};
      }
    }
    double total = 0;
    for (double w : share)
      total += w;
    taps.first[i] = first;
    taps.count[i] = static_cast<int>(share.size());
    taps.start[i] = static_cast<int>(taps.weights.size());
    // Rounded weights; the last takes what rounding left, so the sum is exact.
    int given = 0;
    for (size_t k = 0; k < share.size(); ++k) {
      int w = k + 1 == share.size() ? weight_one - given
                                    : static_cast<int>(std::lround(share[k] / total * weight_one));
      given += w;
      taps.weights.push_back(w);
    }
  }
}

struct ScaleBuffers {
  Taps across;
  Taps down;
  Scratch<uint16_t> middle; // premultiplied channels x 256, after the horizontal pass
  std::vector<uint32_t> sums;
  Scratch<uint32_t> row;     // one output row
  Scratch<uint32_t> decoded; // a picture's pixels before scaling
  void trim() {
    middle.trim();
    row.trim();
    decoded.trim();
  }
};

ScaleBuffers& scale_buffers() {
  thread_local ScaleBuffers buffers;
  return buffers;
}

std::shared_ptr<const Image> resample(const Decoded& src, int w, int h) {
  auto out = std::make_shared<Image>();
  out->width = w;
  out->height = h;
  // Filled by appending, so no pixel is written twice.
  out->pixels.reserve(static_cast<size_t>(w) * h);
  if (src.width == w && src.height == h) {
    out->pixels.assign(src.pixels, src.pixels + static_cast<size_t>(w) * h);
    out->opaque = std::all_of(out->pixels.begin(), out->pixels.end(),
                              [](uint32_t p) { return p >> 24 == 0xFF; });
    return out;
  }
  ScaleBuffers& b = scale_buffers();
  make_taps(src.width, w, b.across);
  make_taps(src.height, h, b.down);
  // Horizontal pass: premultiplied A, R, G, B of each source row, times 256.
  uint16_t* middle = b.middle.take(static_cast<size_t>(w) * src.height * 4);
  for (int y = 0; y < src.height; ++y) {
    const uint32_t* row = src.pixels + static_cast<size_t>(y) * src.width;
    uint16_t* m = middle + static_cast<size_t>(y) * w * 4;
    for (int x = 0; x < w; ++x) {
      uint32_t a = 0, r = 0, g = 0, bl = 0;
      const int* weight = &b.across.weights[b.across.start[x]];
      const uint32_t* p = row + b.across.first[x];
      if (src.opaque) {
        // Alpha is 255 throughout: colours need no premultiplying, and the sums
        // (value x weight_one) become value x 256 by a shift.
        for (int k = 0; k < b.across.count[x]; ++k) {
          uint32_t pixel = p[k];
          uint32_t wk = static_cast<uint32_t>(weight[k]);
          r += wk * (pixel >> 16 & 0xFF);
          g += wk * (pixel >> 8 & 0xFF);
          bl += wk * (pixel & 0xFF);
        }
        constexpr int to_256 = weight_bits - 8;
        constexpr uint32_t half = 1u << (to_256 - 1);
        m[x * 4 + 0] = 255 * 256;
        m[x * 4 + 1] = static_cast<uint16_t>((r + half) >> to_256);
        m[x * 4 + 2] = static_cast<uint16_t>((g + half) >> to_256);
        m[x * 4 + 3] = static_cast<uint16_t>((bl + half) >> to_256);
        continue;
      }
      for (int k = 0; k < b.across.count[x]; ++k) {
        uint32_t pixel = p[k];
        uint32_t pa = pixel >> 24;
        uint32_t wa = static_cast<uint32_t>(weight[k]) * pa;
        a += static_cast<uint32_t>(weight[k]) * pa * 255;
        r += wa * (pixel >> 16 & 0xFF);
        g += wa * (pixel >> 8 & 0xFF);
        bl += wa * (pixel & 0xFF);
      }
      // Sums are value x 255 x weight_one; keep value x 256.
      constexpr uint64_t divisor = 255ull * weight_one;
      m[x * 4 + 0] = static_cast<uint16_t>((uint64_t{a} * 256 + divisor / 2) / divisor);
      m[x * 4 + 1] = static_cast<uint16_t>((uint64_t{r} * 256 + divisor / 2) / divisor);
      m[x * 4 + 2] = static_cast<uint16_t>((uint64_t{g} * 256 + divisor / 2) / divisor);
      m[x * 4 + 3] = static_cast<uint16_t>((uint64_t{bl} * 256 + divisor / 2) / divisor);
    }
  }
  b.sums.resize(static_cast<size_t>(w) * 4);
  uint32_t* dst = b.row.take(static_cast<size_t>(w));
  bool opaque = true;
  for (int y = 0; y < h; ++y) {
    std::fill(b.sums.begin(), b.sums.end(), 0u);
    const int* weight = &b.down.weights[b.down.start[y]];
    for (int k = 0; k < b.down.count[y]; ++k) {
      const uint16_t* m = middle + static_cast<size_t>(b.down.first[y] + k) * w * 4;
      uint32_t wk = static_cast<uint32_t>(weight[k]);
      for (size_t c = 0; c < b.sums.size(); ++c)
        b.sums[c] += m[c] * wk;
    }
    constexpr uint32_t shift = weight_bits + 8;
    constexpr uint32_t half = 1u << (shift - 1);
    for (int x = 0; x < w; ++x) {
      const uint32_t* sum = &b.sums[static_cast<size_t>(x) * 4];
      uint32_t a = std::min<uint32_t>((sum[0] + half) >> shift, 255);
      opaque = opaque && a == 255;
      if (a == 0) {
        dst[x] = 0;
        continue;
      }
      if (sum[0] == 255u << shift) { // opaque: premultiplied is the colour itself
        dst[x] = 0xFF000000u | ((sum[1] + half) >> shift) << 16 | ((sum[2] + half) >> shift) << 8 |
                 ((sum[3] + half) >> shift);
        continue;
      }
      // Back from premultiplied, with the alpha kept at the finer step.
      uint64_t a_fine = std::max<uint64_t>(sum[0], 1);
      auto channel = [&](uint32_t v) {
        return static_cast<uint32_t>(
            std::min<uint64_t>((uint64_t{v} * 255 + a_fine / 2) / a_fine, 255));
      };
      dst[x] = a << 24 | channel(sum[1]) << 16 | channel(sum[2]) << 8 | channel(sum[3]);
    }
    out->pixels.insert(out->pixels.end(), dst, dst + w);
  }
  out->opaque = opaque;
  return out;
}

enum class Signature { none, png, jpeg, gif };

Signature signature_of(const unsigned char* data, size_t size) {
  if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0)
    return Signature::png;
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
    return Signature::jpeg;
  if (size >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0))
    return Signature::gif;
  return Signature::none;
}

} // namespace

int Picture::frame_delay_ms(int i) const {
  if (format_ != Format::gif || i < 0 || i >= frame_count() || frame_count() < 2)
    return 0;
  return delays_ms_[i];
}

std::shared_ptr<const Image> Picture::frame(int i) const {
  return scaled(width_, height_, i);
}

bool Picture::valid_request(int w, int h, int frame) const {
  return frame >= 0 && frame < frame_count() && within_bounds(w, h) &&
         static_cast<long long>(w) * h * frame_count() <= max_picture_pixels;
}

bool Picture::can_make(int w, int h, int frame) const {
  return valid_request(w, h, frame) && !broken_;
}

std::shared_ptr<const Image> Picture::cached(int w, int h, int frame) const {
  if (!valid_request(w, h, frame))
    return nullptr;
  std::lock_guard lock(cache_mutex_);
  auto hit = std::find_if(cache_.begin(), cache_.end(),
                          [&](const Scaled& s) { return s.width == w && s.height == h; });
  if (hit == cache_.end())
    return nullptr;
  std::rotate(cache_.begin(), hit, hit + 1);
  return cache_.front().frames[frame];
}

// A picture shared by several controls (a separator line, a button skin) is
// drawn at several sizes; a few are kept so that no repaint decodes again.
constexpr size_t max_cached_sizes = 6;
constexpr long long max_cached_pixels = 4LL * 1024 * 1024;

std::shared_ptr<const Image> Picture::scaled(int w, int h, int frame) const {
  if (auto image = cached(w, h, frame))
    return image;
  if (!can_make(w, h, frame))
    return nullptr;
  // Decoded without the cache's lock: other sizes stay available meanwhile.
  std::vector<std::shared_ptr<const Image>> frames = decode_frames(w, h);
  if (frames.size() != static_cast<size_t>(frame_count())) {
    broken_ = true;
    return nullptr;
  }
  std::shared_ptr<const Image> wanted = frames[frame];
  std::lock_guard lock(cache_mutex_);
  cache_.insert(cache_.begin(), Scaled{w, h, std::move(frames)});
  long long pixels = 0;
  for (size_t i = 0; i < cache_.size(); ++i) {
    pixels += static_cast<long long>(cache_[i].width) * cache_[i].height * frame_count();
    if (i > 0 && (i >= max_cached_sizes || pixels > max_cached_pixels)) {
      cache_.resize(i);
      break;
    }
  }
  return wanted;
}

void release_decoding_buffers() {
  scale_buffers() = ScaleBuffers{};
}

std::vector<std::shared_ptr<const Image>> Picture::decode_frames(int w, int h) const {
  std::vector<std::shared_ptr<const Image>> frames;
  const unsigned char* data = encoded_.data();
  size_t size = encoded_.size();
  ScaleBuffers& buffers = scale_buffers();
  Decoded decoded;
  switch (format_) {
  case Format::gif: {
    GifInfo info;
    auto add = [&](const Image& canvas) {
      frames.push_back(resample({canvas.pixels.data(), canvas.width, canvas.height}, w, h));
    };
    if (!gif_walk(data, size, info, add))
      frames.clear();
    break;
  }
  case Format::jpeg:
    if (jpeg_decode(data, size, width_, height_, w, h, buffers.decoded, decoded))
      frames.push_back(resample(decoded, w, h));
    break;
  case Format::png:
    if (png_decode(data, size, buffers.decoded, decoded))
      frames.push_back(resample(decoded, w, h));
    break;
  }
  buffers.trim();
  return frames;
}

std::shared_ptr<const Picture> decode_picture(Bytes&& bytes) {
  const unsigned char* data = bytes.data();
  size_t size = bytes.size();
  Signature signature = signature_of(data, size);
  if (signature == Signature::none)
    return nullptr;
  auto picture = std::make_shared<Picture>(Picture::Key{});
  int w = 0;
  int h = 0;
  // Corrupt data is refused now rather than drawn as nothing later, without
  // decoding: a PNG's chunks and a JPEG's markers are walked and a GIF's records
  // read through. The pixels are decoded once, when the picture is first drawn.
  switch (signature) {
  case Signature::png:
    picture->format_ = Picture::Format::png;
    if (!png_size(data, size, w, h) || !within_bounds(w, h) || !png_chunks_intact(data, size))
      return nullptr;
    picture->delays_ms_ = {0};
    break;
  case Signature::jpeg:
    picture->format_ = Picture::Format::jpeg;
    if (!jpeg_size(data, size, w, h) || jpeg_scan_count(data, size) < 1)
      return nullptr;
    picture->delays_ms_ = {0};
    break;
  case Signature::gif: {
    picture->format_ = Picture::Format::gif;
    GifInfo info;
    if (!gif_walk(data, size, info, nullptr))
      return nullptr;
    w = info.width;
    h = info.height;
    picture->delays_ms_ = std::move(info.delays_ms);
    picture->loop_count_ = picture->delays_ms_.size() > 1 ? info.loop_count : 1;
    break;
  }
  case Signature::none:
    return nullptr;
  }
  picture->width_ = w;
  picture->height_ = h;
  picture->encoded_ = std::move(bytes);
  // A body grown while it was received may hold twice its size; a thousand
  // card pictures are kept for as long as their lists.
  if (picture->encoded_.capacity() - size > size / 8)
    picture->encoded_.shrink_to_fit();
  return picture;
}

std::shared_ptr<const Picture> decode_picture(const unsigned char* data, size_t size) {
  if (!data || signature_of(data, size) == Signature::none)
    return nullptr;
  return decode_picture(Bytes(data, data + size));
}

std::shared_ptr<const Picture> decode_picture(const Bytes& bytes) {
  return decode_picture(bytes.data(), bytes.size());
}

namespace {

struct PictureHandles {
  std::mutex mutex;
  int next = 1;
  std::unordered_map<int, std::shared_ptr<const Picture>> pictures;
};

PictureHandles& handles() {
  static PictureHandles table;
  return table;
}

} // namespace

int register_picture(std::shared_ptr<const Picture> picture) {
  if (!picture)
    return -1;
  auto& table = handles();
  std::lock_guard lock(table.mutex);
  // Handles are never reused, so a stale one can never name another picture.
  int handle = table.next++;
  table.pictures.emplace(handle, std::move(picture));
  return handle;
}

std::shared_ptr<const Picture> picture_from_handle(int handle) {
  auto& table = handles();
  std::lock_guard lock(table.mutex);
  auto it = table.pictures.find(handle);
  return it == table.pictures.end() ? nullptr : it->second;
}

void release_picture_handle(int handle) {
  auto& table = handles();
  std::lock_guard lock(table.mutex);
  table.pictures.erase(handle);
}
