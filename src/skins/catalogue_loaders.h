#pragma once
// The catalogue loaders: each fetches one catalogue from the web service, picks
// its records out with a regular expression, and writes one card per record
// (with its picture, and for skins its use count and store state) into its list
// of MainWindow, from its own worker thread. Every card adds one to
// loaded_items; each loader publishes its catalogue's total for the splash.
#include "kit/image_group.h"
#include "runtime/text.h"
#include "skins/picture_fetch.h"
#include "web/regex_matcher.h"

#include <string_view>

// The two expressions through which all catalogue text is read.
extern const Text hero_pattern;
extern const Text skin_pattern;

void load_other_skins();
void load_heroes();
void load_mount_skins();

// Thread entries: each runs its loader once.
void other_skins_thread();
void heroes_thread();
void mount_skins_thread();

// What sets the three skin lists apart: where a card's use count and store
// folder are, and what else it carries.
struct SkinListKind {
  std::string_view list;         // the card list of MainWindow
  std::string_view count_folder; // service folder of the use count: "qtid", "zqid", "xzid"
  std::string_view store_folder; // local store folder tested, ending in "/"
  bool with_target_subpath;      // other items keep their target path in element 13
  bool counts_as_loaded;         // the start-up loaders count their cards in loaded_items
};

// Card `i` of a skin list from match `i` of `matcher` (run with skin_pattern);
// its picture, taken from `fetched`, goes to position `i` of `pictures`, or onto
// the card when it comes late. The card is refreshed once its last element is
// written.
void build_skin_card(const SkinListKind& kind, const RegexMatcher& matcher, PictureFetch& fetched,
                     ImageGroup& pictures, int i);
