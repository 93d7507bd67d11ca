#pragma once
// WindowEx: the window's skin picture stretched over the control, and its caption.
#include "kit/control.h"

class WindowSkin : public Control {
public:
  explicit WindowSkin(const nlohmann::json& entry) : Control(entry) {}
  void draw(Painter& painter, int x, int y) override;
};
