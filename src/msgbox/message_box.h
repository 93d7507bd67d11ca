#pragma once
// The message box: the one way the program tells the user a result or asks a
// yes/no question. show_message_box fills the request below and shows
// MessageWindow modally; MessageWindow fills itself from the request.
#include "runtime/text.h"

#include <optional>
#include <vector>

// The program-wide request (MessageBoxRequest), UI thread only.
extern int button_mode;                 // 1 OK only, 2 OK and Cancel
extern Text caption;                    // title line
extern Text message;                    // content text
extern std::vector<int> caption_colour; // [r, g, b] of the title
extern std::vector<int> message_colour; // [r, g, b] of the content
extern Text ok_text;
extern Text cancel_text;
extern int icon;   // 1 check, 2 information, 3 warning, 4 error
extern int result; // 1 OK, 0 Cancel or the close button

// Shows MessageWindow modally and returns 1 for OK, 0 for Cancel or the close
// button, once the window is closed. An omitted parameter ({} or left out)
// takes its default: mode 1, icon 2, caption "QVE信息框提示：", black texts,
// "确定" and "取消". A call made while a box is open waits, with events
// running, until that box is answered, then shows its own. Call on the UI
// thread only.
int show_message_box(std::optional<int> button_mode, std::optional<int> icon,
                     std::optional<Text> caption, const Text& message,
                     std::optional<std::vector<int>> caption_colour = {},
                     std::optional<std::vector<int>> message_colour = {},
                     std::optional<Text> ok_text = {}, std::optional<Text> cancel_text = {});

// MessageWindow's handlers, by the names its description uses.
void setup_message_box();
void message_box_ok();
void message_box_cancel();
void message_box_close();
void cancel_button_hover();
void cancel_button_leave();

void register_message_box_handlers();
