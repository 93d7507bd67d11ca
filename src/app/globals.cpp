#include "app/globals.h"

Text version_text;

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
