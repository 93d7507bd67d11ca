/*
 * Keeps a current page number and lets the window skip drawing and hit-testing children tagged
 * with other pages; children on page 0 appear on every page. Writes accept only 1..pages, so a
 * description with no pages, or pages below 1, allows page 1 alone.
 */
#include "kit/tab_control.h"

#include "kit/kit_internal.h"
#include "kit/picture.h"

#include <algorithm>

TabControl::TabControl(const nlohmann::json& entry)
    : Control(entry), pages_(json_int(entry, "pages", 1)) {}

bool TabControl::child_shown(const Control& child) const {
  return child.page == 0 || child.page == current_;
}

void TabControl::draw(Painter& painter, int x, int y) {
  if (picture)
    painter.draw_picture(*picture, {x, y, rect.w, rect.h}, opacity);
}

bool TabControl::read_int(Property property, int& value) const {
  if (property != Property::current_page)
    return false;
  value = current_;
  return true;
}

bool TabControl::write_int(Property property, int value) {
  if (property != Property::current_page)
    return false;
  // A page the control does not have is ignored, so its children never all vanish.
  if (value >= 1 && value <= std::max(pages_, 1) && value != current_) {
    current_ = value;
    changed();
  }
  return true;
}
