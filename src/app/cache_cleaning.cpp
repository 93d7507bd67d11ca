#include "app/cache_cleaning.h"

#include "kit/kit.h"
#include "msgbox/message_box.h"
#include "runtime/paths.h"
#include "runtime/program.h"
#include "runtime/text_ops.h"

#include <cstdint>

namespace {

const Text local_store = "C:\\brindex";

} // namespace

void show_cache_size() {
  // One MB is a million bytes here; -1 (unreadable) truncates to 0 as well.
  const auto megabytes =
      static_cast<int64_t>(static_cast<double>(folder_size(local_store)) / 1000000);
  write_control_property("MainWindow", "按钮EX2", Property::display_text,
                         gbk("清理缓存(") + to_text(megabytes) + "MB)");
}

void clean_cache_and_restart() {
  const int answer =
      show_message_box(2, 1, gbk("Brindex提示:"), gbk("清理缓存会自动重启程序是否清理"), {}, {},
                       gbk("清理"), gbk("取消"));
  if (answer != 1)
    return;
  delete_directory_tree(local_store);
  show_message_box(1, 1, gbk("Brindex提示:"), gbk("清理完成"));
  // The new instance comes up after the store is gone; this one leaves at once,
  // so the two never share the store.
  run_program(get_program_directory() + "/" + get_program_file_name(), false);
  runtime_exit(0);
}

void register_cache_cleaning_handlers() {
  register_handler("clean_cache_and_restart", [](const Event&) { clean_cache_and_restart(); });
}
