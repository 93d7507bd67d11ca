/*
 * Registers the card and download handlers under the names the window description uses, each
 * forwarding the fields of the Event it needs.
 */
#include "skins/card_action_handlers.h"

#include "kit/kit.h"
#include "skins/card_actions.h"
#include "skins/download_finish.h"

void register_card_action_handlers() {
  // Download events pass only the event's `a` field on.
  register_handler("on_download_event", [](const Event& event) { on_download_event(event.a); });
  register_handler("after_download_finished",
                   [](const Event& event) { after_download_finished(event.a); });
  // List clicks pass `a` and `b` as the item and the element clicked.
  register_handler("on_hero_skin_item_clicked",
                   [](const Event& event) { on_hero_skin_item_clicked(event.a, event.b); });
  register_handler("on_mount_skin_item_clicked",
                   [](const Event& event) { on_mount_skin_item_clicked(event.a, event.b); });
  register_handler("on_other_skin_item_clicked",
                   [](const Event& event) { on_other_skin_item_clicked(event.a, event.b); });
}
