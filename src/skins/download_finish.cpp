#include "skins/download_finish.h"

#include "kit/kit.h"
#include "msgbox/message_box.h"
#include "runtime/paths.h"
#include "runtime/text_ops.h"
#include "runtime/zip_extract.h"
#include "skins/card_templates.h"
#include "skins/download_state.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>

bool download_running = false;

namespace {

constexpr std::string_view progress_bar = "进度条EX1";
constexpr std::string_view relay_label = "标签_系统更新";
constexpr std::string_view zip_unit = "ZIP压缩1";

constexpr int kind_total_size = 3;
constexpr int kind_ended = 4;
constexpr int kind_block = 16;
constexpr int kind_file_exists = 18;

constexpr int code_ended = 1;
constexpr int code_progress = 2;

using skin_row::action_button;
using skin_row::skin_name;

// Set when the finishing step starts, cleared by the next download's start: the
// extraction reports into the step, and those reports must not run it again.
bool finishing_started = false;

// Set on the manager's thread when it is told to leave an existing file alone:
// that task ends below 100 % without having failed.
std::atomic<bool> existing_file_kept{false};

// A progress event only says "show the latest percentage", so one waiting in the
// queue is enough: set when one is posted, cleared when the UI thread takes it.
// Otherwise the events of a large file queue up while the UI thread is busy, and
// each one at 100 % waits with events inside the last one's wait.
std::atomic<bool> progress_posted{false};

// Set when the card has been shown the whole file; later progress events of the
// same download have nothing left to show.
bool completion_shown = false;

struct DownloadCard {
  std::string_view list;
  int row;
};

// The card whose download runs, by its category.
std::optional<DownloadCard> download_card() {
  switch (download_category) {
  case 1:
    return DownloadCard{"皮肤列表框", hero_download_row};
  case 2:
    return DownloadCard{"坐骑皮肤列表框", mount_download_row};
  case 3:
    return DownloadCard{"其他皮肤列表框", other_download_row};
  default:
    return std::nullopt;
  }
}

// Division first, in doubles, then truncated: 29 of 100 gives 28. A total of 0
// gives 0; more bytes than announced give more than 100.
int percentage(int done, int total) {
  const double share = static_cast<double>(done) / static_cast<double>(total);
  const double percent = share * 100.0;
  if (!std::isfinite(percent)) {
    return 0;
  }
  return static_cast<int>(static_cast<uint32_t>(static_cast<int64_t>(percent)));
}

// The name on the card whose download runs.
Text download_card_name() {
  const auto card = download_card();
  return card ? iconlist_get_element_text(main_window, card->list, card->row, skin_name) : Text();
}

// An other item whose card name holds "整合包" is a ZIP archive to unpack.
bool download_is_bundle() {
  return download_category == 3 && find_text_position(download_card_name(), gbk("整合包")) != -1;
}

void tell(int icon_number, const Text& text) {
  show_message_box(1, icon_number, gbk("Brindex提示:"), text);
}

// A download that failed: the card offers it again, the bar is free, the store
// folder its start made goes if nothing is in it, and the user hears `what`
// failed.
void undo_failed_download(const char* what) {
  write_control_property(main_window, progress_bar, Property::bar_position, 0);
  const auto card = download_card();
  if (card) {
    iconlist_set_element_text(main_window, card->list, card->row, action_button, gbk("下载"));
  }
  if (!download_made_folder.empty()) {
    remove_directory(download_made_folder);
  }
  tell(4, gbk("皮肤:") + download_card_name() + gbk(what));
}

void show_progress() {
  if (completion_shown) {
    return;
  }
  const int percent = download_percent;
  write_control_property(main_window, progress_bar, Property::bar_position, percent);
  const auto card = download_card();
  if (card) {
    iconlist_set_element_text(main_window, card->list, card->row, action_button,
                              to_text(percent) + "%");
  }
  if (read_control_property(main_window, progress_bar, Property::bar_position) == 100) {
    if (card) {
      iconlist_set_element_text(main_window, card->list, card->row, action_button, gbk("替换"));
    }
    write_control_property(main_window, progress_bar, Property::bar_position, 0);
    completion_shown = true;
    delay_with_events(500);
  }
}

} // namespace

void start_skin_download(const Text& category, const Text& file_name) {
  if (download_task == nullptr || !downloader) {
    download_running = false;
    return;
  }
  download_task->flags = 0x1000;
  download_task->connection_count = 1;
  download_task->url = current_download_url;
  if (category == "1") {
    download_task->local_path = "C:\\brindex/pfxid/" + current_pfid + "/" + file_name;
  } else if (category == "2") {
    download_task->local_path = "C:\\brindex/\\zqpfid/" + current_pfid + "/" + file_name;
  } else if (category == "3") {
    download_task->local_path = "C:\\brindex/\\qtid/" + current_pfid + "/" + file_name;
  }
  download_task->event_callback = download_callback_thunk;
  // A new download: the last one's percentage must not pass for this one's, and
  // its finishing step may run again.
  download_percent = 0;
  existing_file_kept = false;
  finishing_started = false;
  completion_shown = false;
  // The last download's events have all been taken by now (its end came after
  // them), unless no window took them: that must not keep this one's back.
  progress_posted = false;
  // No end will be reported for a task that was not taken.
  if (!download_add_task(*downloader, *download_task)) {
    download_running = false;
  }
}

int download_callback_thunk(int kind, intptr_t connection, int value, intptr_t extra,
                            TaskParam* task) {
  return on_download_progress(kind, connection, value, extra, task);
}

int on_download_progress(int kind, intptr_t, int value, intptr_t, TaskParam*) {
  switch (kind) {
  case kind_total_size:
    download_total_size = value;
    return 0;
  case kind_block: {
    const int64_t done = downloader ? download_get_done_length(*downloader) : 0;
    download_percent =
        percentage(static_cast<int>(std::min<int64_t>(done, INT_MAX)), download_total_size);
    if (!progress_posted.exchange(true)) {
      label_raise_feedback_event(main_window, relay_label, code_progress, 0);
    }
    return 0;
  }
  case kind_file_exists:
    existing_file_kept = true;
    return 1;
  case kind_ended:
    label_raise_feedback_event(main_window, relay_label, code_ended, 0);
    return 0;
  default:
    return 0;
  }
}

void on_download_event(int code, int) {
  if (code == code_progress) {
    // Cleared before the percentage is read: a block that comes after the read
    // posts an event of its own.
    progress_posted = false;
    show_progress();
  } else if (code == code_ended) {
    const int percent = download_percent;
    after_download_finished(percent);
    if (percent < 100 && !existing_file_kept) {
      undo_failed_download("下载失败,请稍后重试");
    }
    download_made_folder.clear();
    download_running = false;
  }
}

void after_download_finished(int percent) {
  if (percent < 100 || finishing_started) {
    return;
  }
  finishing_started = true;
  delay_with_events(500);
  if (download_is_bundle()) {
    const Text folder = "C:\\brindex/qtid/" + current_pfid + "/";
    const bool unpacked =
        zip_extract_to_folder(folder + current_file_name, folder, [](int extracted) {
          raise_extract_progress(main_window, zip_unit, extracted);
        });
    // The extraction has taken back what it wrote; a broken archive must not
    // stay either, or the card would offer to install it.
    if (!unpacked) {
      delete_file(folder + current_file_name);
      undo_failed_download("解压失败,请稍后重试");
      return;
    }
  }
  tell(1, gbk("ID：") + current_pfid + gbk("下载完成您可以使用了"));
}

bool skin_download_busy() {
  return download_running || (downloader && download_has_task(*downloader));
}

int find_text_position(const Text& text, const Text& sought, int start, bool ignore_case) {
  if (start == 0) {
    start = 1;
  }
  if (text.empty() || sought.empty()) {
    return -1;
  }
  if (ignore_case) {
    return find_text_from(text_to_lower(text), text_to_lower(sought), start);
  }
  return find_text_from(text, sought, start);
}

int find_text_from(const Text& text, const Text& sought, int start) {
  if (text.empty()) {
    return -1;
  }
  // Texts end at their first zero byte, as the C search reads them.
  const char* base = text.c_str();
  const size_t length = std::strlen(base);
  if (start < 1 || static_cast<size_t>(start) > length + 1) {
    return -1;
  }
  const char* hit = std::strstr(base + start - 1, sought.c_str());
  return hit == nullptr ? -1 : static_cast<int>(hit - base) + 1;
}
