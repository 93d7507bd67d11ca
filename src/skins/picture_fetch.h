#pragma once
// The pictures of one card list, fetched several at a time on threads of their
// own while the list's cards are still built one after another, in order. The
// whole list shares one deadline: a picture host that accepts requests and never
// answers holds the list for that long at most, whatever its length, and the
// pictures not in by then leave their cards without a picture.
#include "runtime/text.h"
#include "web/regex_matcher.h"

#include <chrono>
#include <memory>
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
  // Starts fetching `addresses` (card i's picture at index i - 1) on up to
  // `threads` threads; no request starts once `within` has passed.
  PictureFetch(std::vector<Text> addresses, int threads, std::chrono::milliseconds within);
  // Gives up the pictures not taken. A thread still waiting on a host ends at
  // the deadline and touches nothing of the caller's.
  ~PictureFetch();
  PictureFetch(const PictureFetch&) = delete;
  PictureFetch& operator=(const PictureFetch&) = delete;

  // The bytes of card `i`'s picture (1-based), waited for until the deadline at
  // most; empty when the request failed or missed the deadline.
  Bytes take(int i);

  struct State;

private:
  std::shared_ptr<State> state_;
};

// Group `group` of matches 1 to `count` (empty past the match count): the
// picture addresses of a list's cards.
std::vector<Text> picture_addresses(const RegexMatcher& matcher, int count, int group = 1);
