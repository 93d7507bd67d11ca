/*
 * Draws a horizontal progress bar from two skin pictures, or from flat colours when a skin is
 * absent, and keeps its position as a percentage. bar_position is its only property: writes are
 * clamped to 0..100 and cause a repaint only when the value changes.
 */
#include "kit/progress_bar.h"

#include "kit/kit_internal.h"
#include "kit/picture.h"

#include <algorithm>

namespace {
constexpr int default_track_colour = 0xE6E6E6;
constexpr int default_fill_colour = 0xEFB422; // the program's blue, 0xBBGGRR
} // namespace

ProgressBar::ProgressBar(const nlohmann::json& entry)
    : Control(entry), track_(form_picture("progress_track.png")),
      fill_(form_picture("progress_fill.png")) {}

void ProgressBar::draw(Painter& painter, int x, int y) {
  Rect area{x, y, rect.w, rect.h};
  if (track_)
    painter.draw_bar_picture(*track_, area, opacity);
  else
    painter.fill_rect(area, default_track_colour, opacity);
  // The fill skin keeps its full width and is cut off, so it does not squash.
  ClipScope clip(painter, {x, y, rect.w * position_ / 100, rect.h});
  // The clip set just above limits this fill to the first position_ percent of the width: at width
  // 200 and position 30, only the leftmost 60 pixels show.
  if (fill_)
    painter.draw_bar_picture(*fill_, area, opacity);
  else
    painter.fill_rect(area, default_fill_colour, opacity);
}

bool ProgressBar::read_int(Property property, int& value) const {
  if (property != Property::bar_position)
    return false;
  value = position_;
  return true;
}

bool ProgressBar::write_int(Property property, int value) {
  if (property != Property::bar_position)
    return false;
  value = std::clamp(value, 0, 100);
  if (value != position_) {
    position_ = value;
    changed();
  }
  return true;
}
