#pragma once
// SelectthefolderEx: pages of children; only the current page's children are
// drawn and take input. It draws no tabs: the program switches pages itself.
#include "kit/control.h"

class TabControl : public Control {
public:
  explicit TabControl(const nlohmann::json& entry);
  bool child_shown(const Control& child) const override;
  void draw(Painter& painter, int x, int y) override;
  bool read_int(Property property, int& value) const override;
  bool write_int(Property property, int value) override;

private:
  int pages_ = 1;
  int current_ = 1;
};
