#pragma once
// The card templates of MainWindow's five card lists: which element of a card
// sits where and how it is drawn. Laid out once on the UI thread, after the
// window is loaded and before any card is inserted.

// The window every card list lives in.
inline constexpr const char* main_window = "MainWindow";

void lay_out_card_templates();

// The elements of a skin card that its handlers read and write.
namespace skin_row {
inline constexpr int picture_uid = 1; // the picture; its text is the item's file name
inline constexpr int skin_name = 3;
inline constexpr int hero_id = 4;
inline constexpr int pfid_element = 6;
inline constexpr int action_button = 7; // "下载", a percentage, or "替换"
inline constexpr int view_button = 9;
inline constexpr int preview_url = 10;
inline constexpr int restore_button = 11;
inline constexpr int uid_element = 12;
inline constexpr int target_subpath = 13;
} // namespace skin_row
