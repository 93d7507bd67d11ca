/*
 * Tests open_url by putting a shell script named xdg-open first on PATH. The script appends its
 * argument count and first argument to a record file. Each call is followed by a wait until every
 * child has been reaped, so the record is complete before it is read. Refused addresses must leave
 * no record at all.
 */
#include "runtime/open_url.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "child_processes.h"
#include "support/wine_prefix.h"

namespace fs = std::filesystem;

namespace {

// A stand-in xdg-open first on PATH that appends its arguments to a file.
class OpenUrl : public ::testing::Test {
protected:
  void SetUp() override {
    fs::path bin = prefix.root() / "bin";
    fs::create_directory(bin);
    record = prefix.root() / "opened";
    // Recording "$#|$1" shows that the address arrives as one argument, with $(id), spaces, ; and
    // ' passed through without the shell acting on them.
    write_script(bin / "xdg-open", "printf '%s|%s\\n' \"$#\" \"$1\" >> '" + record.string() + "'");
    old_path = std::getenv("PATH");
    setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  }
  // Putting PATH back lets later tests run the real programs.
  void TearDown() override { setenv("PATH", old_path.c_str(), 1); }

  WinePrefix prefix;
  fs::path record;
  std::string old_path;
};

TEST_F(OpenUrl, HandsWebAddressesToTheBrowserAsOneArgument) {
  open_url("http://127.0.0.1:8737/brx/view?id=1&x=$(id)");
  ASSERT_TRUE(children_gone());
  open_url("HTTPS://example.org/a b;c'd");
  ASSERT_TRUE(children_gone());
  // A GBK address reaches the browser as UTF-8.
  open_url("http://h/\xD6\xD0");
  ASSERT_TRUE(children_gone());
  EXPECT_EQ(read_whole(record), "1|http://127.0.0.1:8737/brx/view?id=1&x=$(id)\n"
                                "1|HTTPS://example.org/a b;c'd\n"
                                "1|http://h/\xE4\xB8\xAD\n");
}

TEST_F(OpenUrl, IgnoresOtherSchemes) {
  const Text refused[] = {"file:///etc/passwd",
                          "ftp://h/x",
                          "javascript:alert(1)",
                          "-http://h/",
                          "",
                          "httpx://h/",
                          std::string("\0http://h/", 10)};
  for (const Text& address : refused) {
    open_url(address);
  }
  EXPECT_TRUE(children_gone());
  // The script creates the record on its first run, so the record's absence shows that no refused
  // address started it.
  EXPECT_FALSE(fs::exists(record));
}

} // namespace
