/*
 * Generates the sample service's catalogue, pages and file bytes from a seed. next_random steps a
 * 64-bit state, and hash_text and random_bytes build on it, so equal seeds give equal names,
 * counts and bytes. make_catalogue draws heroes, skins, mounts, other items and bundles from one
 * chained pick, and the catalogue-text functions write them as script arrays with some keys in
 * capitals. Names and titles are stored in GBK and turned back into UTF-8 when put into a page;
 * text from a request is HTML-escaped first.
 */
#include "sample_content.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "runtime/text.h"

namespace {

// Names repeat once the list runs out, and numbered adds a round number from the second pass on.
constexpr std::array<const char*, 20> hero_names = {
    "剑圣",       "火枪手",   "冰霜女巫", "暗影猎手",   "山丘之王", "圣骑士",   "恶魔猎手",
    "月之女祭司", "死亡骑士", "巫妖",     "牛头人酋长", "先知",     "熊猫酒仙", "守望者",
    "血法师",     "炼金术士", "深渊领主", "娜迦海妖",   "黑暗游侠", "地穴领主"};
constexpr std::array<const char*, 12> skin_prefixes = {
    "烈焰", "寒冰", "暗夜", "黄金", "星空", "龙魂", "樱花", "机甲", "幽灵", "圣光", "雷霆", "翡翠"};
constexpr std::array<const char*, 8> mount_names = {"战马", "独角兽", "飞龙", "猛虎",
                                                    "巨狼", "凤凰",   "麒麟", "雪豹"};

struct OtherKind {
  const char* name;
  const char* target; // inside the game folder, Windows style with a leading "\"
  const char* file_prefix;
  const char* file_suffix;
};
constexpr std::array<OtherKind, 5> other_kinds = {{
    {"加载界面", "\\res\\ui\\loading", "loading_", ".jpg"},
    {"技能图标", "\\res\\ui\\icon", "icon_", ".dds"},
    {"背景音乐", "\\res\\sound\\bgm", "bgm_", ".mp3"},
    {"攻击特效", "\\res\\effect\\attack", "effect_", ".s3p"},
    {"鼠标指针", "\\res\\ui\\cursor", "cursor_", ".ani"},
}};
constexpr const char* bundle_target = "\\res\\ui";

// An index below period keeps the plain name. For example, with period 20, index 23 gets the
// suffix "2" and index 45 gets "3".
std::string numbered(const char* name, int index, int period) {
  std::string text = name;
  if (index >= period) {
    text += std::to_string(index / period + 1);
  }
  return text;
}

// For example, 7 becomes "07" and 12 stays "12".
std::string two_digits(int n) {
  return (n < 10 ? "0" : "") + std::to_string(n);
}

// Gives a number from 0 to 999 that stays the same for one seed and pfid.
int use_count(uint32_t seed, const std::string& pfid) {
  return static_cast<int>(hash_text(pfid, seed) % 1000);
}

// Every record's key; a few are written in capitals, which the program's
// case-insensitive reading must accept.
std::string key(const char* name, bool capitals) {
  std::string text = name;
  if (capitals) {
    for (char& c : text) {
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  return text;
}

// Escapes the four characters &, <, > and ", leaving every other byte as it is.
std::string escape_html(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    default:
      out += c;
    }
  }
  return out;
}

std::string page(std::string_view title, std::string_view body) {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + std::string(title) +
         "</title></head>\n<body>\n" + std::string(body) + "\n</body></html>\n";
}

} // namespace

// Maps a state to a well-mixed successor; callers feed each result back in to step a chain.
uint64_t next_random(uint64_t state) {
  uint64_t x = state + 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The seed is mixed through next_random first, so one text under two seeds hashes differently.
uint64_t hash_text(std::string_view text, uint64_t seed) {
  uint64_t h = 1469598103934665603ull ^ next_random(seed);
  for (unsigned char c : text) {
    h = (h ^ c) * 1099511628211ull;
  }
  return h;
}

// Each 8-byte step takes a new state and writes its bytes low byte first, and the last step may
// use fewer. For example, size 10 uses two states, and the second gives only 2 bytes.
std::string random_bytes(uint64_t seed, size_t size) {
  std::string bytes(size, '\0');
  uint64_t state = seed;
  for (size_t i = 0; i < size; i += 8) {
    state = next_random(state);
    for (size_t k = 0; k < 8 && i + k < size; ++k) {
      bytes[i + k] = static_cast<char>(state >> (k * 8));
    }
  }
  return bytes;
}

SampleCatalogue make_catalogue(const SampleSizes& sizes, const std::string& http_root,
                               const std::string& https_root) {
  SampleCatalogue catalogue;
  auto skin = [&](std::string pfid, std::string uid, std::string hero_id, std::string name_utf8,
                  std::string target, const char* picture_type) {
    SampleSkin s;
    s.picture_url = http_root + "/brx/tp/pf/" + pfid + picture_type;
    s.name = gbk_from_utf8(name_utf8);
    s.uid = std::move(uid);
    s.hero_id = std::move(hero_id);
    s.target_path = std::move(target);
    s.preview_url = http_root + "/brx/yl/" + pfid + ".html";
    // use_count must read pfid before the next line moves it away.
    s.use_count = use_count(sizes.seed, pfid);
    s.pfid = std::move(pfid);
    return s;
  };
  // One pick chain runs through heroes, mounts and other items, so changing skins_per_hero also
  // changes the prefixes drawn for later mounts and other items.
  uint64_t pick = next_random(sizes.seed);
  for (int i = 0; i < sizes.heroes; ++i) {
    std::string number = std::to_string(i + 1); // the game's hero_<number> folder
    std::string hero_name = numbered(hero_names[i % hero_names.size()], i, hero_names.size());
    SampleHero hero;
    hero.pfid = std::to_string(1001 + i);
    hero.picture_url = http_root + "/brx/tp/yx/" + hero.pfid + ".png";
    hero.name = gbk_from_utf8(hero_name);
    hero.skin_count = std::to_string(sizes.skins_per_hero);
    std::vector<SampleSkin> skins;
    for (int j = 0; j < sizes.skins_per_hero; ++j) {
      pick = next_random(pick);
      // The skin pfid is 100000 + (i + 1) * 100 + j + 1 and the uid is "_" plus two digits. For
      // example, hero 3's second skin is "100302" with uid "_02".
      skins.push_back(skin(std::to_string(100000 + (i + 1) * 100 + j + 1), "_" + two_digits(j + 1),
                           number, skin_prefixes[pick % skin_prefixes.size()] + hero_name,
                           "\\res\\dota\\character\\hero\\hero_" + number,
                           j % 2 == 0 ? ".jpg" : ".png"));
    }
    catalogue.heroes.push_back(std::move(hero));
    catalogue.hero_skins.push_back(std::move(skins));
  }
  for (int i = 0; i < sizes.mounts; ++i) {
    pick = next_random(pick);
    std::string pfid = std::to_string(200001 + i);
    std::string name = skin_prefixes[pick % skin_prefixes.size()] +
                       numbered(mount_names[i % mount_names.size()], i, mount_names.size());
    catalogue.mounts.push_back(skin(pfid, "zq_" + pfid + ".s3p", "0", name,
                                    "\\res\\dota\\character\\mount", i % 3 == 1 ? ".png" : ".jpg"));
  }
  // Other items whose index % 5 equals bundle_phase become bundles; the min keeps one bundle
  // whenever there is at least one item. For example, 1 item gives phase 0, so item 0 is a bundle;
  // 2 items give item 1; 3 or more give items 2, 7 and 12.
  int bundle_phase = std::min(2, sizes.others - 1);
  for (int i = 0; i < sizes.others; ++i) {
    pick = next_random(pick);
    std::string pfid = std::to_string(300001 + i);
    const char* prefix = skin_prefixes[pick % skin_prefixes.size()];
    if (i % 5 == bundle_phase) {
      SampleSkin bundle = skin(pfid, "zhb_" + pfid + ".zip", "0",
                               std::string(prefix) + "界面美化整合包", bundle_target, ".jpg");
      bundle.bundle = true;
      catalogue.others.push_back(std::move(bundle));
      continue;
    }
    // Because bundles take the remainder bundle_phase, other_kinds[2] is not drawn once there are
    // three or more items.
    const OtherKind& kind = other_kinds[i % other_kinds.size()];
    catalogue.others.push_back(skin(pfid, kind.file_prefix + pfid + kind.file_suffix, "0",
                                    prefix + numbered(kind.name, i, 10), kind.target,
                                    i % 2 == 0 ? ".png" : ".jpg"));
  }
  for (int i = 0; i < sizes.videos; ++i) {
    catalogue.videos.push_back(make_video(sizes.seed, i, https_root));
  }
  return catalogue;
}

SampleVideo make_video(uint32_t seed, int index, const std::string& https_root) {
  // Each video depends only on the seed and its own index, so adding videos leaves earlier ones
  // unchanged.
  uint64_t r = next_random(seed * 7919ull + static_cast<uint64_t>(index));
  std::string hero = hero_names[r % hero_names.size()];
  std::string number = std::to_string(index + 1);
  std::string title;
  switch (index % 3) {
  case 0:
    // The titles already hold HTML entities; channel_page inserts them without escaping, so they
    // show as & and ".
    title = "第" + number + "期 " + hero + "出装 &amp; 实战解说";
    break;
  case 1:
    title = "&quot;" + hero + "&quot;新皮肤抢先看 " + number;
    break;
  default:
    title = hero + "高手教学 第" + number + "集";
  }
  SampleVideo video;
  video.thumbnail_url = https_root + "/vb/" + number + (index % 4 == 3 ? ".png" : ".jpg");
  video.title = gbk_from_utf8(title);
  // Links leave out the scheme, as the site writes them.
  video.link = "//" + https_root.substr(std::string_view("https://").size()) + "/v_show/id_XM" +
               std::to_string(r % 100000000) + ".html";
  return video;
}

std::string hero_catalogue_text(const std::vector<SampleHero>& heroes) {
  std::string text = "var yxlist = [\r\n";
  for (size_t i = 0; i < heroes.size(); ++i) {
    const SampleHero& h = heroes[i];
    // Keys are capitalized in fixed patterns. For example, record 3 writes "ID", and records 1, 4
    // and 7 write "VHNAME". Records are separated by commas, with none after the last, and every
    // line ends in "\r\n".
    text += "{\"" + key("id", i % 4 == 3) + "\":\"" + h.picture_url + "\",\"" +
            key("vHname", i % 3 == 1) + "\":\"" + h.name + "\",\"" + key("pf", false) + "\":\"" +
            h.skin_count + "\",\"" + key("pfid", i % 4 == 2) + "\":\"" + h.pfid + "\",\"lx\":\"" +
            std::to_string(i % 3 + 1) + "\"}" + (i + 1 < heroes.size() ? "," : "") + "\r\n";
  }
  return text + "];\r\n";
}

std::string skin_catalogue_text(const std::vector<SampleSkin>& skins) {
  std::string text = "var pflist = [\r\n";
  for (size_t i = 0; i < skins.size(); ++i) {
    const SampleSkin& s = skins[i];
    text += "{\"" + key("tp", i % 4 == 3) + "\":\"" + s.picture_url + "\",\"" +
            key("vHname", i % 3 == 1) + "\":\"" + s.name + "\",\"" + key("pfid", i % 4 == 2) +
            "\":\"" + s.pfid + "\",\"" + key("uid", i % 5 == 4) + "\":\"" + s.uid + "\",\"" +
            key("id", false) + "\":\"" + s.hero_id + "\",\"" + key("sycs", i % 3 == 2) + "\":\"" +
            s.target_path + "\",\"" + key("tp2", i % 4 == 1) + "\":\"" + s.preview_url +
            "\",\"sj\":\"2024-0" + std::to_string(i % 9 + 1) + "-1" + std::to_string(i % 10) +
            "\"}" + (i + 1 < skins.size() ? "," : "") + "\r\n";
  }
  return text + "];\r\n";
}

std::string channel_page(const std::vector<SampleVideo>& videos) {
  std::string body = "<div class=\"yk-box\"><div class=\"items\">\n";
  for (const SampleVideo& v : videos) {
    std::string title = utf8_from_gbk(v.title);
    body += "<div class=\"v va\"><div class=\"v-thumb\"><img src=\"" + v.thumbnail_url +
            "\" width=\"189\" height=\"98\" alt=\"" + title +
            "\"><div class=\"v-thumb-tagrb\"><span class=\"v-time\">12:34</span></div></div>"
            "<div class=\"v-link\"><a href=\"" +
            v.link + "\" data-from=\"2-1\" target=\"video\" title=\"" + title +
            "\"></a></div>\n<div class=\"v-meta\"><div class=\"v-meta-title\"><a href=\"" + v.link +
            "\" target=\"video\">" + title + "</a></div></div></div>\n";
  }
  // Titles are turned back from GBK to UTF-8 to match the page's utf-8 charset.
  return page("Brindex 视频频道", body + "</div></div>");
}

std::string home_page() {
  return page("Brindex", "<h1>Brindex 皮肤助手</h1>\n<p>最新版本下载：1.0.0.3</p>");
}

std::string preview_page(std::string_view pfid) {
  std::string id = escape_html(pfid);
  return page("皮肤预览 " + id, "<h1>皮肤预览 " + id + "</h1>\n<img src=\"/brx/tp/pf/" + id +
                                    ".jpg\" width=\"300\" height=\"340\">");
}

std::string video_link_page(std::string_view url) {
  std::string address = escape_html(url);
  return page("视频播放", "<p>正在打开视频：<a href=\"" + address + "\">" + address + "</a></p>");
}

std::string video_page(std::string_view path) {
  return page("视频", "<p>视频 " + escape_html(path) + "</p>");
}

// The bytes hang only on the seed and path, so the same URL always serves the same bytes.
std::string item_file_bytes(uint32_t seed, std::string_view path) {
  uint64_t h = hash_text(path, seed);
  // Tens to hundreds of kilobytes, as skin files are.
  size_t size = 24 * 1024 + static_cast<size_t>(h % (280 * 1024));
  return random_bytes(h, size);
}

// For example, folder "xzid" with pfid "100101", hero_id "1" and uid "_01" gives
// "/brx/yxmh/xzid/100101/hero_1_01.dll"; other folders leave out the hero part.
std::string item_path(const SampleSkin& skin, std::string_view folder) {
  std::string path = "/brx/yxmh/" + std::string(folder) + "/" + skin.pfid + "/";
  if (folder == "xzid") {
    path += "hero_" + skin.hero_id;
  }
  return path + skin.uid + ".dll";
}
