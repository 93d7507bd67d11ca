#pragma once
// The pictures of one card list of MainWindow, fetched several at a time on
// threads of the list's own while the list's cards are built one after another,
// in order. The builder waits for them until one deadline for the whole list: a
// picture host that accepts requests and never answers holds the list for that
// long at most, whatever its length. What is not in by then keeps coming and is
// drawn on its card when it arrives, unless the list has been filled again.
#include "runtime/text.h"
#include "web/regex_matcher.h"

#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

// A catalogue list's pictures: a few connections a list, so that the four
// lists' picture connections (16) fit the process's pool of idle ones; the
// splash waits for the lists, so a stalled host costs it this much at most.
inline constexpr int list_picture_threads = 4;
inline constexpr std::chrono::milliseconds list_pictures_wait{25000};
// A hero's skins, which the UI thread waits for: all at once (up to 16), briefly.
inline constexpr int hero_picture_threads = 16;
inline constexpr std::chrono::milliseconds hero_pictures_wait{5000};

class PictureFetch {
public:
  // Starts fetching `addresses` (card i's picture at index i - 1) for `list` of
  // MainWindow on the list's threads, at most `threads` of them at a time. The
  // list's earlier filling ends here: its fetches stop and draw nothing more.
  // Call it once the list has been cleared and before its first card goes in.
  PictureFetch(std::string_view list, std::vector<Text> addresses, int threads,
               std::chrono::milliseconds within);
  // The fetches go on without the builder.
  ~PictureFetch() = default;
  PictureFetch(const PictureFetch&) = delete;
  PictureFetch& operator=(const PictureFetch&) = delete;

  // The bytes of card `i`'s picture (1-based), waited for until `within` has
  // passed at most; empty when the request failed or has not ended yet.
  Bytes take(int i);
  // Once take(i) gave picture `i` up, the picture element of card `card` shows
  // it when it still comes, written from the fetch thread.
  void draw_late(int i, int card);

  struct Fill;

private:
  std::shared_ptr<Fill> fill_;
};

// Waits until no picture fetch of the process runs any more, `limit` at most;
// false when some still run. A program that must not leave while a fetch runs
// (a test) waits here.
bool picture_fetches_ended_within(std::chrono::milliseconds limit);

// Group `group` of matches 1 to `count` (empty past the match count): the
// picture addresses of a list's cards.
std::vector<Text> picture_addresses(const RegexMatcher& matcher, int count, int group = 1);
