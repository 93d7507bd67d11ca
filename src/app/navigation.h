#pragma once
// MainWindow's navigation: the two navigation lists, the skin category labels
// with their underline, the back button of the hero pages, the page scroll bar,
// the loading panel and the minimise and close buttons.

// Fills 列表框EX1 ("首页", "英魂美化") and 列表框EX2 ("个人中心"); item 1 of
// 列表框EX1 selected. Called once by start-up.
void fill_navigation_lists();

void on_main_nav_chosen(int item);
void on_personal_nav_chosen(int item);
void select_hero_tab();
void select_mount_tab();
void select_other_tab();
void back_to_hero_list();
void update_back_button();
void scroll_pages();
void hide_loading_panel();
void minimize_main_window();
[[noreturn]] void quit_program();

void register_navigation_handlers();
