#pragma once
// What the buttons of a skin card do: "查看" opens the preview page, "下载"
// fetches the item into the local store, "替换" installs the stored item into
// the game folder and checks the copy, "还原" takes it out again. One handler
// per skin list, for its item_element_clicked event (item and element 1-based).

void on_hero_skin_item_clicked(int item, int element);
void on_mount_skin_item_clicked(int item, int element);
void on_other_skin_item_clicked(int item, int element);
