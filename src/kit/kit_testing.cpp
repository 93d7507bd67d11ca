/*
 * Test helpers that drive windows through the same lookup and input calls the UI loop uses. Each
 * simulated action takes the kit lock, feeds mouse input to the window, releases the lock and then
 * runs posted work, so raised handlers have run before it returns. Press, release and wheel send a
 * move first, so hover state follows the pointer as it would for a real mouse.
 */
#include "kit/kit_testing.h"

#include "kit/form.h"
#include "kit/kit_internal.h"
#include "kit/ui_loop.h"
#include "kit/window.h"

#include <functional>

namespace {

// Runs the mouse action on the window as the loop would (a window kept from
// input by a modal one gets nothing), then the handlers it raised.
void with_window(std::string_view window, const std::function<void(Window&)>& action) {
  {
    // The lock covers only the input; it is released before run_posted_work because no handler may
    // run while it is held.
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
  // An empty name or the window's own name stands for the window, whose rectangle starts at the
  // origin.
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
  // Two separate rounds, so handlers raised by the press have run before the release is delivered.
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
}
