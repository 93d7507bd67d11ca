#pragma once
// A timer: raises periodic every timer_period milliseconds on the UI thread.
// Writing 0 stops it; a period above 0 (re)starts it from the time of writing.
#include "kit/control.h"

class Timer : public Control {
public:
  explicit Timer(const nlohmann::json& entry);
  bool is_drawn() const override { return false; }
  bool read_int(Property property, int& value) const override;
  bool write_int(Property property, int value) override;
  std::optional<KitClock::time_point> next_wake() const override { return due_; }
  void wake(KitClock::time_point now) override;

private:
  void start(int period);

  int period_ = 0;
  std::optional<KitClock::time_point> due_;
};
