/*
 * Tests SampleService, a local HTTP and HTTPS server. Its catalogue documents must parse with the
 * program's own patterns, its small text addresses and item files must answer as the catalogue
 * says, and its controls must change later answers: version, online count, failing, stalled and
 * cut paths, and video count. Each fixture test starts the service with start(0, 0), reads the
 * ports back through http_port and https_port, and reaches the server with a fresh httplib client
 * per request. Catalogue bodies are GBK and are turned into UTF-8 before matching. The last tests
 * build larger catalogues, create a game folder on disk, and run the built service program.
 */
#include "sample_service.h"

#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <set>

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unzip.h>

#include "runtime/text.h"
#include "support/desktop_session.h"

namespace {

// The program's two catalogue patterns, read case-insensitively.
const std::regex hero_pattern(
    R"re("id":"([\s\S]*?)","([\s\S]*?)vHname":"([\s\S]*?)",([\s\S]*?)pf":"([\s\S]*?)"([\s\S]*?)pfid":"([\s\S]*?)")re",
    std::regex::icase);
// Captures the fields at odd groups 1 to 13, in this order: picture url, name, pfid, uid, hero id,
// target path, preview url. icase lets keys written in capitals match too.
const std::regex skin_pattern(
    R"re(tp":"([\s\S]*?)","([\s\S]*?)vHname":"([\s\S]*?)","([\s\S]*?)pfid":"([\s\S]*?)"([\s\S]*?)uid":"([\s\S]*?)"([\s\S]*?)id":"([\s\S]*?)"([\s\S]*?)sycs":"([\s\S]*?)"([\s\S]*?)tp2":"([\s\S]*?)")re",
    std::regex::icase);
// Groups 1, 3 and 5 hold each video's thumbnail source, alt text and link on a channel page.
const std::regex video_pattern(
    R"re(<div class="v-thumb"><img src="(.*?)"([\s\S]*?)alt="(.*?)"([\s\S]*?)href="(.*?)" data)re",
    std::regex::icase);

// Collects every non-overlapping match in order. Each smatch points into text, so text must
// outlive the returned vector.
std::vector<std::smatch> all_matches(const std::string& text, const std::regex& pattern) {
  std::vector<std::smatch> matches;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
       it != std::sregex_iterator(); ++it) {
    matches.push_back(*it);
  }
  return matches;
}

// A client that waits as long as the program's requests do (a minute to
// connect, half a minute of silence), so that a slow machine makes a test
// slow, not red.
template <class Client> Client& patient(Client& client) {
  client.set_connection_timeout(60);
  client.set_read_timeout(60);
  client.set_write_timeout(60);
  return client;
}

// "/brx/tp/yx/1.png" of "http://127.0.0.1:<port>/brx/tp/yx/1.png".
std::string url_path_of(const std::string& url) {
  return url.substr(url.find('/', url.find("//") + 2));
}

class SampleServiceTest : public ::testing::Test {
protected:
  // start(0, 0) covers both ports. A failed ASSERT in SetUp makes gtest skip the test body.
  void SetUp() override { ASSERT_TRUE(service.start(0, 0)); }

  // GET over HTTP on a connection of its own.
  httplib::Result get(const std::string& target) {
    // A new client per call keeps requests on separate connections, so the stall tests can make a
    // second request while the first is held.
    httplib::Client client("127.0.0.1", service.http_port());
    return patient(client).Get(target.c_str());
  }
  std::string body(const std::string& target) {
    auto result = get(target);
    // A failed request or a status other than 200 becomes "<failed>", so the test's comparison
    // fails and shows that text.
    return result && result->status == 200 ? result->body : "<failed>";
  }

  SampleService service;
};

// Each catalogue document must yield exactly one match per record, in catalogue order. Names are
// compared after utf8_from_gbk because the catalogue keeps them as GBK bytes. Targets starting
// with "//" and with "/" both serve, as the two mounts rows check.
TEST_F(SampleServiceTest, CatalogueRecordsReadThroughTheProgramsPatterns) {
  const SampleCatalogue& catalogue = service.catalogue();
  std::string heroes = utf8_from_gbk(body("//brx/yxmh/1.js"));
  std::vector<std::smatch> hero_matches = all_matches(heroes, hero_pattern);
  ASSERT_EQ(hero_matches.size(), catalogue.heroes.size());
  for (size_t i = 0; i < hero_matches.size(); ++i) {
    const SampleHero& hero = catalogue.heroes[i];
    EXPECT_EQ(hero_matches[i][1], hero.picture_url);
    EXPECT_EQ(hero_matches[i][3], utf8_from_gbk(hero.name));
    EXPECT_EQ(hero_matches[i][5], hero.skin_count);
    EXPECT_EQ(hero_matches[i][7], hero.pfid);
  }

  struct SkinCatalogue {
    std::string target;
    const std::vector<SampleSkin>* skins;
  };
  std::vector<SkinCatalogue> skin_catalogues = {
      {"//brx/yxmh/3.js", &catalogue.others},
      {"//brx/yxmh/zqpfid/20001.js", &catalogue.mounts},
      {"/brx/yxmh/zqpfid/20001.js", &catalogue.mounts},
      {"//brx/yxmh/pfxid/" + catalogue.heroes[1].pfid + ".js", &catalogue.hero_skins[1]}};
  for (const SkinCatalogue& c : skin_catalogues) {
    SCOPED_TRACE(c.target);
    std::string text = utf8_from_gbk(body(c.target));
    std::vector<std::smatch> matches = all_matches(text, skin_pattern);
    ASSERT_EQ(matches.size(), c.skins->size());
    for (size_t i = 0; i < matches.size(); ++i) {
      const SampleSkin& skin = (*c.skins)[i];
      EXPECT_EQ(matches[i][1], skin.picture_url);
      EXPECT_EQ(matches[i][3], utf8_from_gbk(skin.name));
      EXPECT_EQ(matches[i][5], skin.pfid);
      EXPECT_EQ(matches[i][7], skin.uid);
      EXPECT_EQ(matches[i][9], skin.hero_id);
      EXPECT_EQ(matches[i][11], skin.target_path);
      EXPECT_EQ(matches[i][13], skin.preview_url);
    }
  }
  // Some keys come in capitals, and a hero's skins carry the hero's number.
  EXPECT_NE(heroes.find("VHNAME"), std::string::npos);
  EXPECT_EQ(catalogue.hero_skins[1][0].hero_id, "2");
  EXPECT_EQ(catalogue.others[0].target_path.substr(0, 5), "\\res\\");
}

TEST_F(SampleServiceTest, SmallAddressesAnswerWhatTheProgramReads) {
  const SampleSkin& mount = service.catalogue().mounts[0];
  struct Case {
    std::string target;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{
           {"//brx/zxbb.txt", "1.0.0.3"},
           {"/brx/zxbb.txt", "1.0.0.3"},
           {"/brx/yxmh/zqid/" + mount.pfid + "/countlog.txt", std::to_string(mount.use_count)},
       }) {
    EXPECT_EQ(body(c.target), c.expected) << c.target;
  }
  std::string online = body("//brx/zxrs.php");
  // The default online count is at least two characters long, and every one of them is a digit.
  EXPECT_GE(online.size(), 2u);
  EXPECT_EQ(online.find_first_not_of("0123456789"), std::string::npos);

  service.set_version_text("1.0.0.4");
  service.set_online_count("12");
  EXPECT_EQ(body("//brx/zxbb.txt"), "1.0.0.4");
  EXPECT_EQ(body("//brx/zxrs.php"), "12");

  // fail_path is given the single-slash spelling, yet both spellings then answer 404.
  service.fail_path("/brx/yxmh/3.js");
  for (const char* target : {"/brx/yxmh/3.js", "//brx/yxmh/3.js"}) {
    auto result = get(target);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 404) << target;
  }
}

// A hero skin's file lives at xzid/<pfid>/hero_<hero id><uid>.dll, and a mount's at
// zqid/<pfid>/<uid>.dll. The served bytes equal item_file(path) and lie between 10 KiB and 1 MiB.
// An unknown path gives an empty item_file.
TEST_F(SampleServiceTest, ItemFilesArePicturesOrDataOfRealisticSize) {
  const SampleCatalogue& catalogue = service.catalogue();
  const SampleSkin& hero_skin = catalogue.hero_skins[0][0];
  std::string hero_file =
      "/brx/yxmh/xzid/" + hero_skin.pfid + "/hero_" + hero_skin.hero_id + hero_skin.uid + ".dll";
  for (const std::string& path : {hero_file, "/brx/yxmh/zqid/" + catalogue.mounts[1].pfid + "/" +
                                                 catalogue.mounts[1].uid + ".dll"}) {
    std::string bytes = body(path);
    EXPECT_EQ(bytes, service.item_file(path)) << path;
    EXPECT_GT(bytes.size(), 10u * 1024) << path;
    EXPECT_LT(bytes.size(), 1024u * 1024) << path;
  }
  EXPECT_EQ(service.item_file("/brx/yxmh/zqid/nothing/x.dll"), "");

  // Pictures of both kinds, larger than a skin card's 122 x 140.
  std::set<std::string> kinds;
  for (const SampleSkin& skin : catalogue.others) {
    // picture_url is a whole URL, so the request uses the part from "/brx/" on.
    std::string picture = body(skin.picture_url.substr(skin.picture_url.find("/brx/")));
    ASSERT_GT(picture.size(), 1024u);
    if (picture.compare(0, 4, "\x89PNG") == 0) {
      kinds.insert("png");
      // In a PNG, the width is the big-endian 32-bit word at bytes 16 to 19, in the IHDR chunk
      // after the 8-byte signature and the chunk header. Reading only bytes 18 and 19 covers
      // widths below 65536.
      uint32_t width =
          static_cast<unsigned char>(picture[18]) << 8 | static_cast<unsigned char>(picture[19]);
      EXPECT_GT(width, 122u);
    } else if (picture.compare(0, 3, "\xFF\xD8\xFF") == 0) {
      kinds.insert("jpeg");
    }
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"jpeg", "png"}));
}

// Finds the first entry in others marked as a bundle, downloads its .dll (a zip archive), and
// writes it to a file named after the pid so parallel runs don't clash. It then lists the member
// names with minizip's unzip functions.
TEST_F(SampleServiceTest, BundleIsAZipWithGbkNamesAndSubFolders) {
  const SampleSkin* bundle = nullptr;
  for (const SampleSkin& skin : service.catalogue().others) {
    if (skin.bundle) {
      bundle = &skin;
      break;
    }
  }
  ASSERT_NE(bundle, nullptr);
  EXPECT_NE(bundle->name.find(gbk("整合包")), std::string::npos);
  std::string archive = body("/brx/yxmh/qtid/" + bundle->pfid + "/" + bundle->uid + ".dll");
  std::filesystem::path file = std::filesystem::temp_directory_path() /
                               ("sample-bundle-" + std::to_string(getpid()) + ".zip");
  std::ofstream(file, std::ios::binary) << archive;

  std::vector<std::string> names;
  unzFile zip = unzOpen64(file.c_str());
  ASSERT_NE(zip, nullptr);
  for (int more = unzGoToFirstFile(zip); more == UNZ_OK; more = unzGoToNextFile(zip)) {
    unz_file_info64 info;
    char name[256];
    ASSERT_EQ(unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0),
              UNZ_OK);
    // Bit 0x800 is the zip UTF-8 flag; it must be clear, so the names are read as GBK.
    EXPECT_EQ(info.flag & 0x800, 0u) << name; // no UTF-8 flag
    names.push_back(name);
  }
  unzClose(zip);
  std::filesystem::remove(file);

  EXPECT_NE(std::find(names.begin(), names.end(), "\xB5\xC7\xC2\xBC\xB1\xB3\xBE\xB0.jpg"),
            names.end()); // 登录背景.jpg in GBK bytes
  EXPECT_NE(std::find(names.begin(), names.end(), gbk("说明/使用说明.txt")), names.end());

  // The stand-in game folder holds a namesake of every file at the top of the bundle.
  std::vector<std::string> game = service.game_folder_paths();
  // Only top-level names, those without "/", are checked, after conversion to UTF-8, against the
  // ends of the game folder paths.
  for (const std::string& name : names) {
    if (name.find('/') != std::string::npos) {
      continue;
    }
    std::string utf8 = utf8_from_gbk(name);
    EXPECT_TRUE(std::any_of(game.begin(), game.end(), [&](const std::string& path) {
      return path.ends_with("/" + utf8);
    })) << utf8;
  }
}

// The server's certificate must check out against the service's own CA file with verification on.
// A client given a CA path that does not exist must then fail. The page holds 25 videos by
// default; alt texts keep "&amp;", and links start with "//". Thumbnails are JPEG files under
// "/vb/" on the same server. The query string is optional, since the second request omits it.
TEST_F(SampleServiceTest, ChannelPageOverHttpsWithItsOwnCa) {
  httplib::SSLClient client("localhost", service.https_port());
  patient(client);
  client.set_ca_cert_path(service.ca_file().c_str());
  client.enable_server_certificate_verification(true);
  auto page = client.Get(
      ("/i/" + service.video_channel_id() + "/videos?spm=a2hzp.8253869.0.0&order=1").c_str());
  ASSERT_TRUE(page) << httplib::to_string(page.error());
  ASSERT_EQ(page->status, 200);
  std::vector<std::smatch> videos = all_matches(page->body, video_pattern);
  ASSERT_EQ(videos.size(), 25u);
  EXPECT_NE(videos[0][3].str().find("&amp;"), std::string::npos);
  for (const std::smatch& video : videos) {
    EXPECT_EQ(video[5].str().substr(0, 2), "//");
  }
  std::string thumbnail = videos[0][1];
  auto picture = client.Get(thumbnail.substr(thumbnail.find("/vb/")).c_str());
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->body.compare(0, 3, "\xFF\xD8\xFF"), 0);

  // set_video_count changes how many videos the next page lists.
  service.set_video_count(3);
  auto shorter = client.Get(("/i/" + service.video_channel_id() + "/videos").c_str());
  ASSERT_TRUE(shorter);
  EXPECT_EQ(all_matches(shorter->body, video_pattern).size(), 3u);

  httplib::SSLClient untrusting("localhost", service.https_port());
  patient(untrusting);
  untrusting.set_ca_cert_path("/nonexistent.pem");
  untrusting.enable_server_certificate_verification(true);
  EXPECT_FALSE(untrusting.Get("/vb/1.jpg"));
}

TEST_F(SampleServiceTest, CountingRequestsAreRecordedInOrder) {
  const std::string pfid = service.catalogue().mounts[0].pfid;
  // Emptied first, so only these two requests are listed. Targets are recorded as sent, query
  // string included, in arrival order.
  service.clear_received();
  body("/brx/yxmh/zqid/" + pfid);
  body("/brx/yxmh/tj?uid=" + pfid);
  EXPECT_EQ(service.received_targets(),
            (std::vector<std::string>{"/brx/yxmh/zqid/" + pfid, "/brx/yxmh/tj?uid=" + pfid}));
}

TEST_F(SampleServiceTest, StalledServiceHoldsRequestsUntilReleasedOrStopped) {
  // Polls received_targets every 5 ms until the target shows up, so the request is known to have
  // reached the service before the test checks that it is still waiting.
  auto arrived = [this](const std::string& target) {
    for (;;) {
      std::vector<std::string> targets = service.received_targets();
      if (std::find(targets.begin(), targets.end(), target) != targets.end()) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  service.set_stalled(true);
  auto held = std::async(std::launch::async, [this] { return body("//brx/zxbb.txt"); });
  arrived("//brx/zxbb.txt");
  // The 200 ms wait only shows the answer is held at least that long. Releasing the stall lets it
  // finish with the normal reply.
  EXPECT_EQ(held.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  service.set_stalled(false);
  EXPECT_EQ(held.get(), "1.0.0.3");

  service.set_stalled(true);
  auto pending = std::async(std::launch::async, [this] { return get("/brx/zxbb.txt"); });
  arrived("/brx/zxbb.txt");
  // Because stop returns while a request is still held, pending gets an error result instead of a
  // response.
  service.stop(); // returns with a request still held, which gets no answer
  EXPECT_FALSE(pending.get());
}

// While pictures are stalled, other addresses still answer at once and only the picture request
// waits.
TEST_F(SampleServiceTest, StalledPicturesHoldOnlyPictureRequests) {
  const std::string picture = url_path_of(service.catalogue().heroes[0].picture_url);
  service.set_pictures_stalled(true);
  auto held = std::async(std::launch::async, [&] { return body(picture); });
  EXPECT_EQ(body("/brx/zxbb.txt"), "1.0.0.3");
  EXPECT_EQ(held.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  service.set_pictures_stalled(false);
  EXPECT_NE(held.get(), "<failed>");
}

// The service announces the whole length, sends the first half (size / 2 bytes, rounded down) and
// closes. httplib then reports an error, but its receiver has collected exactly that half. The
// request goes to "//" + path.
TEST_F(SampleServiceTest, ACutPathSendsHalfItsAnnouncedLengthThenCloses) {
  const SampleSkin& mount = service.catalogue().mounts[0];
  const std::string path = "/brx/yxmh/zqid/" + mount.pfid + "/" + mount.uid + ".dll";
  const std::string whole = service.item_file(path);
  ASSERT_FALSE(whole.empty());
  service.cut_path(path);

  httplib::Client client("127.0.0.1", service.http_port());
  std::string received;
  auto result = patient(client).Get("/" + path, [&](const char* data, size_t size) {
    received.append(data, size);
    return true;
  });
  EXPECT_FALSE(result);
  EXPECT_EQ(received, whole.substr(0, whole.size() / 2));
}

// Large sizes still produce every record. Each hero has four skins, as the last hero shows, and
// all 500 other items get distinct pfids.
TEST(SampleServiceSizes, LargeSizesStartWithEveryRecord) {
  SampleSizes sizes;
  sizes.heroes = 300;
  sizes.mounts = 500;
  sizes.others = 500;
  SampleService service(sizes);
  ASSERT_TRUE(service.start());
  EXPECT_EQ(service.catalogue().heroes.size(), 300u);
  EXPECT_EQ(service.catalogue().hero_skins[299].size(), 4u);
  EXPECT_EQ(service.catalogue().mounts.size(), 500u);
  EXPECT_EQ(service.catalogue().others.size(), 500u);
  std::set<std::string> pfids;
  for (const SampleSkin& skin : service.catalogue().others) {
    pfids.insert(skin.pfid);
  }
  EXPECT_EQ(pfids.size(), 500u);
}

// Each other item's target_path, with its leading backslash dropped and backslashes turned into
// slashes, must exist as a folder inside the created game folder. u8path reads the literal as
// UTF-8 whatever the locale.
TEST(SampleServiceGameFolder, StandInHoldsTargetFoldersAndBundleNamesakes) {
  SampleService service;
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("sample-game-" + std::to_string(getpid()));
  ASSERT_TRUE(service.create_game_folder(folder));
  for (const SampleSkin& other : service.catalogue().others) {
    std::string target = other.target_path.substr(1);
    std::replace(target.begin(), target.end(), '\\', '/');
    EXPECT_TRUE(std::filesystem::is_directory(folder / target)) << target;
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder / "res/dota/character/mount"));
  EXPECT_TRUE(std::filesystem::is_regular_file(
      folder / std::filesystem::u8path("res/ui/login/登录背景.jpg")));
  std::filesystem::remove_all(folder);
}

// The built program is found under BRINDEX_BUILD_DIR, and the test is skipped when the program is
// missing. It runs with its output going to the pipe's write end. The parent closes its own copy,
// so fgets sees end of file if the child ends without writing. --heroes=2 limits the hero
// catalogue to two records, and SIGTERM must end the program with exit status 0.
TEST(SampleServiceProgram, PrintsItsPortsServesAndEndsOnSigterm) {
  std::filesystem::path program =
      std::filesystem::path(BRINDEX_BUILD_DIR) / "sample-service" / "brindex-sample-service";
  if (!std::filesystem::exists(program)) {
    GTEST_SKIP() << "built with the whole project only";
  }
  std::filesystem::path state =
      std::filesystem::temp_directory_path() / ("sample-state-" + std::to_string(getpid()));
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const pid_t pid = desktop::spawn_writing_to(
      {program.string(), "--port", "0", "--heroes=2", "--state-dir", state.string()}, pipe_ends[1],
      pipe_ends[0]);
  ASSERT_GT(pid, 0);
  close(pipe_ends[1]);
  // fclose runs on every way out, including failed ASSERTs, and closes the pipe's read end.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(fdopen(pipe_ends[0], "r"), std::fclose);

  char line[512] = {};
  ASSERT_NE(std::fgets(line, sizeof line, out.get()), nullptr);
  int http = 0;
  int https = 0;
  char ca[400] = {};
  // %399s leaves room for the terminating zero in ca[400] and stops at whitespace, so the CA path
  // must contain none.
  ASSERT_EQ(std::sscanf(line, "http=%d https=%d ca=%399s", &http, &https, ca), 3) << line;
  EXPECT_EQ(std::filesystem::path(ca), state / "ca.pem");
  EXPECT_TRUE(std::filesystem::exists(ca));
  httplib::Client client("127.0.0.1", http);
  auto heroes = patient(client).Get("//brx/yxmh/1.js");
  ASSERT_TRUE(heroes);
  EXPECT_EQ(all_matches(utf8_from_gbk(heroes->body), hero_pattern).size(), 2u);

  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::filesystem::remove_all(state);
}

} // namespace
