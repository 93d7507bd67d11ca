#include "app/startup.h"

#include "app/cache_cleaning.h"
#include "app/globals.h"
#include "app/navigation.h"
#include "app/online_count.h"
#include "app/update_check.h"
#include "kit/kit.h"
#include "runtime/paths.h"
#include "runtime/threads.h"
#include "skins/card_templates.h"
#include "skins/catalogue_loaders.h"
#include "skins/latest_videos.h"
#include "skins/service_hosts.h"

void on_main_window_created() {
  startup();
  thread_start(online_count_thread);
  fill_navigation_lists();
}

void startup() {
  base_url = "http://" + service_host() + "/";
  // The doubled slash after the host is how every base_url address is sent.
  hero_catalogue_url = base_url + "/brx/yxmh/1.js";
  game_folder = get_special_folder(8) + "s3_web\\brx";
  videos_loaded = 0;

  check_for_update();

  // Failures are not reported: a missing folder shows later as a failed download.
  for (const char* folder :
       {"C:\\brindex", "C:\\brindex/pfxid", "C:\\brindex/zqpfid", "C:\\brindex/qtid"}) {
    if (!directory_exists(folder))
      create_directory(folder);
  }

  // The loading panel covers the video list until the videos are in.
  write_control_property(main_window, "加载框1", Property::left, -8);
  write_control_property(main_window, "加载框1", Property::top, 336);

  lay_out_card_templates();

  show_cache_size();

  load_window("SplashWindow");
  write_control_property(main_window, "", Property::visible, 0);
  if (read_control_property(main_window, "", Property::visible) == 0) {
    thread_start(videos_thread);
    thread_start(other_skins_thread);
    thread_start(heroes_thread);
    thread_start(mount_skins_thread);
  }
}

void register_startup_handlers() {
  register_handler("on_main_window_created", [](const Event&) { on_main_window_created(); });
}
