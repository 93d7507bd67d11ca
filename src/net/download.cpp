#include "net/download.h"

#include "net/curl_easy.h"
#include "runtime/paths.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr int kind_total_size = 3;
constexpr int kind_ended = 4;
constexpr int kind_block = 16;
constexpr int kind_file_exists = 18;

// How often a transfer looks at the stop request while it waits for the network.
constexpr int poll_ms = 50;

// A transfer that goes on but brings less than this in each minute ends as a
// failure: below 1 KiB/s a bundle would take days, and the stall limit alone
// never ends a server that sends a byte now and then.
constexpr auto slow_window = std::chrono::seconds(60);
constexpr int64_t slow_window_min_bytes = 60 * 1024;

struct MultiCleanup {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// The easy handle sits in the multi handle only while this lives.
class MultiMembership {
public:
  MultiMembership(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
    added_ = curl_multi_add_handle(multi_, easy_) == CURLM_OK;
  }
  ~MultiMembership() {
    if (added_) {
      curl_multi_remove_handle(multi_, easy_);
    }
  }
  MultiMembership(const MultiMembership&) = delete;
  MultiMembership& operator=(const MultiMembership&) = delete;
  explicit operator bool() const { return added_; }

private:
  CURLM* multi_;
  CURL* easy_;
  bool added_ = false;
};

int clamp_to_int(curl_off_t value) {
  return value < 0 ? 0 : value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

} // namespace

struct DownloadState {
  std::mutex mutex;
  std::condition_variable ended;
  bool attached = false;   // a task was added and its kind 4 has not been delivered
  uint64_t generation = 0; // counts the tasks added, so an ending task knows it was the last
  std::thread::id ending;  // the thread delivering kind 4: it may add the next task
  int running = 0;         // task threads that have not finished
  int stop_wait_ms = 0;    // of the task added last
  std::thread worker;      // the thread of the task added last

  std::atomic<bool> stop{false};
  std::atomic<int64_t> done{0};

  // Once set (under `mutex`), no event goes out.
  bool closing = false;
  // Held while an event is delivered, so that a task added from the kind-4
  // callback reports only after that callback returns. The destructor never
  // takes it, so the callback may destroy the object.
  std::mutex delivery;
};

namespace {

// The state of the task whose thread this is, so that the object can tell when
// it is destroyed from inside its own callback.
thread_local const DownloadState* own_task_state = nullptr;

// What the task's thread works with: its own copy of the record.
struct Task {
  Task(std::shared_ptr<DownloadState> s, TaskParam p) : state(std::move(s)), param(std::move(p)) {}

  std::shared_ptr<DownloadState> state;
  TaskParam param;
  CURL* curl = nullptr;
  int fd = -1;
  bool saw_success_status = false;
  bool write_failed = false;
  int64_t written = 0;    // bytes of the body written to the file
  int64_t announced = -1; // the size the 2xx answer announced, or -1
  // The event of the block that may be the last waits until the file is in
  // place under its name, so that a percentage reaches 100 only then. Without an
  // announced size that is every block, and the final size goes out before it.
  int64_t held_block = -1;

  int event(int kind, int value) {
    std::lock_guard delivering(state->delivery);
    {
      std::lock_guard lock(state->mutex);
      if (state->closing || param.event_callback == nullptr) {
        return 0;
      }
    }
    return param.event_callback(kind, 0, value, 0, &param);
  }
};

long response_code(CURL* curl) {
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

// At the end of each response's headers: a 2xx answer announces its size. The
// replies of redirects on the way are not the file.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* task = static_cast<Task*>(user);
  const size_t length = size * count;
  const bool end_of_headers = (length == 2 && data[0] == '\r') || (length == 1 && data[0] == '\n');
  long code = response_code(task->curl);
  if (end_of_headers && code >= 200 && code < 300) {
    task->saw_success_status = true;
    curl_off_t total = -1;
    curl_easy_getinfo(task->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    task->announced = total;
    task->event(kind_total_size, clamp_to_int(total));
  }
  return length;
}

void release_held_block(Task& task) {
  if (task.held_block >= 0) {
    task.state->done += task.held_block;
    task.event(kind_block, static_cast<int>(task.held_block));
    task.held_block = -1;
  }
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* task = static_cast<Task*>(user);
  const size_t length = size * count;
  // An error page is not the file: give the transfer up at its first block.
  if (!task->saw_success_status || task->state->stop) {
    return 0;
  }
  if (!write_all(task->fd, reinterpret_cast<const unsigned char*>(data), length)) {
    task->write_failed = true;
    return 0;
  }
  task->written += static_cast<int64_t>(length);
  release_held_block(*task);
  if (task->announced < 0 || task->written >= task->announced) {
    task->held_block = static_cast<int64_t>(length);
  } else {
    task->state->done += static_cast<int64_t>(length);
    task->event(kind_block, static_cast<int>(length));
  }
  return length;
}

// True when the whole body arrived with a 2xx status. An empty body is no file.
bool transfer(Task& task) {
  CurlEasy easy;
  std::unique_ptr<CURLM, MultiCleanup> multi(curl_multi_init());
  if (!easy || !multi) {
    return false;
  }
  CURL* h = easy.get();
  task.curl = h;
  curl_easy_setopt(h, CURLOPT_URL, task.param.url.c_str());
  curl_follow_web_only(h);
  curl_give_up_when_silent(h);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &task);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &task);
  MultiMembership member(multi.get(), h);
  if (!member) {
    return false;
  }
  int still_running = 1;
  auto window_start = std::chrono::steady_clock::now();
  int64_t written_before_window = 0;
  while (still_running > 0 && !task.state->stop) {
    if (curl_multi_perform(multi.get(), &still_running) != CURLM_OK) {
      return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (still_running > 0 && now - window_start >= slow_window) {
      if (task.written - written_before_window < slow_window_min_bytes) {
        return false;
      }
      window_start = now;
      written_before_window = task.written;
    }
    if (still_running > 0 &&
        curl_multi_poll(multi.get(), nullptr, 0, poll_ms, nullptr) != CURLM_OK) {
      return false;
    }
  }
  if (task.state->stop) {
    return false;
  }
  CURLcode result = CURLE_FAILED_INIT;
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == h) {
      result = message->data.result;
    }
  }
  long code = response_code(h);
  return result == CURLE_OK && !task.write_failed && code >= 200 && code < 300 && task.written > 0;
}

// The held block is reported once the file is in place; otherwise it only counts
// as received, and the percentage stays below 100.
void report_last_block(Task& task, bool in_place) {
  if (task.held_block < 0) {
    return;
  }
  if (!in_place) {
    task.state->done += task.held_block;
    return;
  }
  if (task.announced < 0) {
    task.event(kind_total_size, clamp_to_int(task.state->done + task.held_block));
  }
  release_held_block(task);
}

// The body goes to a temporary file beside the target, which takes the
// target's name only when everything arrived.
void run_task(Task& task) {
  const fs::path target = native_path(task.param.local_path);
  if (target.empty() || !target.has_filename()) {
    return;
  }
  std::error_code error;
  if (fs::exists(target, error) && task.event(kind_file_exists, 0) == 1) {
    return;
  }
  const bool in_place = replace_file(target, [&](int fd) {
    task.fd = fd;
    return transfer(task);
  });
  report_last_block(task, in_place);
}

void task_thread(std::shared_ptr<DownloadState> state, TaskParam param, uint64_t generation) {
  own_task_state = state.get();
  Task task(state, std::move(param));
  run_task(task);
  {
    std::lock_guard lock(state->mutex);
    state->ending = std::this_thread::get_id();
  }
  task.event(kind_ended, 0);
  std::lock_guard lock(state->mutex);
  state->ending = {};
  // A task added from the callback is attached now and stays so.
  if (state->generation == generation) {
    state->attached = false;
  }
  --state->running;
  state->ended.notify_all();
}

} // namespace

Download::Download() : state_(std::make_shared<DownloadState>()) {}

Download::~Download() {
  DownloadState& s = *state_;
  s.stop = true;
  std::unique_lock lock(s.mutex);
  // No event starts from now on; one being delivered ends with its task, which
  // is waited for below.
  s.closing = true;
  if (!s.worker.joinable()) {
    return;
  }
  // Destroyed from a task's callback: that thread does not wait for itself.
  const int own = own_task_state == &s ? 1 : 0;
  // The wait of the task that was added last.
  const auto wait = std::chrono::milliseconds(std::max(0, s.stop_wait_ms));
  s.ended.wait_for(lock, wait, [&] { return s.running <= own; });
  std::thread worker = std::move(s.worker);
  const bool finished = s.running <= own;
  lock.unlock();
  if (finished && worker.get_id() != std::this_thread::get_id()) {
    worker.join();
  } else {
    // Still in the network (or this is its own thread): it ends on its own and
    // keeps the state alive until then.
    worker.detach();
  }
}

bool download_add_task(Download& download, const TaskParam& task) {
  std::shared_ptr<DownloadState> state = download.state_;
  std::unique_lock lock(state->mutex);
  // The task delivering its kind 4 counts as ended for its own callback.
  if (state->attached && state->ending != std::this_thread::get_id()) {
    return false;
  }
  std::thread previous = std::move(state->worker);
  state->attached = true;
  ++state->generation;
  ++state->running;
  state->stop_wait_ms = task.stop_wait_ms;
  state->done = 0;
  state->worker = std::thread(task_thread, state, task, state->generation);
  lock.unlock();
  // The previous task has sent its last event; its thread is all but gone.
  if (previous.joinable()) {
    if (previous.get_id() == std::this_thread::get_id()) {
      previous.detach();
    } else {
      previous.join();
    }
  }
  return true;
}

int64_t download_get_done_length(const Download& download) {
  return download.state_->done;
}

bool download_has_task(const Download& download) {
  std::lock_guard lock(download.state_->mutex);
  return download.state_->attached;
}
