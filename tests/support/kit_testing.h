#pragma once
// Driving the kit headless from tests: descriptions given as JSON texts, the
// mouse at window coordinates, a member's place, running the loop a while, and
// windows and pictures written out as PNG files for people to look at.
// Every function here runs on the UI thread (the test's main thread after
// kit_start()).
#include "kit/painter.h"
#include "kit/picture.h"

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

// Runs the UI loop for `ms` milliseconds, then until the pictures being made
// meanwhile are made and painted.
void pump_ui(int ms);

// Paints what changed in the window onto its canvas, making the pictures it
// needs, as the UI loop does (the screen is not touched); false when there is
// no such window.
bool render_changes(std::string_view window);

// What the window's canvas holds now, as the last paint left it; empty when
// there is no such window or canvas.
Image window_canvas(std::string_view window);

// The window as it would be drawn now, every picture in it made, as a PNG file.
bool render_window_to_png(std::string_view window, const std::string& path);

// Writes the image as an RGBA PNG; false when the file cannot be written.
bool write_png(const std::string& path, const Image& image);
