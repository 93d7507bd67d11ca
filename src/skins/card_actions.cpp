/*
 * Handles clicks on the three skin lists: a view button opens the preview address, a download
 * button fetches the item into the local store, a replace button copies it from the store into the
 * game folder, and a restore button removes it from the game folder. SkinKind holds what differs
 * per list, and Card reads and writes the elements of one list item. The actions share global
 * state: the download variables, install_target, which replace and restore set before the bundle
 * helpers read it, and last_other_skin_name, which the click handler sets before replace tests it.
 */
#include "skins/card_actions.h"

#include "kit/kit.h"
#include "msgbox/message_box.h"
#include "runtime/file_search.h"
#include "runtime/md5.h"
#include "runtime/open_url.h"
#include "runtime/paths.h"
#include "runtime/text_ops.h"
#include "skins/card_templates.h"
#include "skins/catalogue_values.h"
#include "skins/download_finish.h"
#include "skins/download_state.h"
#include "skins/service_hosts.h"
#include "web/http_text.h"

#include <initializer_list>
#include <string_view>

namespace {

using namespace skin_row;

// Everything that differs between the three skin lists.
struct SkinKind {
  // 1 for heroes, 2 for mounts, 3 for other items; is_hero, is_other and target_folder switch on
  // it.
  int category;
  const char* category_text;
  std::string_view list;
  const char* service_folder; // on the web service
  const char* store_folder;   // in the local store
  // A reference, so download writes the clicked item into the global row variable of its own list.
  int& download_row;
};

const SkinKind hero_skins{1, "1", "皮肤列表框", "xzid", "pfxid", hero_download_row};
const SkinKind mount_skins{2, "2", "坐骑皮肤列表框", "zqid", "zqpfid", mount_download_row};
const SkinKind other_items{3, "3", "其他皮肤列表框", "qtid", "qtid", other_download_row};

const Text& caption_text() {
  return gbk("Brindex提示:");
}

void tell(int icon_number, const Text& text) {
  show_message_box(1, icon_number, caption_text(), text);
}

// The service's root: item files and counting addresses hang off it directly.
Text service_root() {
  return "http://" + service_host();
}

// Keeps a reference to its SkinKind, which the three namespace constants outlive.
class Card {
public:
  Card(const SkinKind& kind, int item) : kind_(kind), item_(item) {}

  Text element(int number) const {
    return iconlist_get_element_text(main_window, kind_.list, item_, number);
  }
  void set_element(int number, const Text& text) const {
    iconlist_set_element_text(main_window, kind_.list, item_, number, text);
  }
  const SkinKind& kind() const { return kind_; }
  int item() const { return item_; }
  bool is_hero() const { return kind_.category == 1; }
  bool is_other() const { return kind_.category == 3; }

  // The name the item has in the store and in the game folder; heroes take the
  // uid of element 1 for a download and of element 12 for a replace.
  Text file_name(int uid_source) const {
    if (is_hero()) {
      // With hero_id "12" and the uid "a" this gives "hero_12a.s3p"; other kinds use the picture
      // uid as it stands.
      return "hero_" + element(hero_id) + element(uid_source) + ".s3p";
    }
    return element(picture_uid);
  }

  // Catalogue values that become parts of paths: each must be a plain name.
  bool plain_names(std::initializer_list<int> elements) const {
    // Stops at the first element that is not a plain name.
    for (int number : elements) {
      if (!plain_file_name(element(number))) {
        return false;
      }
    }
    return true;
  }
  // Other items: the target sub-path must stay below the game folder.
  bool target_inside() const { return !is_other() || stays_inside(element(target_subpath)); }

  void refuse() const { tell(4, gbk("皮肤:") + element(skin_name) + gbk("的路径无效,已取消")); }

private:
  const SkinKind& kind_;
  int item_;
};

bool is_bundle(const Text& name) {
  return find_text_position(name, gbk("整合包")) != -1;
}

void view(const Card& card) {
  open_url(card.element(preview_url));
}

void download(const Card& card) {
  // A download already running makes the click do nothing, without a message.
  if (skin_download_busy()) {
    return;
  }
  const bool names_plain = card.is_hero() ? card.plain_names({pfid_element, hero_id, picture_uid})
                                          : card.plain_names({pfid_element, picture_uid});
  if (!names_plain) {
    card.refuse();
    return;
  }
  const SkinKind& kind = card.kind();
  const Text pfid = card.element(pfid_element);
  const Text uid = card.element(picture_uid);
  // Marks the download running and records its category, pfid, address and file name in the shared
  // download state.
  download_running = true;
  download_category = kind.category;
  current_pfid = pfid;
  if (card.is_hero()) {
    current_download_url =
        service_root() + "/brx/yxmh/xzid/" + pfid + "/hero_" + card.element(hero_id) + uid + ".dll";
  } else {
    // For a mount with pfid "7" and uid "u" this gives the root followed by
    // "/brx/yxmh/zqid/7/u.dll".
    current_download_url =
        service_root() + "/brx/yxmh/" + kind.service_folder + "/" + pfid + "/" + uid + ".dll";
  }
  current_file_name = card.file_name(picture_uid);
  delay_with_events(250);
  const Text folder = Text("C:\\brindex/") + kind.store_folder + "/" + pfid;
  // Keeps the folder only when this call created it; when it already existed or could not be made,
  // "" is stored.
  download_made_folder = create_directory(folder) ? folder : Text();
  card.set_element(action_button, gbk("正在下载"));
  start_skin_download(kind.category_text, current_file_name);
  kind.download_row = card.item();
}

Text target_folder(const Card& card) {
  switch (card.kind().category) {
  case 1:
    return game_folder + "\\res\\dota\\character\\hero\\hero_" + card.element(hero_id);
  case 2:
    return game_folder + "\\res\\dota\\character\\mount";
  default:
    // The sub-path is appended as it stands, so it must bring its own leading separator;
    // target_inside has checked it stays below the game folder.
    return game_folder + card.element(target_subpath);
  }
}

// Writes every stored file of a bundle over its namesake below the target
// folder; files without a namesake are left out. False when a write failed.
bool replace_bundle_files(const Text& pfid) {
  const Text store = "C:\\brindex\\qtid\\" + pfid + "\\";
  bool all_written = true;
  // find_file with a pattern starts the listing and without arguments continues it; "" ends it,
  // and close_file_search then closes it.
  for (Text name = find_file(store + "*.*"); !name.empty(); name = find_file()) {
    Text found;
    // A missing namesake is not counted as a failure; only a failed copy is.
    if (search_tree_for_file(install_target, name, found) && !copy_file(store + name, found)) {
      all_written = false;
    }
  }
  close_file_search();
  return all_written;
}

// The copy is checked against its source; a digest that could not be taken
// counts as a difference.
bool copy_checked(const Text& source, const Text& target) {
  // The copy's own result is ignored; the digest comparison alone decides.
  copy_file(source, target);
  const Text source_digest = file_md5_hex(source);
  return !source_digest.empty() && source_digest == file_md5_hex(target);
}

void replace(const Card& card) {
  const SkinKind& kind = card.kind();
  const int uid_source = card.is_hero() ? uid_element : picture_uid;
  const bool names_plain = card.is_hero() ? card.plain_names({pfid_element, hero_id, uid_element})
                                          : card.plain_names({pfid_element, picture_uid});
  if (!names_plain || !card.target_inside()) {
    card.refuse();
    return;
  }
  const Text pfid = card.element(pfid_element);
  const Text file_name = card.file_name(uid_source);
  // The target folder is set and created before the busy check, so it exists even when the replace
  // stops there.
  install_target = target_folder(card);
  if (!directory_exists(install_target)) {
    create_directory(install_target);
  }
  if (skin_download_busy()) {
    tell(4, gbk("正在下载,请下载完成后再替换"));
    return;
  }
  if (!file_exists(Text("C:\\brindex/") + kind.store_folder + "/" + pfid + "/" + file_name)) {
    // A file that is not yet in the store ends the replace silently.
    return;
  }
  // Both requests go to the service's counting addresses; their answers are not used.
  http_request_text(service_root() + "/brx/yxmh/" + kind.service_folder + "/" + pfid);
  http_request_text(service_root() + "/brx/yxmh/tj?uid=" + pfid);

  const Text source = Text("C:\\brindex\\") + kind.store_folder + "\\" + pfid + "\\" + file_name;
  const Text target = install_target + "\\" + file_name;
  bool done = false;
  if (card.is_hero()) {
    // Hero files are copied without the digest check.
    done = copy_file(source, target);
  } else if (card.is_other() && is_bundle(last_other_skin_name)) {
    done = replace_bundle_files(pfid);
  } else {
    done = copy_checked(source, target);
  }
  const Text name = card.element(skin_name);
  if (done) {
    tell(1, gbk("皮肤:") + name + gbk("替换成功"));
  } else {
    tell(4, gbk("皮肤:") + name + gbk("替换失败原因:无权限请关闭游戏后替换"));
  }
}

// Deletes the namesake below the target folder of every stored file of a bundle.
void restore_bundle_files(const Text& pfid) {
  // The same store listing as replace_bundle_files, but here each namesake found is deleted, and
  // failures are not reported.
  const Text store = "C:\\brindex\\qtid\\" + pfid + "\\";
  for (Text name = find_file(store + "*.*"); !name.empty(); name = find_file()) {
    Text found;
    if (search_tree_for_file(install_target + "\\", name, found)) {
      delete_file(found);
    }
  }
  close_file_search();
}

void restore(const Card& card) {
  const Text name = card.element(skin_name);
  const bool bundle = card.is_other() && is_bundle(name);
  const bool names_plain = card.is_hero() ? card.plain_names({hero_id})
                           : bundle       ? card.plain_names({pfid_element})
                                          : card.plain_names({picture_uid});
  if (!names_plain || !card.target_inside()) {
    card.refuse();
    return;
  }
  switch (card.kind().category) {
  case 1:
    // For a hero the whole hero folder goes, not only the one file.
    delete_directory_tree(game_folder + "\\res\\dota\\character\\hero\\hero_" +
                          card.element(hero_id));
    break;
  case 2:
    delete_file(game_folder + "\\res\\dota\\character\\mount\\" + card.element(picture_uid));
    break;
  default:
    // Set before restore_bundle_files, which searches below it.
    install_target = game_folder + card.element(target_subpath);
    if (bundle) {
      restore_bundle_files(card.element(pfid_element));
    } else {
      delete_file(game_folder + card.element(target_subpath) + "\\" + card.element(picture_uid));
    }
  }
  // The success message is shown whatever the deletions returned.
  tell(1, name + gbk("还原成功"));
}

void on_skin_item_clicked(const SkinKind& kind, int item, int element) {
  const Card card(kind, item);
  if (card.is_other()) {
    // Stored before any action, for replace's bundle test.
    last_other_skin_name = card.element(skin_name);
  }
  switch (element) {
  case view_button:
    view(card);
    break;
  case restore_button:
    restore(card);
    break;
  case action_button:
    // A refused or skipped download leaves the text at its download label, which is not the
    // replace label, so the replace test below fails as well.
    if (card.element(action_button) == gbk("下载")) {
      download(card);
    }
    // A started download has turned the text into "正在下载" by now.
    if (card.element(action_button) == gbk("替换")) {
      replace(card);
    }
    break;
  default:
    break;
  }
}

} // namespace

// Entry point for clicks on the hero list; the mount and other lists follow below in the same way.
void on_hero_skin_item_clicked(int item, int element) {
  on_skin_item_clicked(hero_skins, item, element);
}

void on_mount_skin_item_clicked(int item, int element) {
  on_skin_item_clicked(mount_skins, item, element);
}

void on_other_skin_item_clicked(int item, int element) {
  on_skin_item_clicked(other_items, item, element);
}
