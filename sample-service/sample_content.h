#pragma once
// What the sample service serves, made from the seed and sizes: the catalogue
// records, the catalogue texts in GBK, the channel page, item files and the
// HTML pages. Pure functions; the server in sample_service.cpp routes to them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sample_service.h"

uint64_t next_random(uint64_t state);
uint64_t hash_text(std::string_view text, uint64_t seed = 0);
std::string random_bytes(uint64_t seed, size_t size);

// Roots the addresses in the records start with: "http://127.0.0.1:<port>" and
// "https://localhost:<port>".
SampleCatalogue make_catalogue(const SampleSizes& sizes, const std::string& http_root,
                               const std::string& https_root);
// Video `index` (0-based) of the endless channel the page shows the start of.
SampleVideo make_video(uint32_t seed, int index, const std::string& https_root);

// Catalogue texts (GBK), one record per item, keys in the order the program reads them.
std::string hero_catalogue_text(const std::vector<SampleHero>& heroes);
std::string skin_catalogue_text(const std::vector<SampleSkin>& skins);
// The channel's video page (UTF-8 HTML declaring its charset).
std::string channel_page(const std::vector<SampleVideo>& videos);

std::string home_page();
std::string preview_page(std::string_view pfid);
std::string video_link_page(std::string_view url);
std::string video_page(std::string_view path);

// An item file that is no bundle: its size and bytes follow from its address.
std::string item_file_bytes(uint32_t seed, std::string_view path);

// The item file address path of a record ("/brx/yxmh/zqid/<pfid>/<uid>.dll").
std::string item_path(const SampleSkin& skin, std::string_view folder);
