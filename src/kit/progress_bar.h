#pragma once
// ProgressbarEx: a track and a fill up to bar_position percent (kept within 0-100).
#include "kit/control.h"

class ProgressBar : public Control {
public:
  explicit ProgressBar(const nlohmann::json& entry);
  void draw(Painter& painter, int x, int y) override;
  bool read_int(Property property, int& value) const override;
  bool write_int(Property property, int value) override;

private:
  std::shared_ptr<const Picture> track_;
  std::shared_ptr<const Picture> fill_;
  int position_ = 0;
};
