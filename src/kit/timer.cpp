/*
 * Keeps a due time one period ahead. When the UI loop calls wake at or after it, the timer raises
 * periodic and schedules the next tick. Writing the period restarts the schedule and wakes the
 * loop so its wait is recomputed from next_wake.
 */
#include "kit/timer.h"

#include "kit/kit_internal.h"

#include <algorithm>

Timer::Timer(const nlohmann::json& entry) : Control(entry) {
  start(json_int(entry, "period", 0));
}

void Timer::start(int period) {
  period_ = std::max(period, 0);
  due_.reset();
  if (period_ > 0)
    due_ = KitClock::now() + std::chrono::milliseconds(period_);
}

bool Timer::read_int(Property property, int& value) const {
  if (property != Property::timer_period)
    return false;
  value = period_;
  return true;
}

bool Timer::write_int(Property property, int value) {
  if (property != Property::timer_period)
    return false;
  start(value);
  wake_ui_loop();
  return true;
}

void Timer::wake(KitClock::time_point now) {
  if (!due_ || now < *due_)
    return;
  // One tick however late the loop is, as a Windows timer coalesces its ticks.
  auto period = std::chrono::milliseconds(period_);
  *due_ += period;
  if (*due_ <= now)
    due_ = now + period;
  raise(EventKind::periodic);
}
