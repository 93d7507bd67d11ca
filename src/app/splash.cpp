#include "app/splash.h"

#include "app/globals.h"
#include "kit/kit.h"
#include "runtime/text_ops.h"
#include "runtime/threads.h"

#include <cmath>

namespace {

constexpr std::string_view splash = "SplashWindow";

// The videos are always twenty; the catalogues count what they published.
double expected_total() {
  return static_cast<double>(heroes_total) + static_cast<double>(mount_skins_total) +
         static_cast<double>(other_skins_total) + 20.0;
}

void slide_and_fade(std::string_view label) {
  write_control_property(splash, label, Property::left,
                         read_control_property(splash, label, Property::left) - 1);
  write_control_property(splash, label, Property::opacity,
                         read_control_property(splash, label, Property::opacity) + 3);
}

} // namespace

void on_splash_created() {
  thread_start(splash_animation_thread);
}

void splash_animation_thread() {
  animate_splash();
}

void animate_splash() {
  for (int step = 1; step <= 48; ++step) {
    delay_with_events(25);
    // The hand-over may come before the last step; never write into a window
    // that is gone.
    if (!window_loaded(splash))
      return;
    slide_and_fade("标签EX1");
    slide_and_fade("标签EX2");
  }
}

void update_splash_progress() {
  const double total = expected_total();
  write_control_property(splash, "标签EX3", Property::display_text,
                         to_text(loaded_items.load()) + "/" + to_text(total));
  if (std::fabs(expected_total() - loaded_items) <= 0.0000001) {
    // A late tick may run the whole hand-over inside this wait; what follows
    // then shows a shown window and touches a gone one, which does nothing.
    delay_with_events(500);
    write_control_property("MainWindow", "", Property::visible, 1);
    write_control_property(splash, "时钟1", Property::timer_period, 0);
    destroy_window_or_control(splash);
  }
}

void register_splash_handlers() {
  register_handler("on_splash_created", [](const Event&) { on_splash_created(); });
  register_handler("update_splash_progress", [](const Event&) { update_splash_progress(); });
}
