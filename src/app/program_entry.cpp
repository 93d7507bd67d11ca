#include "app/cache_cleaning.h"
#include "app/globals.h"
#include "app/navigation.h"
#include "app/online_count.h"
#include "app/splash.h"
#include "app/startup.h"
#include "kit/kit.h"
#include "msgbox/message_box.h"
#include "skins/card_action_handlers.h"
#include "skins/catalogue_handlers.h"

#include <cstdio>

int program_entry() {
  // Without a display the kit has said why; nothing of the program can run.
  if (!kit_start()) {
    return 1;
  }
  init_globals();
  register_exit_routine(free_globals);

  // Every module binds the handlers its windows name before the first window loads.
  register_message_box_handlers();
  register_splash_handlers();
  register_navigation_handlers();
  register_startup_handlers();
  register_online_count_handlers();
  register_cache_cleaning_handlers();
  register_catalogue_handlers();
  register_card_action_handlers();

  if (!load_window("MainWindow")) {
    std::fprintf(stderr, "brindex: the main window could not be loaded\n");
    return 1;
  }
  run_message_loop();
  // The loop ended (no window left): end as the close button does, so the exit
  // routine runs once and detached workers never meet static destructors.
  runtime_exit(0);
}
