#include "skins/picture_fetch.h"

#include "runtime/threads.h"
#include "web/http_bytes.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>

// Owned together by the list and its fetch threads, so that a thread the list
// no longer waits for still writes into live memory.
struct PictureFetch::State {
  using Clock = std::chrono::steady_clock;

  State(std::vector<Text> addresses, Clock::time_point deadline)
      : addresses(std::move(addresses)), deadline(deadline), pictures(this->addresses.size()),
        done(this->addresses.size(), false) {}

  // Fetches the next picture nobody has taken, until none is left, the list
  // gave up or the deadline passed.
  void fetch_pictures() {
    for (;;) {
      size_t i = 0;
      {
        std::lock_guard lock(mutex);
        if (given_up || next == addresses.size() || Clock::now() >= deadline) {
          return;
        }
        i = next++;
      }
      // A request still waiting at the deadline ends there too.
      HttpBytesRequestOptions options;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      options.time_limit_ms = static_cast<int>(std::max<long long>(left.count(), 1));
      Bytes bytes = http_request_bytes(addresses[i], options);
      {
        std::lock_guard lock(mutex);
        if (!given_up) {
          pictures[i] = std::move(bytes);
        }
        done[i] = true;
      }
      arrived.notify_all();
    }
  }

  const std::vector<Text> addresses; // not changed once the threads run
  const Clock::time_point deadline;
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<Bytes> pictures;
  std::vector<bool> done;
  size_t next = 0;
  bool given_up = false;
};

PictureFetch::PictureFetch(std::vector<Text> addresses, int threads,
                           std::chrono::milliseconds within)
    : state_(std::make_shared<State>(std::move(addresses), State::Clock::now() + within)) {
  const size_t count = std::min(state_->addresses.size(), size_t(std::max(threads, 0)));
  for (size_t t = 0; t < count; ++t) {
    thread_start([state = state_] { state->fetch_pictures(); });
  }
}

PictureFetch::~PictureFetch() {
  std::lock_guard lock(state_->mutex);
  state_->given_up = true;
  state_->pictures.clear();
}

Bytes PictureFetch::take(int i) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (i < 1 || size_t(i) > s.done.size()) {
    return {};
  }
  const size_t at = size_t(i) - 1;
  s.arrived.wait_until(lock, s.deadline, [&] { return bool(s.done[at]); });
  return s.done[at] ? std::move(s.pictures[at]) : Bytes{};
}

std::vector<Text> picture_addresses(const RegexMatcher& matcher, int count, int group) {
  std::vector<Text> addresses;
  for (int i = 1; i <= count; ++i) {
    addresses.push_back(matcher.submatch_text(i, group));
  }
  return addresses;
}
