// Reading and writing properties of windows and controls from any thread.
#include "kit/kit_internal.h"
#include "kit/picture.h"
#include "kit/ui_loop.h"
#include "kit/window.h"

#include <algorithm>

namespace {

// An empty control name, or one equal to the window's name, addresses the window itself rather
// than a control inside it.
bool names_window(std::string_view window, std::string_view control) {
  return control.empty() || control == window;
}

} // namespace

// Returns 0 when the window or control is missing or the property is unknown. The control's own
// read_int is asked first, and only when it declines are the shared geometry, visibility, colour
// and opacity fields read.
int read_control_property(std::string_view window, std::string_view control, Property property) {
  KitLock lock;
  int value = 0;
  if (names_window(window, control)) {
    Window* found = find_window(window);
    if (found != nullptr)
      found->read_int(property, value);
    return value;
  }
  Control* found = find_control(window, control);
  if (found == nullptr || found->read_int(property, value))
    return value;
  switch (property) {
  case Property::left:
    return found->rect.x;
  case Property::top:
    return found->rect.y;
  case Property::width:
    return found->rect.w;
  case Property::height:
    return found->rect.h;
  case Property::visible:
    return found->visible ? 1 : 0;
  case Property::text_colour:
    return found->text_colour;
  case Property::opacity:
    return found->opacity;
  default:
    return 0;
  }
}

// Follows the same order as the integer read: the control's own read_text first, then its caption
// for display_text, otherwise empty text.
Text read_control_text(std::string_view window, std::string_view control, Property property) {
  KitLock lock;
  Text value;
  if (names_window(window, control)) {
    Window* found = find_window(window);
    if (found != nullptr)
      found->read_text(property, value);
    return value;
  }
  Control* found = find_control(window, control);
  if (found == nullptr || found->read_text(property, value))
    return value;
  if (property == Property::display_text)
    return found->caption;
  return {};
}

// Bytes are read from controls only, so naming the window yields empty bytes.
Bytes read_control_bytes(std::string_view window, std::string_view control, Property property) {
  KitLock lock;
  Bytes value;
  Control* found = names_window(window, control) ? nullptr : find_control(window, control);
  if (found != nullptr)
    found->read_bytes(property, value);
  return value;
}

// The control's own write_int gets the first claim, and the common fields are written only when it
// declines. Width and height below 0 become 0, text_colour keeps its low 24 bits and opacity is
// clamped, so writing opacity 300 stores 255.
void write_control_property(std::string_view window, std::string_view control, Property property,
                            int value) {
  KitLock lock;
  if (names_window(window, control)) {
    if (Window* found = find_window(window))
      found->write_int(property, value);
    return;
  }
  Control* found = find_control(window, control);
  if (found == nullptr || found->write_int(property, value))
    return;
  // A control that moves, changes size or hides leaves its old place to repaint.
  found->changed();
  switch (property) {
  case Property::left:
    found->rect.x = value;
    break;
  case Property::top:
    found->rect.y = value;
    break;
  case Property::width:
    found->rect.w = std::max(value, 0);
    break;
  case Property::height:
    found->rect.h = std::max(value, 0);
    break;
  case Property::visible:
    found->visible = value != 0;
    break;
  case Property::text_colour:
    found->text_colour = value & 0xFFFFFF;
    break;
  case Property::opacity:
    found->opacity = std::clamp(value, 0, 255);
    break;
  default:
    return;
  }
  // This second call damages the new place; together with the first, both the old and new areas
  // are repainted.
  found->changed();
}

void write_control_property(std::string_view window, std::string_view control, Property property,
                            const Text& value) {
  KitLock lock;
  if (names_window(window, control)) {
    if (Window* found = find_window(window))
      found->write_text(property, value);
    return;
  }
  Control* found = find_control(window, control);
  if (found == nullptr || found->write_text(property, value))
    return;
  // Only display_text is handled generically, so any other text property that the control declines
  // is dropped.
  if (property == Property::display_text) {
    found->caption = value;
    found->changed();
  }
}

// The picture is decoded only for picture_data, and before the lock is taken. The control receives
// both the raw bytes and the decoded picture, which may be null.
void write_control_property(std::string_view window, std::string_view control, Property property,
                            const Bytes& value) {
  // Decoding takes a while; the kit stays free for the other threads meanwhile.
  std::shared_ptr<const Picture> picture =
      property == Property::picture_data ? decode_picture(value) : nullptr;
  KitLock lock;
  Control* found = names_window(window, control) ? nullptr : find_control(window, control);
  if (found != nullptr)
    found->write_bytes(property, value, std::move(picture));
}

// The control name is ignored, so the whole window is marked for repaint.
void redraw_control(std::string_view window, std::string_view) {
  KitLock lock;
  if (Window* found = find_window(window))
    found->changed();
}

// Off the UI thread, the repaint waits for the loop, which the damage wakes; on the UI thread it
// is painted at once. Call this without the kit's lock, because both steps take it.
void update_control(std::string_view window, std::string_view control) {
  redraw_control(window, control);
  if (on_ui_thread())
    paint_changed_windows();
}
