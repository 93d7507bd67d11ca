#pragma once
// ButtonEx: a stretched skin for its normal, hover and pressed look, an optional
// picture over it and its caption (centred unless the description says otherwise).
#include "kit/control.h"

#include <memory>

class Button : public Control {
public:
  explicit Button(const nlohmann::json& entry);
  void draw(Painter& painter, int x, int y) override;
  void mouse_enter() override;
  void mouse_leave() override;
  void mouse_down(int x, int y) override;
  void mouse_up(int x, int y, bool inside) override;

private:
  std::shared_ptr<const Picture> normal_;
  std::shared_ptr<const Picture> hover_;
  std::shared_ptr<const Picture> pressed_;
  bool hovered_ = false;
  bool held_ = false;
};
