#include "app/online_count.h"

#include "app/globals.h"
#include "kit/kit.h"
#include "net/http_read_file.h"
#include "runtime/code_page.h"
#include "runtime/text_ops.h"
#include "runtime/threads.h"

#include <atomic>

namespace {

// Fetches still running, the start-up one included. Trivially destructible, so
// a worker still waiting when the process leaves never meets a destroyed value.
std::atomic<int> fetches_running{0};

void show_online_count_and_finish() {
  show_online_count();
  --fetches_running;
}

} // namespace

Text fetch_online_count() {
  const Text reply = to_text(http_read_file(base_url + "/brx/zxrs.php"));
  // Only the last byte is shown, whatever the reply holds.
  return text_right(utf8_to_gbk(reply), 1);
}

void show_online_count() {
  // The worker thread writes the label directly; the kit takes writes from any thread.
  write_control_property("MainWindow", "在线人数标签", Property::display_text,
                         gbk("当前使用人数:") + fetch_online_count());
}

void online_count_thread() {
  ++fetches_running;
  show_online_count_and_finish();
}

void refresh_online_count() {
  // A silent service would otherwise stack up one waiting fetch per tick.
  int idle = 0;
  if (!fetches_running.compare_exchange_strong(idle, 1)) {
    return;
  }
  thread_start(show_online_count_and_finish);
}

void register_online_count_handlers() {
  register_handler("refresh_online_count", [](const Event&) { refresh_online_count(); });
}
