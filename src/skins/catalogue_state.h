#pragma once
// The shared values the catalogue loaders and a hero's skins read and write:
// the service addresses start-up sets, the loading counter and the catalogue
// totals the splash compares, and the names a loader or a hero click keeps.
// Values two threads touch are atomic; the texts have one writer each.
#include "runtime/text.h"

#include <atomic>

// Written by start-up before any loader starts, never changed afterwards.
extern Text base_url;           // "http://" + service host + "/"
extern Text hero_catalogue_url; // base_url + "/brx/yxmh/1.js"

// Loading progress, read by the splash and the loading-check timer.
extern std::atomic<int> videos_loaded;
extern std::atomic<int> loaded_items;
extern std::atomic<int> other_skins_total;
extern std::atomic<int> heroes_total;
extern std::atomic<int> mount_skins_total;

extern Text mount_category;     // the mount catalogue's name, set by its loader
extern Text selected_hero_pfid; // the hero whose skins were opened last
