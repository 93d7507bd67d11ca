// The process's pool of idle curl handles and its CA store against a program
// that leaves through exit() while transfers on detached threads still run:
// those transfers end during the exit and hand their handles back.
#include "net/http_read_file.h"
#include "runtime/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/local_server.h"

namespace {

constexpr int transfers = 8;

// Plain atomics: they outlive every static destructor the exit runs.
std::atomic<bool> answer{false};
std::atomic<int> held{0};
std::atomic<int> ended{0};

// The server that holds the transfers. exit() does not unwind the stack, so the
// exit handler below ends it and joins its threads, once the transfers are done.
LocalServer* holding_server = nullptr;

bool wait_for(const std::atomic<int>& count, int value) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (count < value && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return count >= value;
}

// Registered before the first transfer, so it runs after the static destructors
// of what the transfers set up: only then are the held requests hung up on, and
// the exit waits for the transfers to come back from them.
void hang_up_and_let_the_transfers_end() {
  answer = true;
  if (!wait_for(ended, transfers)) {
    std::_Exit(4);
  }
  delete holding_server;
}

// Starts transfers that a server holds, and leaves through exit() meanwhile.
void leave_while_transfers_run(LocalServer::Scheme scheme) {
  std::atexit(hang_up_and_let_the_transfers_end);
  holding_server = new LocalServer(
      [](const ReceivedRequest&) {
        ++held;
        while (!answer) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return Reply::no_answer();
      },
      scheme);
  for (int i = 0; i < transfers; ++i) {
    thread_start([address = holding_server->url("/brx/zxrs.php")] {
      http_read_file(address);
      ++ended;
    });
  }
  if (!wait_for(held, transfers)) {
    std::_Exit(3);
  }
  std::exit(0);
}

TEST(CurlEasy, TransfersEndingWhileTheProgramLeavesFindThePoolAndTheCAsAlive) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  trust_local_ca();
  for (LocalServer::Scheme scheme : {LocalServer::Scheme::http, LocalServer::Scheme::https}) {
    SCOPED_TRACE(scheme == LocalServer::Scheme::http ? "http" : "https");
    EXPECT_EXIT(leave_while_transfers_run(scheme), testing::ExitedWithCode(0), "");
  }
}

} // namespace
