#include "skins/hero_skins.h"

#include "kit/image_group.h"
#include "kit/kit.h"
#include "skins/card_templates.h"
#include "skins/catalogue_loaders.h"
#include "skins/catalogue_state.h"
#include "skins/picture_fetch.h"
#include "web/http_text.h"
#include "web/regex_matcher.h"

namespace {

const SkinListKind hero_skin_cards{"皮肤列表框", "xzid", "C:\\brindex/pfxid/", false, false};

} // namespace

// Every click rebuilds the list from a new request, so use counts and store
// states are those of the moment of the click.
void show_hero_skins(int item, int /*element*/) {
  ImageGroup pictures;
  imagegroup_construct(pictures);
  RegexMatcher matcher;
  imagegroup_init(pictures);

  selected_hero_pfid = iconlist_get_element_text(main_window, "英雄列表框", item, 2);
  write_control_property(main_window, "皮肤选择", Property::current_page, 2);

  Text catalogue = http_request_text(base_url + "/brx/yxmh/pfxid/" + selected_hero_pfid + ".js");
  matcher.execute(skin_pattern, catalogue);
  iconlist_clear(main_window, hero_skin_cards.list);

  // All of the hero's pictures at once: the UI thread waits for them only
  // briefly, and the pictures of a hero opened before stop coming.
  const int n = matcher.match_count();
  PictureFetch fetched(hero_skin_cards.list, picture_addresses(matcher, n), hero_picture_threads,
                       hero_pictures_wait);
  for (int i = 1; i <= n; ++i) {
    build_skin_card(hero_skin_cards, matcher, fetched, pictures, i);
  }
  iconlist_refresh(main_window, hero_skin_cards.list);

  write_control_property(main_window, "返回上一层", Property::visible, 1);
  write_control_property(main_window, "时钟3", Property::timer_period, 100);

  imagegroup_destroy(pictures);
  catalogue.clear();
  matcher.destroy();
}
