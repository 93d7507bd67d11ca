#include "kit/picture_pool.h"

#include "kit/kit_internal.h"
#include "kit/picture.h"
#include "kit/window.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>

namespace {

// A place on a window that shows a picture once it is made.
struct Place {
  std::string window;
  unsigned serial = 0;
  Rect area;
  bool operator==(const Place&) const = default;
};

struct Job {
  std::shared_ptr<const Picture> picture;
  int width = 0;
  int height = 0;
  int frame = 0;
  std::vector<Place> places;
};

using JobKey = std::tuple<const Picture*, int, int, int>;

class PicturePool {
public:
  void add(const PendingPicture& wanted, const std::string& window, unsigned serial) {
    Place place{window, serial, wanted.area};
    {
      std::lock_guard lock(mutex_);
      start_workers();
      JobKey key{wanted.picture.get(), wanted.width, wanted.height, wanted.frame};
      auto [found, added] = jobs_.try_emplace(key);
      if (added) {
        found->second = std::make_shared<Job>(
            Job{wanted.picture, wanted.width, wanted.height, wanted.frame, {}});
        queue_.push_back(found->second);
        ++unfinished_;
      }
      std::vector<Place>& places = found->second->places;
      if (std::find(places.begin(), places.end(), place) == places.end())
        places.push_back(std::move(place));
    }
    work_ready_.notify_one();
  }

  bool wait() {
    std::unique_lock lock(mutex_);
    all_done_.wait(lock, [this] { return unfinished_ == 0; });
    return std::exchange(made_since_wait_, false);
  }

private:
  void start_workers() {
    if (std::exchange(workers_started_, true))
      return;
    // A few, so that a screenful of cards is ready at once, leaving the UI
    // thread and the loaders a core.
    int cores = static_cast<int>(std::thread::hardware_concurrency());
    int count = std::clamp(cores - 1, 2, 4);
    for (int i = 0; i < count; ++i)
      std::thread([this] { work(); }).detach();
  }

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (queue_.empty()) {
        // An idle worker keeps no buffers.
        lock.unlock();
        release_decoding_buffers();
        lock.lock();
      }
      work_ready_.wait(lock, [this] { return !queue_.empty(); });
      std::shared_ptr<Job> job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job->picture->scaled(job->width, job->height, job->frame);
      lock.lock();
      // Places added from here on find the picture made.
      jobs_.erase(JobKey{job->picture.get(), job->width, job->height, job->frame});
      std::vector<Place> places = std::move(job->places);
      lock.unlock();
      {
        KitLock kit;
        for (const Place& place : places) {
          Window* window = find_window(place.window);
          if (window != nullptr && window->serial == place.serial)
            window->damage(place.area);
        }
      }
      lock.lock();
      made_since_wait_ = true;
      if (--unfinished_ == 0)
        all_done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable all_done_;
  std::deque<std::shared_ptr<Job>> queue_;
  std::map<JobKey, std::shared_ptr<Job>> jobs_; // queued or being made
  size_t unfinished_ = 0;
  bool made_since_wait_ = false;
  bool workers_started_ = false;
};

// Never destroyed, its workers never stopped: they may be making a picture or
// waiting for the kit's lock when the process ends, and a static destructor
// that joined them could wait for ever (an exit() while the lock is held).
PicturePool& pool() {
  static PicturePool& instance = *new PicturePool;
  return instance;
}

} // namespace

void make_pictures_in_background(const std::string& window, unsigned serial,
                                 const std::vector<PendingPicture>& pending) {
  for (const PendingPicture& wanted : pending)
    pool().add(wanted, window, serial);
}

bool wait_for_pictures() {
  return pool().wait();
}
