#pragma once
// PictureEx: a picture scaled into the control; an animated GIF plays its frames
// with their own delays while the control is shown.
#include "kit/control.h"

class PictureBox : public Control {
public:
  explicit PictureBox(const nlohmann::json& entry);
  void draw(Painter& painter, int x, int y) override;
  bool read_bytes(Property property, Bytes& value) const override;
  bool write_bytes(Property property, const Bytes& value,
                   std::shared_ptr<const Picture> decoded) override;
  std::optional<KitClock::time_point> next_wake() const override;
  void wake(KitClock::time_point now) override;

private:
  void restart_animation();

  Bytes data_;
  int frame_ = 0;
  int loops_done_ = 0;
  std::optional<KitClock::time_point> next_frame_;
};
