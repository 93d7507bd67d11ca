/*
 * Defines the shared catalogue state; counters start at 0, and texts stay empty until written.
 */
#include "skins/catalogue_state.h"

Text base_url;
Text hero_catalogue_url;

std::atomic<int> videos_loaded{0};
std::atomic<int> loaded_items{0};
std::atomic<int> other_skins_total{0};
std::atomic<int> heroes_total{0};
std::atomic<int> mount_skins_total{0};

Text mount_category;
Text selected_hero_pfid;
