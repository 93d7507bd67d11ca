/*
 * Handlers for MainWindow's navigation, each bound by name in register_navigation_handlers. The
 * list handlers keep one selection across both navigation lists and switch 选择夹EX1. The category
 * handlers move the "滑动" underline under the pressed label and switch 英魂美化选择夹. The back button's
 * visibility depends on both 皮肤选择 and the category page. List items are numbered from 1.
 */
#include "app/navigation.h"

#include "app/globals.h"
#include "kit/embedded.h"
#include "kit/image_group.h"
#include "kit/kit.h"
#include "kit/scroll_bar.h"

#include <array>
#include <string>

namespace {

// Every control named here belongs to this window.
constexpr std::string_view main_window = "MainWindow";
// Text colour of the labels that are not pressed.
constexpr int grey = 0x808080;
// The home and skins pages, which the scroll bar moves together.
constexpr std::array<std::string_view, 2> scrolled_pages{"分组框EX1", "分组框EX2"};

// A missing embedded picture gives empty bytes.
Bytes picture_bytes(std::string_view name) {
  const EmbeddedFileEntry* file = embedded_file("pictures/" + std::string(name));
  if (file == nullptr)
    return {};
  return Bytes(file->data, file->data + file->size);
}

void show_main_page(int page) {
  write_control_property(main_window, "选择夹EX1", Property::current_page, page);
}

// The pressed category label gets the underline and the black text; the page
// follows. No look at the page shown before: pressing it again changes nothing.
void select_category(std::string_view label, int page) {
  // The underline copies the pressed label's left edge and its width.
  write_control_property(main_window, "滑动", Property::left,
                         read_control_property(main_window, label, Property::left));
  write_control_property(main_window, "滑动", Property::width,
                         read_control_property(main_window, label, Property::width));
  for (std::string_view each : {"英雄美化标签", "坐骑美化标签", "其他标签"})
    write_control_property(main_window, each, Property::text_colour, each == label ? 0 : grey);
  write_control_property(main_window, "英魂美化选择夹", Property::current_page, page);
}

} // namespace

void fill_navigation_lists() {
  ImageGroup group;
  imagegroup_construct(group);
  imagegroup_init(group);
  const int house = imagegroup_add_image(group, picture_bytes("nav_home.png"));
  const int person = imagegroup_add_image(group, picture_bytes("nav_personal.png"));
  const int emblem = imagegroup_add_image(group, picture_bytes("nav_skins.png"));

  // The home item goes in first, so it is item 1 and the skins item is item 2; both handlers below
  // rely on that numbering.
  listbox_add_item(main_window, "列表框EX1", gbk("首页"), imagegroup_get_image(group, house));
  listbox_add_item(main_window, "列表框EX1", gbk("英魂美化"), imagegroup_get_image(group, emblem));
  redraw_control(main_window, "列表框EX1");
  // Starts with "首页" selected.
  listbox_set_item_selected(main_window, "列表框EX1", 1, true, true);

  listbox_add_item(main_window, "列表框EX2", gbk("个人中心"), imagegroup_get_image(group, person));
  redraw_control(main_window, "列表框EX2");

  // The group is destroyed only after both lists have taken their images.
  imagegroup_destroy(group);
}

void on_main_nav_chosen(int item) {
  // Clears the only item of 列表框EX2 so that only one list shows a selection. Item 1 shows page 1
  // and item 2 shows page 2; any other item changes the selection only.
  listbox_set_item_selected(main_window, "列表框EX2", 1, false, false);
  listbox_set_item_selected(main_window, "列表框EX1", item, true, true);
  if (item == 1)
    show_main_page(1);
  if (item == 2)
    show_main_page(2);
}

void on_personal_nav_chosen(int item) {
  // Clears both items of 列表框EX1. Only item 1 ("个人中心") switches the page, to page 3.
  listbox_set_item_selected(main_window, "列表框EX1", 1, false, false);
  listbox_set_item_selected(main_window, "列表框EX1", 2, false, false);
  update_control(main_window, "列表框EX1");
  if (item == 1)
    show_main_page(3);
}

void select_hero_tab() {
  select_category("英雄美化标签", 1);
}

void select_mount_tab() {
  select_category("坐骑美化标签", 2);
}

void select_other_tab() {
  select_category("其他标签", 3);
}

void back_to_hero_list() {
  // Page 1 of 皮肤选择 is the hero list, where the back button has no use.
  write_control_property(main_window, "皮肤选择", Property::current_page, 1);
  write_control_property(main_window, "返回上一层", Property::visible, 0);
}

void update_back_button() {
  // The button shows only when a hero's skins (皮肤选择 page 2) are shown under the hero category
  // (page 1).
  const bool hero_skins_shown =
      read_control_property(main_window, "皮肤选择", Property::current_page) == 2 &&
      read_control_property(main_window, "英魂美化选择夹", Property::current_page) == 1;
  write_control_property(main_window, "返回上一层", Property::visible, hero_skins_shown ? 1 : 0);
}

void scroll_pages() {
  // The pages move two units per bar unit, upward: bar position 30 gives top -60.
  const int top = -(read_control_property(main_window, "滚动条EX1", Property::bar_position) * 2);
  for (std::string_view page : scrolled_pages)
    write_control_property(main_window, page, Property::top, top);
}

void hide_loading_panel() {
  // Does nothing until the videos are loaded (videos_loaded == 1). After that it stops its own
  // timer, parks the panel at 1304,48 and shows the video list.
  if (videos_loaded != 1)
    return;
  write_control_property(main_window, "加载检测时钟", Property::timer_period, 0);
  write_control_property(main_window, "加载框1", Property::left, 1304);
  write_control_property(main_window, "加载框1", Property::top, 48);
  write_control_property(main_window, "最新视频列表框", Property::visible, 1);
}

void minimize_main_window() {
  // The empty control name addresses the window itself.
  write_control_property(main_window, "", Property::window_state, 2);
}

void quit_program() {
  runtime_exit(0);
}

void register_navigation_handlers() {
  register_handler("on_main_nav_chosen", [](const Event& e) { on_main_nav_chosen(e.a); });
  register_handler("on_personal_nav_chosen", [](const Event& e) { on_personal_nav_chosen(e.a); });
  register_handler("select_hero_tab", [](const Event&) { select_hero_tab(); });
  register_handler("select_mount_tab", [](const Event&) { select_mount_tab(); });
  register_handler("select_other_tab", [](const Event&) { select_other_tab(); });
  register_handler("back_to_hero_list", [](const Event&) { back_to_hero_list(); });
  register_handler("update_back_button", [](const Event&) { update_back_button(); });
  register_handler("scroll_pages", [](const Event&) { scroll_pages(); });
  // The wheel over either page moves the bar, and so both pages.
  scrollbar_drives(main_window, "滚动条EX1", {scrolled_pages.begin(), scrolled_pages.end()});
  register_handler("hide_loading_panel", [](const Event&) { hide_loading_panel(); });
  register_handler("minimize_main_window", [](const Event&) { minimize_main_window(); });
  register_handler("quit_program", [](const Event&) { quit_program(); });
}
