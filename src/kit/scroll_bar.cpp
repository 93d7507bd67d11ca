/*
 * Implements a scroll bar whose orientation follows its shape. Its thumb is sized to the share in
 * view and placed in proportion to the position. Pointer input turns a pixel offset along the bar
 * into a value through drag_to and then move_to, which clamps the value and raises
 * position_changed; property writes change the value silently. A process-wide table, keyed by
 * window and member names under its own mutex, says which bar a member's wheel goes to. Because it
 * is keyed by name, it can be filled before the window exists and is resolved to a control only
 * when looked up.
 */
#include "kit/scroll_bar.h"

#include "kit/kit_internal.h"
#include "kit/picture.h"
#include "kit/window.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace {

constexpr int min_thumb = 16;
constexpr int default_track_colour = 0xF0F0F0;
constexpr int default_thumb_colour = 0xC8C8C8;

struct DrivenMembers {
  std::mutex mutex;
  // (window, member) -> the bar that drives it
  std::map<std::pair<std::string, std::string>, std::string> bars;
};

DrivenMembers& driven() {
  static DrivenMembers instance;
  return instance;
}

} // namespace

ScrollBar::ScrollBar(const nlohmann::json& entry)
    : Control(entry), track_(form_picture("scroll_track.png")),
      thumb_(form_picture("scroll_thumb.png")) {}

// The thumb shows how much of length + maximum is in view, as in any scroll bar.
int ScrollBar::thumb_length() const {
  // With length 200 and maximum 300, the thumb is 200*200/500 = 80 pixels; with maximum 0 it fills
  // the bar. The result is kept at least min_thumb long, or the whole length if the bar is
  // shorter.
  int span = length();
  if (span <= 0)
    return 0;
  long long proportional =
      static_cast<long long>(span) * span / (span + static_cast<long long>(std::max(maximum_, 0)));
  return static_cast<int>(std::clamp<long long>(proportional, std::min(min_thumb, span), span));
}

int ScrollBar::thumb_start() const {
  int travel = length() - thumb_length();
  if (maximum_ <= 0 || travel <= 0)
    return 0;
  // For travel 120, position 50 and maximum 100, the thumb starts 60 pixels in.
  return static_cast<int>(static_cast<long long>(travel) * position_ / maximum_);
}

void ScrollBar::draw(Painter& painter, int x, int y) {
  Rect area{x, y, rect.w, rect.h};
  if (track_)
    painter.draw_bar_picture(*track_, area, opacity);
  else
    painter.fill_rect(area, default_track_colour, opacity);
  Rect thumb = vertical() ? Rect{x, y + thumb_start(), rect.w, thumb_length()}
                          : Rect{x + thumb_start(), y, thumb_length(), rect.h};
  if (thumb_)
    painter.draw_bar_picture(*thumb_, thumb, opacity);
  else
    painter.fill_rect(thumb, default_thumb_colour, opacity);
}

void ScrollBar::move_to(int position) {
  position = std::clamp(position, 0, std::max(maximum_, 0));
  if (position == position_)
    return;
  position_ = position;
  changed();
  raise(EventKind::position_changed, position_);
}

void ScrollBar::drag_to(int along) {
  int travel = length() - thumb_length();
  if (travel <= 0)
    return;
  long long offset = std::clamp(along - grab_, 0, travel);
  // Rounds to the nearest value: travel 120, offset 61 and maximum 100 give (6100+60)/120 = 51.
  move_to(static_cast<int>((offset * maximum_ + travel / 2) / travel));
}

void ScrollBar::mouse_down(int x, int y) {
  int along = vertical() ? y : x;
  int start = thumb_start();
  // A press on the track brings the thumb's middle there, then drags it.
  grab_ = along >= start && along < start + thumb_length() ? along - start : thumb_length() / 2;
  dragging_ = true;
  drag_to(along);
}

void ScrollBar::mouse_move(int x, int y, bool button_held) {
  if (dragging_ && button_held)
    drag_to(vertical() ? y : x);
}

void ScrollBar::mouse_up(int, int, bool) {
  dragging_ = false;
}

bool ScrollBar::mouse_wheel(int steps) {
  // One wheel step moves a tenth of the range, at least 1. Positive steps lower the position, so
  // the thumb moves toward the start.
  long long step = std::max(1, maximum_ / 10);
  move_to(
      static_cast<int>(std::clamp<long long>(position_ - steps * step, 0, std::max(maximum_, 0))));
  return true;
}

bool ScrollBar::read_int(Property property, int& value) const {
  if (property == Property::bar_position)
    value = position_;
  else if (property == Property::bar_maximum)
    value = maximum_;
  else
    return false;
  return true;
}

bool ScrollBar::write_int(Property property, int value) {
  if (property == Property::bar_position) {
    position_ = std::clamp(value, 0, std::max(maximum_, 0));
  } else if (property == Property::bar_maximum) {
    maximum_ = std::max(value, 0);
    // Shrinking the maximum pulls the position in with it, so 0..maximum still holds.
    position_ = std::min(position_, maximum_);
  } else {
    return false;
  }
  changed();
  return true;
}

void scrollbar_drives(std::string_view window, std::string_view bar,
                      std::vector<std::string> members) {
  std::lock_guard lock(driven().mutex);
  for (std::string& member : members)
    driven().bars[{std::string(window), std::move(member)}] = std::string(bar);
}

Control* scroll_bar_driving(const Window& window, const Control& member) {
  std::string bar;
  {
    std::lock_guard lock(driven().mutex);
    // The bar's name is copied out and looked up after the table's mutex is released. That window
    // lookup relies on the kit's lock, which the caller holds.
    auto found = driven().bars.find(std::pair{window.name(), member.name});
    if (found == driven().bars.end())
      return nullptr;
    bar = found->second;
  }
  return window.find(bar);
}
