#pragma once
// The card templates of MainWindow's five card lists: which element of a card
// sits where and how it is drawn. Laid out once on the UI thread, after the
// window is loaded and before any card is inserted.

// The window every card list lives in.
inline constexpr const char* main_window = "MainWindow";

void lay_out_card_templates();
