#include "app/globals.h"
#include "msgbox/message_box.h"

TaskParam* download_task = nullptr;
std::atomic<int> download_percent{0};
int download_category = 0;
int hero_download_row = 0;
int mount_download_row = 0;
int other_download_row = 0;
Text last_other_skin_name;
Text current_pfid;
Text current_file_name;
Text install_target;
Text game_folder;
Text current_download_url;
std::unique_ptr<Download> downloader;
std::atomic<int> download_total_size{0};
Text selected_hero_pfid;

Text base_url;
Text hero_catalogue_url;

std::atomic<int> videos_loaded{0};
Text version_text;
std::atomic<int> loaded_items{0};
std::atomic<int> other_skins_total{0};
std::atomic<int> heroes_total{0};
Text mount_category;
std::atomic<int> mount_skins_total{0};

namespace {

// The one task record; download_task points into it while the state exists.
std::unique_ptr<TaskParam> task_record;

} // namespace

void init_globals() {
  caption_colour = {0, 0, 0};
  message_colour = {0, 0, 0};

  auto task = std::make_unique<TaskParam>();
  task->flags = 1;
  task->url = "";
  task->local_path = "";
  task->ftp_user = "anonymous";
  task->ftp_password = "brindex@localhost";
  task->connection_count = 1;
  task->option_7 = 0;
  task->option_8 = 20000;
  task->option_9 = 20000;
  task->option_10 = 20000;
  task->stop_wait_ms = 1000;
  task->option_12 = 20480;
  task->option_13 = 1024;
  task->data_callback = nullptr;
  task->event_callback = nullptr;
  task->option_16 = "";
  task->option_17 = 1;
  task->file_type_list = ".exe|.rar|.zip|.gif|.jpg|.mp3|.rm";
  task->option_19.reset();
  task->option_20.reset();
  task_record = std::move(task);
  download_task = task_record.get();

  downloader = std::make_unique<Download>();
}

void free_globals() {
  // The state exists between init_globals and the first free_globals; a second
  // call finds nothing left to release.
  if (!download_task) {
    return;
  }
  // The text globals stay as they are: a detached worker may still be reading
  // one while the program ends, and the process goes right after this.

  // The record with its texts; the download manager keeps its own copy of a running task.
  download_task = nullptr;
  task_record.reset();

  // Stops a running download, waiting up to the task's stop_wait_ms. The global
  // keeps naming the object until it is gone: an event being delivered meanwhile
  // still asks it for the bytes done, and the destructor waits for that event.
  downloader.get_deleter()(downloader.get());
  downloader.release();
}
