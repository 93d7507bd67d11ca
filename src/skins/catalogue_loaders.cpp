/*
 * Fills MainWindow's hero and skin lists from the service's catalogues. Each loader fetches a
 * catalogue text, runs hero_pattern or skin_pattern over it, and hands all picture addresses to a
 * PictureFetch. It then writes match i into card i, taking that card's picture from the fetch. The
 * skin lists share load_skin_list and build_skin_card and differ only by their SkinListKind. The
 * hero list has its own loop, which also grows the list and its group box. Each loader stores its
 * match count in its total.
 */
#include "skins/catalogue_loaders.h"

#include "kit/kit.h"
#include "runtime/paths.h"
#include "skins/card_templates.h"
#include "skins/catalogue_state.h"
#include "skins/catalogue_values.h"
#include "skins/service_hosts.h"
#include "web/http_text.h"

#include <atomic>

// Groups are numbered in record order: 3 is vHname, 5 is pf and 7 is pfid. The hero loop reads
// them by these numbers, so a group added earlier in the pattern shifts every later number.
const Text hero_pattern =
    R"re("id":"([\s\S]*?)","([\s\S]*?)vHname":"([\s\S]*?)",([\s\S]*?)pf":"([\s\S]*?)"([\s\S]*?)pfid":"([\s\S]*?)")re";
// The numbered fields are vHname in group 3, pfid in 5, uid in 7, id in 9, sycs in 11 and tp2 in
// 13; the odd groups between them are filler.
const Text skin_pattern =
    R"re(tp":"([\s\S]*?)","([\s\S]*?)vHname":"([\s\S]*?)","([\s\S]*?)pfid":"([\s\S]*?)"([\s\S]*?)uid":"([\s\S]*?)"([\s\S]*?)id":"([\s\S]*?)"([\s\S]*?)sycs":"([\s\S]*?)"([\s\S]*?)tp2":"([\s\S]*?)")re";

namespace {

// Both kinds count their cards in loaded_items; only other items keep a target sub-path.
const SkinListKind other_items{"其他皮肤列表框", "qtid", "C:\\brindex/qtid/", true, true};
const SkinListKind mount_skins{"坐骑皮肤列表框", "zqid", "C:\\brindex/zqpfid/", false, true};

// An id that is no plain file name ("", "..", a path) is never an item already stored.
bool stored_locally(const SkinListKind& kind, const Text& pfid) {
  // The name check comes first, so directory_exists never sees an id that could leave the store
  // folder. The item counts as stored whenever its folder exists, whatever the folder holds.
  return plain_file_name(pfid) && directory_exists(Text(kind.store_folder) + pfid);
}

// The address is built from /brx/yxmh/, the kind's count folder, the pfid and countlog.txt.
Text use_count_url(const SkinListKind& kind, const Text& pfid) {
  return "http://" + service_host() + "/brx/yxmh/" + Text(kind.count_folder) + "/" + pfid +
         "/countlog.txt";
}

// Catalogue fetched, records picked out, one card each; the skin lists publish
// their total before the first card and start from an empty list.
void load_skin_list(const SkinListKind& kind, const Text& catalogue_url, std::atomic<int>& total) {
  ImageGroup pictures;
  imagegroup_construct(pictures);
  RegexMatcher matcher;
  imagegroup_init(pictures);

  // The request blocks this worker thread until the whole catalogue text has arrived.
  Text catalogue = http_request_text(catalogue_url);
  matcher.execute(skin_pattern, catalogue);

  // The total is published before the list is cleared, so the splash knows the count while cards
  // are still being added.
  total = matcher.match_count();
  iconlist_clear(main_window, kind.list);

  const int n = matcher.match_count();
  // All n addresses go to one fetch before the loop; each card then takes its own picture by match
  // number.
  PictureFetch fetched(kind.list, picture_addresses(matcher, n), list_picture_threads,
                       list_pictures_wait);
  // Matches and items are both numbered from 1, so card i always shows match i.
  for (int i = 1; i <= n; ++i) {
    build_skin_card(kind, matcher, fetched, pictures, i);
  }

  iconlist_refresh(main_window, kind.list);
  imagegroup_destroy(pictures);
  catalogue.clear();
  matcher.destroy();
}

// Adds `by` to the control's current height, for example from 300 to 390 with 90.
void grow_height(std::string_view control, int by) {
  const int height = read_control_property(main_window, control, Property::height);
  write_control_property(main_window, control, Property::height, height + by);
}

} // namespace

void build_skin_card(const SkinListKind& kind, const RegexMatcher& matcher, PictureFetch& fetched,
                     ImageGroup& pictures, int i) {
  // group(g) is submatch g of match i, numbered as skin_pattern lists the groups.
  auto group = [&](int g) { return matcher.submatch_text(i, g); };
  const std::string_view list = kind.list;

  imagegroup_add_image(pictures, fetched.take(i), i);
  iconlist_insert_item(main_window, list, 0, i);
  iconlist_set_element_value(main_window, list, i, 1, imagegroup_get_image(pictures, i));
  fetched.draw_late(i, i);
  iconlist_set_element_text(main_window, list, i, 3, group(3));
  // The picture element carries the file name too: the card actions read it there.
  iconlist_set_element_text(main_window, list, i, 1, group(7));
  iconlist_set_element_text(main_window, list, i, 12, group(7));
  iconlist_set_element_text(main_window, list, i, 9, gbk("查看"));
  iconlist_set_element_text(main_window, list, i, 11, gbk("还原"));
  // A blocking request per card fetches the use count. Its reply is shown as it is, followed by
  // 次使用.
  iconlist_set_element_text(main_window, list, i, 5,
                            http_request_text(use_count_url(kind, group(5))) + gbk("次使用"));
  iconlist_set_element_text(main_window, list, i, 4, group(9));
  iconlist_set_element_text(main_window, list, i, 10, group(13));
  if (kind.with_target_subpath) {
    iconlist_set_element_text(main_window, list, i, 13, group(11));
  }
  // The button offers 替换 when the item's store folder exists, and 下载 otherwise.
  iconlist_set_element_text(main_window, list, i, 7,
                            stored_locally(kind, group(5)) ? gbk("替换") : gbk("下载"));
  if (kind.counts_as_loaded) {
    ++loaded_items;
  }
  iconlist_set_element_text(main_window, list, i, 6, group(5));
  // Each card is refreshed as soon as it is finished, rather than only at the end.
  iconlist_refresh(main_window, list);
}

void load_other_skins() {
  load_skin_list(other_items, base_url + "/brx/yxmh/3.js", other_skins_total);
}

void load_mount_skins() {
  // The category is kept in shared state before the address is built from it. Here it is always
  // 20001, giving zqpfid/20001.js.
  mount_category = "20001";
  load_skin_list(mount_skins, base_url + "/brx/yxmh/zqpfid/" + mount_category + ".js",
                 mount_skins_total);
}

// Hero cards are counted one by one, and the total appears only with the first
// finished card; the list and its group grow by one card's height each time.
void load_heroes() {
  const std::string_view list = "英雄列表框";
  ImageGroup pictures;
  imagegroup_construct(pictures);
  RegexMatcher matcher;
  imagegroup_init(pictures);

  Text catalogue = http_request_text(hero_catalogue_url);
  matcher.execute(hero_pattern, catalogue);

  const int n = matcher.match_count();
  PictureFetch fetched(list, picture_addresses(matcher, n), list_picture_threads,
                       list_pictures_wait);
  for (int i = 1; i <= n; ++i) {
    auto group = [&](int g) { return matcher.submatch_text(i, g); };
    imagegroup_add_image(pictures, fetched.take(i), i);
    iconlist_insert_item(main_window, list, 0, i);
    iconlist_set_element_value(main_window, list, i, 1, imagegroup_get_image(pictures, i));
    fetched.draw_late(i, i);
    // The pf field is shown after a leading label, and the hero name goes to element 6.
    iconlist_set_element_text(main_window, list, i, 3, gbk("  皮肤:") + group(5));
    iconlist_set_element_text(main_window, list, i, 6, group(3));
    iconlist_set_element_text(main_window, list, i, 2, group(7));
    iconlist_refresh(main_window, list);
    ++loaded_items;
    // Written only inside the loop, so the total stays 0 until the first card is finished, and
    // stays 0 for good when nothing matches.
    heroes_total = matcher.match_count();
    // Each card makes both controls 90 pixels taller; ten heroes add 900.
    grow_height("分组框EX2", 90);
    grow_height(list, 90);
  }

  iconlist_refresh(main_window, list);
  imagegroup_destroy(pictures);
  catalogue.clear();
  matcher.destroy();
}

// Plain wrappers: each runs its loader once and returns when the list is filled.
void other_skins_thread() {
  load_other_skins();
}

void heroes_thread() {
  load_heroes();
}

void mount_skins_thread() {
  load_mount_skins();
}
