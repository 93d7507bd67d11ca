/*
 * Draws a button from up to three state pictures, an optional picture and its caption. The mouse
 * hooks track hover and hold, and each hook marks the button for repaint.
 */
#include "kit/button.h"

#include "kit/kit_internal.h"
#include "kit/picture.h"

#include <nlohmann/json.hpp>

Button::Button(const nlohmann::json& entry) : Control(entry) {
  align = json_int(entry, "align", 4);
  auto skin = entry.find("skin");
  if (skin != entry.end() && skin->is_object()) {
    // A missing or non-string state name reads as an empty name and so gives no picture for that
    // state.
    normal_ = form_picture(json_string(*skin, "normal"));
    hover_ = form_picture(json_string(*skin, "hover"));
    pressed_ = form_picture(json_string(*skin, "pressed"));
  } else if (!picture) {
    // A button with neither skin nor picture still looks like a button.
    normal_ = form_picture("button.png");
    hover_ = form_picture("button_hover.png");
    pressed_ = form_picture("button_pressed.png");
  }
}

void Button::draw(Painter& painter, int x, int y) {
  Rect area{x, y, rect.w, rect.h};
  const Picture* skin = normal_.get();
  // The pressed look needs both the hold and the pointer over the button; held with the pointer
  // outside, the button shows the hover look.
  if (held_ && hovered_ && pressed_)
    skin = pressed_.get();
  else if ((hovered_ || held_) && hover_)
    skin = hover_.get();
  if (skin != nullptr)
    painter.draw_picture(*skin, area, opacity);
  if (picture)
    painter.draw_picture(*picture, area, opacity);
  painter.draw_text(caption, area, font, text_colour, align, opacity);
}

void Button::mouse_enter() {
  hovered_ = true;
  changed();
}

void Button::mouse_leave() {
  hovered_ = false;
  changed();
}

void Button::mouse_down(int, int) {
  held_ = true;
  changed();
}

void Button::mouse_up(int, int, bool) {
  held_ = false;
  changed();
}
