#include "runtime/program.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "child_processes.h"
#include "support/wine_prefix.h"

namespace fs = std::filesystem;

namespace {

TEST(Program, NamesItsOwnFile) {
  fs::path self = fs::path(get_program_directory()) / get_program_file_name();
  EXPECT_EQ(get_program_file_name(), "program_test");
  EXPECT_TRUE(fs::equivalent(self, "/proc/self/exe"));
}

// A stand-in program in a folder whose name a shell would split, recording its
// arguments and an environment variable.
class RunProgram : public ::testing::Test {
protected:
  void SetUp() override {
    fs::path folder = prefix.root() / "my tools;echo x";
    fs::create_directory(folder);
    program = folder / "restart me";
    record = prefix.root() / "ran";
    write_script(program, "printf '%s|%s|%s\\n' \"$#\" \"$0\" \"$BRINDEX_TEST_MARK\" >> '" +
                              record.string() + "'");
    setenv("BRINDEX_TEST_MARK", "kept", 1);
  }
  void TearDown() override { unsetenv("BRINDEX_TEST_MARK"); }

  WinePrefix prefix;
  fs::path program, record;
};

TEST_F(RunProgram, WaitingReturnsAfterTheProgramEnded) {
  EXPECT_TRUE(run_program(program.string(), true));
  EXPECT_EQ(read_whole(record), "0|" + program.string() + "|kept\n");
  EXPECT_EQ(child_process_count(), 0);
}

TEST_F(RunProgram, WithoutWaitingTheProgramRunsAndIsReaped) {
  EXPECT_TRUE(run_program(program.string()));
  EXPECT_TRUE(children_gone());
  EXPECT_EQ(read_whole(record), "0|" + program.string() + "|kept\n");
}

TEST_F(RunProgram, TheProgramGetsNoneOfOurOpenFiles) {
  // An inheritable descriptor of ours, as a connection or an open file would be.
  int ours = open("/dev/null", O_RDONLY);
  ASSERT_GE(ours, 3);
  fs::path probe = prefix.root() / "probe";
  write_script(probe, "if [ -e /proc/self/fd/" + std::to_string(ours) +
                          " ]; then echo open; else echo closed; fi > '" + record.string() + "'");
  EXPECT_TRUE(run_program(probe.string(), true));
  close(ours);
  EXPECT_EQ(read_whole(record), "closed\n");
}

TEST_F(RunProgram, FailsForWhatCannotStart) {
  EXPECT_FALSE(run_program((prefix.root() / "missing").string()));
  EXPECT_FALSE(run_program(""));
  // A command line is a path, not words for a shell.
  EXPECT_FALSE(run_program("/bin/sh -c true", true));
  EXPECT_TRUE(children_gone());
  EXPECT_FALSE(fs::exists(record));
}

} // namespace
