/*
 * Registers two named handlers. Each lambda passes the event's a and b on to open_video_link or
 * show_hero_skins.
 */
#include "skins/catalogue_handlers.h"

#include "kit/kit.h"
#include "skins/hero_skins.h"
#include "skins/latest_videos.h"

void register_catalogue_handlers() {
  register_handler("open_video_link",
                   [](const Event& event) { open_video_link(event.a, event.b); });
  register_handler("show_hero_skins",
                   [](const Event& event) { show_hero_skins(event.a, event.b); });
}
