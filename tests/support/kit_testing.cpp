#include "support/kit_testing.h"

#include "kit/form.h"
#include "kit/kit_internal.h"
#include "kit/picture_pool.h"
#include "kit/ui_loop.h"
#include "kit/window.h"

#include <SDL.h>

#include <png.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <vector>

namespace {

// Runs the mouse action on the window as the loop would (a window kept from
// input by a modal one gets nothing), then the handlers it raised.
void with_window(std::string_view window, const std::function<void(Window&)>& action) {
  {
    KitLock lock;
    Window* found = find_window(window);
    if (found != nullptr && window_takes_input(*found))
      action(*found);
  }
  run_posted_work();
}

} // namespace

void add_test_form(std::string_view window, std::string json) {
  add_form_description(window, std::move(json));
}

Rect control_rect_in_window(std::string_view window, std::string_view control) {
  KitLock lock;
  Window* found = find_window(window);
  if (found == nullptr)
    return {};
  if (control.empty() || control == window) {
    int width = 0;
    int height = 0;
    found->read_int(Property::width, width);
    found->read_int(Property::height, height);
    return {0, 0, width, height};
  }
  Control* member = found->find(control);
  return member != nullptr ? member->window_rect() : Rect{};
}

void simulate_mouse_move(std::string_view window, int x, int y) {
  with_window(window, [&](Window& target) { target.mouse_move(x, y); });
}

void simulate_mouse_press(std::string_view window, int x, int y) {
  with_window(window, [&](Window& target) {
    target.mouse_move(x, y);
    target.mouse_down(x, y);
  });
}

void simulate_mouse_release(std::string_view window, int x, int y) {
  with_window(window, [&](Window& target) {
    target.mouse_move(x, y);
    target.mouse_up(x, y);
  });
}

void simulate_click(std::string_view window, int x, int y) {
  simulate_mouse_press(window, x, y);
  simulate_mouse_release(window, x, y);
}

void simulate_wheel(std::string_view window, int x, int y, int steps) {
  with_window(window, [&](Window& target) {
    target.mouse_move(x, y);
    target.mouse_wheel(x, y, steps);
  });
}

void pump_ui(int ms) {
  delay_with_events(ms);
  // Pictures still being made are waited for and painted, so that a test that
  // looks next sees them.
  while (wait_for_pictures())
    process_pending_events();
}

bool render_changes(std::string_view window) {
  // Pictures not yet made at their size are made on the picture workers, as the
  // loop has them made, and waited for.
  for (;;) {
    {
      KitLock lock;
      Window* found = find_window(window);
      if (found == nullptr)
        return false;
      std::vector<PendingPicture> pending;
      found->render(pending);
      if (pending.empty())
        return true;
      make_pictures_in_background(found->name(), found->serial, pending);
    }
    wait_for_pictures();
  }
}

Image window_canvas(std::string_view window) {
  Image image;
  KitLock lock;
  Window* found = find_window(window);
  SDL_Surface* canvas = found != nullptr ? found->canvas() : nullptr;
  if (canvas == nullptr)
    return image;
  image.width = canvas->w;
  image.height = canvas->h;
  image.pixels.resize(static_cast<size_t>(canvas->w) * canvas->h);
  for (int y = 0; y < canvas->h; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(
        static_cast<const uint8_t*>(canvas->pixels) + static_cast<ptrdiff_t>(y) * canvas->pitch);
    std::copy(row, row + canvas->w, image.pixels.begin() + static_cast<ptrdiff_t>(y) * canvas->w);
  }
  return image;
}

bool render_window_to_png(std::string_view window, const std::string& path) {
  {
    KitLock lock;
    Window* found = find_window(window);
    if (found == nullptr)
      return false;
    found->changed();
  }
  if (!render_changes(window))
    return false;
  Image image = window_canvas(window);
  {
    KitLock lock;
    // The screen shows what changed since its own last paint: all of it again.
    if (Window* found = find_window(window))
      found->changed();
  }
  return write_png(path, image);
}

bool write_png(const std::string& path, const Image& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<size_t>(image.width) * image.height)
    return false;
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  // Memory order B, G, R, A is 0xAARRGGBB in a little-endian uint32_t.
  png.format = std::endian::native == std::endian::little ? PNG_FORMAT_BGRA : PNG_FORMAT_ARGB;
  const bool written =
      png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(), 0, nullptr) != 0;
  png_image_free(&png);
  return written;
}
