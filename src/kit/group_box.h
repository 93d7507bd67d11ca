#pragma once
// MinutesboxEx: a framed area (its picture, else the kit's group skin) with its
// caption.
#include "kit/control.h"

class GroupBox : public Control {
public:
  explicit GroupBox(const nlohmann::json& entry);
  void draw(Painter& painter, int x, int y) override;

private:
  std::shared_ptr<const Picture> skin_;
};
