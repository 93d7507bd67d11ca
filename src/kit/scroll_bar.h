#pragma once
// ScrollbarsEx: bar_position within 0..bar_maximum, vertical when taller than
// wide. Dragging the thumb, clicking the track and the wheel move it and raise
// position_changed (a = the new position); writing the position raises nothing.
// A bar may drive other members (its handler moves them): the wheel over them
// moves the bar as the wheel over the bar does.
#include "kit/control.h"

#include <string>
#include <string_view>
#include <vector>

class ScrollBar : public Control {
public:
  explicit ScrollBar(const nlohmann::json& entry);
  void draw(Painter& painter, int x, int y) override;
  void mouse_down(int x, int y) override;
  void mouse_move(int x, int y, bool button_held) override;
  void mouse_up(int x, int y, bool inside) override;
  bool mouse_wheel(int steps) override;
  bool read_int(Property property, int& value) const override;
  bool write_int(Property property, int value) override;

private:
  bool vertical() const { return rect.h >= rect.w; }
  int length() const { return vertical() ? rect.h : rect.w; }
  int thumb_length() const;
  int thumb_start() const;
  // Moves to `position` (clamped); raises position_changed when it moved.
  void move_to(int position);
  void drag_to(int along);

  std::shared_ptr<const Picture> track_;
  std::shared_ptr<const Picture> thumb_;
  int position_ = 0;
  int maximum_ = 100;
  bool dragging_ = false;
  int grab_ = 0; // where inside the thumb the drag took hold
};

// Declares that the bar `bar` of `window` drives `members`: a wheel over one of
// them, or over what lies in it, that nothing there takes moves the bar. Like
// handlers, this is bound by name, before or after the window loads.
void scrollbar_drives(std::string_view window, std::string_view bar,
                      std::vector<std::string> members);
// The bar that drives `member`, or nullptr. Caller holds the kit's lock.
Control* scroll_bar_driving(const Window& window, const Control& member);
