#pragma once
// Driving the kit headless from tests: descriptions given as JSON texts, the
// mouse at window coordinates, a member's place, and running the loop a while.
// Every function here runs on the UI thread (the test's main thread after
// kit_start()).
#include "kit/painter.h"

#include <string>
#include <string_view>

// Makes `json` the description of `window` (ahead of forms/).
void add_test_form(std::string_view window, std::string json);

// The member's rectangle in window coordinates (the window's own for an empty
// name); empty when there is none.
Rect control_rect_in_window(std::string_view window, std::string_view control);

// Mouse input at window coordinates, as SDL would deliver it; the events raised
// run before these return.
void simulate_mouse_move(std::string_view window, int x, int y);
void simulate_mouse_press(std::string_view window, int x, int y);
void simulate_mouse_release(std::string_view window, int x, int y);
void simulate_click(std::string_view window, int x, int y);
void simulate_wheel(std::string_view window, int x, int y, int steps);

// Runs the UI loop for `ms` milliseconds.
void pump_ui(int ms);
