#include "skins/picture_fetch.h"

#include "kit/image_group.h"
#include "kit/kit.h"
#include "runtime/threads.h"
#include "skins/card_templates.h"
#include "web/http_bytes.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

// A list's fetch threads and the filling they work for.
struct ListPictures {
  std::shared_ptr<PictureFetch::Fill> current;
  int threads = 0;
};

// Every list's fetch threads. Never destroyed: a fetch thread may still look at
// it while the process leaves.
struct Lists {
  std::mutex mutex;
  std::condition_variable all_ended;
  std::map<std::string, ListPictures, std::less<>> by_name;
  int threads = 0; // of every list
};

Lists& lists() {
  static Lists& lists = *new Lists;
  return lists;
}

} // namespace

// One filling of a list: its addresses and what became of each. Owned by the
// builder and by the list's fetch threads, so a thread the builder no longer
// waits for still writes into live memory.
struct PictureFetch::Fill {
  struct Picture {
    Bytes bytes;
    bool ended = false; // a request for it has ended (bytes may be empty)
    bool asked_again = false;
    int card = 0; // where it goes when it comes late; 0 before draw_late
  };

  Fill(std::string_view list, std::vector<Text> addresses, Clock::time_point deadline)
      : list(list), addresses(std::move(addresses)), deadline(deadline),
        pictures(this->addresses.size()) {}

  // The next picture to ask for: each in order, then once more each whose
  // request brought nothing (a host that was silent for a while has its
  // pictures asked again after the rest). None once the list was filled again.
  std::optional<size_t> next_request() {
    std::lock_guard lock(mutex);
    if (superseded) {
      return std::nullopt;
    }
    if (next < addresses.size()) {
      return next++;
    }
    if (!again.empty()) {
      const size_t i = again.front();
      again.pop_front();
      return i;
    }
    return std::nullopt;
  }

  // Keeps picture i for the builder, or draws it on its card when the builder
  // has given it up.
  void arrived(size_t i, Bytes bytes) {
    int card = 0;
    {
      std::lock_guard lock(mutex);
      if (superseded) {
        return;
      }
      Picture& picture = pictures[i];
      if (bytes.empty() && !picture.asked_again) {
        picture.asked_again = true;
        again.push_back(i);
      }
      picture.ended = true;
      if (picture.card == 0) {
        picture.bytes = std::move(bytes);
      } else {
        card = picture.card;
      }
    }
    ended.notify_all();
    if (card != 0 && !bytes.empty()) {
      draw(card, std::move(bytes));
    }
  }

  // Card `card` shows the picture, decoded here, off every lock; the list is
  // looked at again just before the card is written.
  void draw(int card, Bytes bytes) {
    ImageGroup group;
    imagegroup_construct(group);
    imagegroup_init(group);
    const int picture = imagegroup_get_image(group, imagegroup_add_image(group, std::move(bytes)));
    if (picture != -1) {
      std::lock_guard lock(lists().mutex);
      if (is_current()) {
        iconlist_set_element_value(main_window, list, card, 1, picture);
      }
    }
    imagegroup_destroy(group);
  }

  // Called with lists().mutex held.
  bool is_current() const {
    auto found = lists().by_name.find(list);
    return found != lists().by_name.end() && found->second.current.get() == this;
  }

  // The list is filled again: this filling's requests end and nothing of it is drawn.
  void supersede() {
    {
      std::lock_guard lock(mutex);
      superseded = true;
    }
    ended.notify_all();
  }

  const std::string list;
  const std::vector<Text> addresses; // not changed once the threads run
  const Clock::time_point deadline;
  // Read by a running request, which then ends within a second or so.
  std::atomic<bool> superseded{false};
  std::mutex mutex;
  std::condition_variable ended;
  std::vector<Picture> pictures;
  size_t next = 0;
  std::deque<size_t> again;
};

namespace {

// A thread of the list: fetches the pictures of the list's current filling
// until none is left to ask for.
void fetch_list_pictures(ListPictures& owner) {
  for (;;) {
    std::shared_ptr<PictureFetch::Fill> fill;
    {
      std::lock_guard lock(lists().mutex);
      fill = owner.current;
    }
    const std::optional<size_t> i = fill->next_request();
    if (!i) {
      std::lock_guard lock(lists().mutex);
      // A filling that came meanwhile may have counted on this thread.
      if (owner.current != fill) {
        continue;
      }
      --owner.threads;
      if (--lists().threads == 0) {
        lists().all_ended.notify_all();
      }
      return;
    }
    HttpBytesRequestOptions options;
    options.abandon = &fill->superseded;
    fill->arrived(*i, http_request_bytes(fill->addresses[*i], options));
  }
}

} // namespace

PictureFetch::PictureFetch(std::string_view list, std::vector<Text> addresses, int threads,
                           std::chrono::milliseconds within)
    : fill_(std::make_shared<Fill>(list, std::move(addresses), Clock::now() + within)) {
  const int wanted = int(std::min(fill_->addresses.size(), size_t(std::max(threads, 0))));
  std::lock_guard lock(lists().mutex);
  auto found = lists().by_name.find(list);
  if (found == lists().by_name.end()) {
    found = lists().by_name.emplace(std::string(list), ListPictures{}).first;
  }
  ListPictures& owner = found->second;
  if (owner.current) {
    owner.current->supersede();
  }
  owner.current = fill_;
  // Threads still busy with the earlier filling come over once their request ends.
  for (; owner.threads < wanted; ++owner.threads, ++lists().threads) {
    thread_start([&owner] { fetch_list_pictures(owner); });
  }
}

Bytes PictureFetch::take(int i) {
  Fill& fill = *fill_;
  std::unique_lock lock(fill.mutex);
  if (i < 1 || size_t(i) > fill.pictures.size()) {
    return {};
  }
  Fill::Picture& picture = fill.pictures[size_t(i) - 1];
  fill.ended.wait_until(lock, fill.deadline, [&] { return picture.ended || fill.superseded; });
  return std::move(picture.bytes);
}

void PictureFetch::draw_late(int i, int card) {
  Fill& fill = *fill_;
  Bytes bytes;
  {
    std::lock_guard lock(fill.mutex);
    if (i < 1 || size_t(i) > fill.pictures.size() || card < 1 || fill.superseded) {
      return;
    }
    Fill::Picture& picture = fill.pictures[size_t(i) - 1];
    picture.card = card;
    // Come between take() and now: drawn here.
    bytes = std::move(picture.bytes);
  }
  if (!bytes.empty()) {
    fill.draw(card, std::move(bytes));
  }
}

bool picture_fetches_ended_within(std::chrono::milliseconds limit) {
  std::unique_lock lock(lists().mutex);
  return lists().all_ended.wait_for(lock, limit, [] { return lists().threads == 0; });
}

std::vector<Text> picture_addresses(const RegexMatcher& matcher, int count, int group) {
  std::vector<Text> addresses;
  for (int i = 1; i <= count; ++i) {
    addresses.push_back(matcher.submatch_text(i, group));
  }
  return addresses;
}
