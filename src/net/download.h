#pragma once
// The download manager: a Download object runs one task at a time on its own
// thread and reports to the task's event callback (on that thread):
//   3  total size in bytes (value)
//   16 a block was received
//   18 the local file already exists; answering 1 gives the task up and leaves
//      the file alone
//   4  the task has ended, whatever the outcome; sent once. The object takes a
//      new task once it has been delivered, or from inside this callback
// The body is written to a temporary file beside the local path and renamed only
// when the transfer completed with a 2xx status and a body that is not empty, so
// a failed download leaves no file behind. The block that completes the body is
// reported only once the file is in place under its name (without an announced
// size, each block is reported when the next one comes, and the final size just
// before the last): a task whose file is not in place never reports all of it.
// A transfer fails when the server says nothing for 20 s, or when it brings less
// than 60 KiB in a minute (counted minute by minute from its start).
#include "runtime/text.h"

#include <cstdint>
#include <memory>
#include <optional>

struct TaskParam;
using DownloadEventCallback = int (*)(int kind, intptr_t connection, int value, intptr_t extra,
                                      TaskParam* task);
using DownloadDataCallback = int (*)(const unsigned char* data, int length, TaskParam* task);

// The task record, member for member in the manager's order.
struct TaskParam {
  int flags = 0; // 0x1000: download
  Text url;
  Text local_path; // Windows path text
  Text ftp_user;
  Text ftp_password;
  int connection_count = 0;
  int option_7 = 0;
  int option_8 = 0;
  int option_9 = 0;
  int option_10 = 0;
  int stop_wait_ms = 0; // how long destroying the object waits for a running task
  int option_12 = 0;
  int option_13 = 0;
  DownloadDataCallback data_callback = nullptr;
  DownloadEventCallback event_callback = nullptr;
  Text option_16;
  int option_17 = 0;
  Text file_type_list;
  std::optional<Text> option_19; // absent, not even ""
  std::optional<Text> option_20;
};

struct DownloadState;
// Holds at most one running task. Destroying it stops that task, waiting up to
// the task's stop_wait_ms (also for an event being delivered); from then on the
// task reports no more events. The event callback may destroy the object.
class Download {
public:
  Download();
  ~Download();
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;

private:
  friend bool download_add_task(Download&, const TaskParam&);
  friend int64_t download_get_done_length(const Download&);
  friend bool download_has_task(const Download&);
  // Shared with the task's thread, which may outlive the object when it does not
  // stop within stop_wait_ms.
  std::shared_ptr<DownloadState> state_;
};

// Copies what it needs from the record and starts the task; false while a task
// is attached.
bool download_add_task(Download& download, const TaskParam& task);
// True while a task is attached: from download_add_task until its kind 4 has
// been delivered.
bool download_has_task(const Download& download);
// Bytes received so far by the running (or last) task.
int64_t download_get_done_length(const Download& download);
