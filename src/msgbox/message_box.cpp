#include "msgbox/message_box.h"

#include "kit/embedded.h"
#include "kit/kit.h"

#include <string>

int button_mode = 0;
Text caption;
Text message;
std::vector<int> caption_colour{0, 0, 0};
std::vector<int> message_colour{0, 0, 0};
Text ok_text;
Text cancel_text;
int icon = 0;
int result = 0;

namespace {

constexpr std::string_view window_name = "MessageWindow";

// The answer of the box on screen. A handler running inside one box's loop may
// open another box, so each call keeps its own answer rather than trusting the
// shared `result` once its window is gone.
int* open_box_answer = nullptr;

int make_rgb_color(int red, int green, int blue) {
  return (red & 0xFF) | (green & 0xFF) << 8 | (blue & 0xFF) << 16;
}

// A colour array shorter than three elements is a caller error; the missing
// elements count as 0 instead of ending the program.
int colour_of(const std::vector<int>& rgb) {
  auto element = [&](std::size_t i) { return i < rgb.size() ? rgb[i] : 0; };
  return make_rgb_color(element(0), element(1), element(2));
}

Bytes icon_picture(int number) {
  const std::string path = "pictures/message_icon_" + std::to_string(number) + ".png";
  const EmbeddedFileEntry* file = embedded_file(path);
  if (file == nullptr)
    return {};
  return Bytes(file->data, file->data + file->size);
}

void answer_and_close(int answer) {
  result = answer;
  if (open_box_answer != nullptr)
    *open_box_answer = answer;
  destroy_window_or_control(window_name);
}

} // namespace

int show_message_box(std::optional<int> button_mode_, std::optional<int> icon_,
                     std::optional<Text> caption_, const Text& message_,
                     std::optional<std::vector<int>> caption_colour_,
                     std::optional<std::vector<int>> message_colour_, std::optional<Text> ok_text_,
                     std::optional<Text> cancel_text_) {
  // A second box asked for while one is open waits here, with events running,
  // until the user has answered the first; then it is shown. No message is lost.
  while (window_loaded(window_name))
    delay_with_events(10);

  button_mode = button_mode_.value_or(1);
  caption = caption_.value_or(gbk("QVE信息框提示："));
  message = message_;
  caption_colour = caption_colour_.value_or(std::vector<int>{0, 0, 0});
  message_colour = message_colour_.value_or(std::vector<int>{0, 0, 0});
  ok_text = ok_text_.value_or(gbk("确定"));
  cancel_text = cancel_text_.value_or(gbk("取消"));
  icon = icon_.value_or(2);

  // Closed by anything but OK (a system close included), the answer is 0.
  int answer = 0;
  int* outer_answer = open_box_answer;
  open_box_answer = &answer;
  load_window(window_name, {}, true);
  open_box_answer = outer_answer;
  return answer;
}

void setup_message_box() {
  if (icon >= 1 && icon <= 4)
    write_control_property(window_name, "Icon", Property::picture_data, icon_picture(icon));
  if (button_mode == 1 || button_mode == 2)
    write_control_property(window_name, "按钮_取消", Property::visible, button_mode == 2 ? 1 : 0);
  write_control_property(window_name, "文本_标题", Property::display_text, caption);
  write_control_property(window_name, "文本_标题", Property::text_colour,
                         colour_of(caption_colour));
  write_control_property(window_name, "文本_内容", Property::display_text, message);
  write_control_property(window_name, "文本_内容", Property::text_colour,
                         colour_of(message_colour));
  write_control_property(window_name, "按钮_确定", Property::display_text, ok_text);
  write_control_property(window_name, "按钮_取消", Property::display_text, cancel_text);
}

void message_box_ok() {
  answer_and_close(1);
}

void message_box_cancel() {
  answer_and_close(0);
}

void message_box_close() {
  answer_and_close(0);
}

void cancel_button_hover() {
  write_control_property(window_name, "按钮_取消", Property::text_colour,
                         make_rgb_color(64, 158, 255));
}

void cancel_button_leave() {
  write_control_property(window_name, "按钮_取消", Property::text_colour,
                         make_rgb_color(96, 96, 96));
}

void register_message_box_handlers() {
  register_handler("setup_message_box", [](const Event&) { setup_message_box(); });
  register_handler("message_box_ok", [](const Event&) { message_box_ok(); });
  register_handler("message_box_cancel", [](const Event&) { message_box_cancel(); });
  register_handler("message_box_close", [](const Event&) { message_box_close(); });
  register_handler("cancel_button_hover", [](const Event&) { cancel_button_hover(); });
  register_handler("cancel_button_leave", [](const Event&) { cancel_button_leave(); });
}
