#pragma once
// The base of every member of a window: its place, look and handlers as the
// description gives them, and the hooks a kind overrides to draw, take the mouse
// and keep its own properties. Every member function runs with the kit's lock
// held (see kit_internal.h); none of them may run a handler directly: raise
// events through raise() / dispatch_event(), which queue them until the lock is
// released.
#include "kit/kit.h"
#include "kit/painter.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Picture;
class Window;

using KitClock = std::chrono::steady_clock;

class Control {
public:
  // Reads the fields every kind shares from one entry of a description's
  // "controls" array: name, kind, parent, page, left/top/width/height, caption
  // (UTF-8 there, GBK here), font, text_colour, align, opacity, wrap, visible,
  // picture, drags_window and events.
  explicit Control(const nlohmann::json& entry);
  virtual ~Control() = default;
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  std::string name;   // UTF-8, as in the description
  std::string kind;   // "label", "button", ...
  std::string parent; // "" = the window
  int page = 0;       // page of a tabs parent (1-based), 0 = always shown
  Rect rect;          // relative to the parent control (or the window)
  bool visible = true;
  FontSpec font;
  int text_colour = 0; // 0xBBGGRR
  int align = 0;       // 0-8
  int opacity = 255;
  bool wrap = false;                      // the caption breaks into lines at the width
  Text caption;                           // GBK
  std::string picture_name;               // file under forms/pictures/, "" = none
  std::shared_ptr<const Picture> picture; // decoded picture_name
  bool drags_window = false;
  std::map<EventKind, std::string> handlers; // event -> registered handler name

  // Set when the window is built.
  Window* window = nullptr;
  Control* parent_control = nullptr;
  std::vector<Control*> children; // description order: later ones lie above

  // False for members that are never drawn and take no input (timers, ZIP units).
  virtual bool is_drawn() const { return true; }
  // Whether a child is shown now (a tab control shows its current page only).
  virtual bool child_shown(const Control& child) const;

  // Draws the control with its top-left corner at window coordinates (x, y); the
  // clip is already the control's rectangle. Children are drawn afterwards by the
  // window.
  virtual void draw(Painter& painter, int x, int y);

  // Mouse hooks, in LOCAL coordinates (0,0 = the control's top-left). The window
  // already raises mouse_enters / mouse_leaves / mouse_pressed / clicked; these
  // are for a kind's own behaviour (a button's look, a scroll bar's thumb, a
  // card's element). While a button is held the control that took the press gets
  // every move and the release, inside or not.
  virtual void mouse_enter() {}
  virtual void mouse_leave() {}
  virtual void mouse_move(int /*x*/, int /*y*/, bool /*button_held*/) {}
  virtual void mouse_down(int /*x*/, int /*y*/) {}
  virtual void mouse_up(int /*x*/, int /*y*/, bool /*inside*/) {}
  // Wheel steps (positive = away from the user, i.e. up). Return false to pass it
  // to the parent.
  virtual bool mouse_wheel(int /*steps*/) { return false; }

  // Kind-specific properties. Return false when the kind does not have the
  // property; the shared ones (left, top, width, height, visible, display_text,
  // text_colour, opacity) are handled by the kit unless a kind takes them here.
  virtual bool read_int(Property /*property*/, int& /*value*/) const { return false; }
  virtual bool write_int(Property /*property*/, int /*value*/) { return false; }
  virtual bool read_text(Property /*property*/, Text& /*value*/) const { return false; }
  virtual bool write_text(Property /*property*/, const Text& /*value*/) { return false; }
  virtual bool read_bytes(Property /*property*/, Bytes& /*value*/) const { return false; }
  // Bytes come with what they decode to as a picture (nullptr for none): the
  // decoding is done before the kit's lock is taken.
  virtual bool write_bytes(Property /*property*/, const Bytes& /*value*/,
                           std::shared_ptr<const Picture> /*picture*/) {
    return false;
  }

  // Time-driven members (timers, animated pictures): when the loop should call
  // wake() next, or nothing.
  virtual std::optional<KitClock::time_point> next_wake() const { return std::nullopt; }
  virtual void wake(KitClock::time_point /*now*/) {}

  // The control's rectangle in window coordinates.
  Rect window_rect() const;
  // Visible itself and every ancestor visible and shown.
  bool shown() const;
  // The part of the window the control can paint on: its rectangle inside every
  // ancestor's, empty when it is not shown.
  Rect visible_area() const;
  // Marks the control's visible area for repaint (and wakes the UI loop when
  // there is one).
  void changed();
  // Queues this control's event; its handler runs on the UI thread once the
  // kit's lock is released.
  void raise(EventKind kind, int a = 0, int b = 0) const;
  // The window's name (UTF-8).
  const std::string& window_name() const;
};
