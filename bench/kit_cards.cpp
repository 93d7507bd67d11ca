// An icon list of 1,000 skin cards (126 x 225, the mount-skin list's template,
// a 600 x 600 JPEG picture each): how long filling the cards and showing each
// of them once takes, how long one frame takes to lay out and repaint, and the
// process's peak memory once every card has been filled and shown. Each figure
// is reported beside its limit: filling and showing under 1.0 s, a frame
// under 2 ms, under 200 MB.
#include "kit/image_group.h"
#include "kit/kit.h"
#include "kit/kit_internal.h"
#include "kit/picture_pool.h"
#include "kit/window.h"
#include "support/kit_testing.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int card_count = 1000;
constexpr int picture_side = 600;
constexpr int distinct_pictures = 16;
constexpr const char* window_name = "CardBench";
constexpr const char* list_name = "坐骑皮肤列表框";

struct JpegCompressor {
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  JpegCompressor() {
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
  }
  ~JpegCompressor() { jpeg_destroy_compress(&info); }
  JpegCompressor(const JpegCompressor&) = delete;
  JpegCompressor& operator=(const JpegCompressor&) = delete;
};

// A 600 x 600 picture with colour gradients and fine detail, so it compresses
// about as a real skin preview does.
Bytes make_jpeg(int seed) {
  std::vector<unsigned char> rgb(static_cast<size_t>(picture_side) * picture_side * 3);
  unsigned noise = 2654435761u * static_cast<unsigned>(seed + 1);
  for (int y = 0; y < picture_side; ++y) {
    for (int x = 0; x < picture_side; ++x) {
      noise = noise * 1664525u + 1013904223u;
      unsigned char* pixel = &rgb[(static_cast<size_t>(y) * picture_side + x) * 3];
      int grain = static_cast<int>(noise >> 28);
      pixel[0] = static_cast<unsigned char>((x + seed * 37) % 256 ^ grain);
      pixel[1] = static_cast<unsigned char>((y * 2 + seed * 91) % 256);
      pixel[2] = static_cast<unsigned char>(((x ^ y) + seed * 13) % 256);
    }
  }
  JpegCompressor jpeg;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&jpeg.info, &buffer, &size);
  jpeg.info.image_width = picture_side;
  jpeg.info.image_height = picture_side;
  jpeg.info.input_components = 3;
  jpeg.info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&jpeg.info);
  jpeg_set_quality(&jpeg.info, 85, TRUE);
  jpeg_start_compress(&jpeg.info, TRUE);
  while (jpeg.info.next_scanline < jpeg.info.image_height) {
    JSAMPROW row = &rgb[static_cast<size_t>(jpeg.info.next_scanline) * picture_side * 3];
    jpeg_write_scanlines(&jpeg.info, &row, 1);
  }
  jpeg_finish_compress(&jpeg.info);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

ElementTemplate element(int kind, int x, int y, int width, int height, int alignment,
                        std::optional<int> colour, bool with_font) {
  ElementTemplate made;
  made.kind = kind;
  made.x = x;
  made.y = y;
  made.width = width;
  made.height = height;
  made.alignment = alignment;
  made.colour = colour;
  if (with_font)
    made.font = make_font_descriptor(gbk("微软雅黑"), 13);
  return made;
}

void define_skin_template() {
  struct Row {
    int number, kind, x, y, width, height, alignment;
    std::optional<int> colour;
    bool font;
  };
  const Row rows[] = {
      {1, 1, 4, 2, 122, 140, 0, std::nullopt, false},
      {2, 0, 4, 143, 122, 20, 1, 0xFF, false},
      {3, 0, 4, 145, 114, 19, 1, 0xFF, true},
      {4, 1, 0, 0, 0, 0, 1, 0xFF, false},
      {5, 0, 4, 128, 0, 15, 1, 0xFFFF, false},
      {6, 0, 4, 2, 0, 19, 1, 0x80FF, false},
      {7, 2, 4, 165, 121, 19, 4, 0, true},
      {9, 2, 4, 185, 121, 19, 4, 0, true},
      {11, 2, 4, 205, 121, 19, 4, 0, true},
      {8, 0, 4, 140, 0, 0, 1, 0, false},
      {10, 1, 4, 2, 122, 140, 0, std::nullopt, false},
      {12, 1, 4, 2, 122, 140, 0, std::nullopt, false},
  };
  for (const Row& row : rows)
    iconlist_insert_element(window_name, list_name, row.number,
                            element(row.kind, row.x, row.y, row.width, row.height, row.alignment,
                                    row.colour, row.font));
}

// Fills the cards as the loaders do: picture, name, file name, ids, buttons,
// use count, preview address, action text.
void fill_cards(std::vector<Bytes>& bodies) {
  ImageGroup group;
  imagegroup_construct(group);
  imagegroup_init(group);
  for (int i = 0; i < card_count; ++i) {
    int position = imagegroup_add_image(group, std::move(bodies[i]));
    int item = iconlist_insert_item(window_name, list_name);
    std::string n = std::to_string(i);
    iconlist_set_element_value(window_name, list_name, item, 1,
                               imagegroup_get_image(group, position));
    iconlist_set_element_text(window_name, list_name, item, 3, gbk("赤兔宝马") + n);
    iconlist_set_element_text(window_name, list_name, item, 1, "item" + n + ".dll");
    iconlist_set_element_text(window_name, list_name, item, 12, "item" + n + ".dll");
    iconlist_set_element_text(window_name, list_name, item, 9, gbk("查看"));
    iconlist_set_element_text(window_name, list_name, item, 11, gbk("还原"));
    iconlist_set_element_text(window_name, list_name, item, 5, n + gbk("次使用"));
    iconlist_set_element_text(window_name, list_name, item, 4, std::to_string(i % 120));
    iconlist_set_element_text(window_name, list_name, item, 10, "http://view.example/" + n);
    iconlist_set_element_text(window_name, list_name, item, 7, gbk(i % 3 ? "下载" : "替换"));
    iconlist_set_element_text(window_name, list_name, item, 6, std::to_string(20000 + i));
  }
  imagegroup_destroy(group);
}

void repaint() {
  render_changes(window_name);
}

const Rect& list_place() {
  static const Rect place = control_rect_in_window(window_name, list_name);
  return place;
}

void wheel(int steps) {
  simulate_wheel(window_name, list_place().x + 60, list_place().y + 60, steps);
}

// Paints what changed as the UI loop does, without waiting for the pictures
// it hands to the picture workers; they mark their cards for the next paint.
void paint_without_waiting() {
  KitLock lock;
  Window* window = find_window(window_name);
  std::vector<PendingPicture> pending;
  window->render(pending);
  make_pictures_in_background(window_name, window->serial, pending);
}

// Scrolls from the first row to the last, painting each step, then paints
// until every picture asked for is made, so that every card's picture has been
// decoded and scaled once: the memory a user reaches after looking at the
// whole list.
void show_every_card() {
  for (int step = 0; step < 1000; ++step) {
    wheel(-1);
    paint_without_waiting();
  }
  while (wait_for_pictures())
    repaint();
  wheel(1000);
}

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Wall time, and the processor time it took: on a busy machine the first
// grows with the load, the second does not.
double fill_seconds = 0;
double fill_cpu_seconds = 0;
constexpr double fill_limit_s = 1.0;
constexpr double frame_limit_ms = 2.0;
constexpr double rss_limit_mb = 200.0;

void BM_LayOutAndRepaint(benchmark::State& state) {
  for (auto _ : state) {
    iconlist_refresh(window_name, list_name);
    repaint();
  }
  state.counters["cards"] = iconlist_item_count(window_name, list_name);
  state.counters["frame_limit_ms"] = frame_limit_ms;
  state.counters["peak_rss_MB"] = peak_rss_mb();
  state.counters["rss_limit_MB"] = rss_limit_mb;
  state.counters["fill_and_show_s"] = fill_seconds;
  state.counters["fill_and_show_cpu_s"] = fill_cpu_seconds;
  state.counters["fill_and_show_limit_s"] = fill_limit_s;
}
BENCHMARK(BM_LayOutAndRepaint)->Unit(benchmark::kMillisecond);

// A wheel step brings other rows into view each frame.
void BM_ScrollAndRepaint(benchmark::State& state) {
  int direction = -1;
  int taken = 0;
  for (auto _ : state) {
    wheel(direction);
    repaint();
    if (++taken == 300) {
      taken = 0;
      direction = -direction;
    }
  }
  wheel(1000);
  state.counters["frame_limit_ms"] = frame_limit_ms;
  state.counters["peak_rss_MB"] = peak_rss_mb();
  state.counters["rss_limit_MB"] = rss_limit_mb;
}
BENCHMARK(BM_ScrollAndRepaint)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
  // Drawn into memory only: no display needed.
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  if (!kit_start()) {
    std::fprintf(stderr, "the kit did not start\n");
    return 1;
  }
  add_test_form(window_name, R"({
    "window": "CardBench", "left": 0, "top": 0, "width": 1164, "height": 768,
    "controls": [
      { "name": "坐骑皮肤列表框", "kind": "iconbox", "left": 248, "top": 64, "width": 869,
        "height": 579, "card": { "width": 126, "height": 225, "spacing": [0, 5] } }
    ] })");
  if (!load_window(window_name)) {
    std::fprintf(stderr, "the bench window did not load\n");
    return 1;
  }
  // The pictures as a host would send them, one received body per card;
  // making and receiving them is not the kit's work.
  std::vector<Bytes> jpegs;
  for (int i = 0; i < distinct_pictures; ++i)
    jpegs.push_back(make_jpeg(i));
  std::vector<Bytes> bodies;
  for (int i = 0; i < card_count; ++i)
    bodies.push_back(jpegs[i % distinct_pictures]);
  auto start = std::chrono::steady_clock::now();
  double cpu_start = process_cpu_seconds();
  define_skin_template();
  fill_cards(bodies);
  show_every_card();
  fill_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fill_cpu_seconds = process_cpu_seconds() - cpu_start;
  // For people to look at: the first rows as the benchmark draws them.
  render_window_to_png(window_name, std::string(BRINDEX_BUILD_DIR) + "/kit_cards.png");

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  destroy_window_or_control(window_name);
  return 0;
}
