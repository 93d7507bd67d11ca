#pragma once
// LabelEx: its picture (if any) and caption, both at the label's opacity.
#include "kit/control.h"

class Label : public Control {
public:
  explicit Label(const nlohmann::json& entry) : Control(entry) {}
  void draw(Painter& painter, int x, int y) override;
};
