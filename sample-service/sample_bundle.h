#pragma once
// Bundles ("整合包" items): ZIP archives written with minizip, entry names in GBK
// without the UTF-8 flag, some in sub-folders. The files at the top of a bundle
// have namesakes somewhere below the bundle's target folder of a stand-in game
// folder, so a replace finds them there.
#include <cstdint>
#include <string>
#include <vector>

struct BundleEntry {
  std::string name;      // UTF-8, "/" between folders; ends in "/" for a folder entry
  std::string game_path; // below the bundle's target folder, "/" between folders; "" for none
};

const std::vector<BundleEntry>& bundle_entries();

// The archive of one bundle; its files' contents come from `seed`.
std::string make_bundle_zip(uint64_t seed);
