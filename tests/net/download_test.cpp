/*
 * Tests Download against a LocalServer inside a WinePrefix, so the Windows-style local path of
 * each task lands in folder under drive_c. Every event goes to the task's event_callback.
 * record_event stores kind, value and the done length at that moment in the global recorder, and
 * answers kind 18 with answer_to_exists. The tests rely on kind 3 carrying the size, kind 16 a
 * block's byte count, kind 4 the end, and kind 18 coming when something already stands at the
 * target. task_ended waits for kind 4, then polls until download_has_task is false. EndHook,
 * BlockHook and WaitingHook let a callback block, add a task or destroy the object from inside an
 * event.
 */
#include "net/download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/paths.h"
#include "support/local_server.h"
#include "support/wine_prefix.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Event {
  int kind;
  int value;
  // Set to -1 when no Download is attached to the recorder.
  int64_t done; // download_get_done_length when the event came
};

// What the task's callback saw; callbacks are plain routines, so it lives here.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Event> events;
  // Returned from the callback for kind 18 only; every other kind gets 0.
  int answer_to_exists = 0;
  // Read inside the callback under mutex. It is set to null whenever a test must stop the callback
  // touching the object.
  Download* download = nullptr;

  void reset(Download* d, int answer) {
    // Taken under the lock so a callback arriving on the task's thread sees either the old state
    // or the new, never a mix.
    std::lock_guard lock(mutex);
    events.clear();
    answer_to_exists = answer;
    download = d;
  }
  std::vector<Event> snapshot() {
    std::lock_guard lock(mutex);
    return events;
  }
  // Generous: only a hung task reaches it.
  bool wait_for(int kind, std::chrono::seconds limit = 20s) {
    std::unique_lock lock(mutex);
    // The predicate checks every event recorded so far, so a kind that came before the wait began
    // counts at once.
    return changed.wait_for(lock, limit, [&] {
      for (const Event& e : events) {
        if (e.kind == kind) {
          return true;
        }
      }
      return false;
    });
  }
};
Recorder recorder;

int record_event(int kind, intptr_t, int value, intptr_t, TaskParam*) {
  std::lock_guard lock(recorder.mutex);
  // Read while the recorder lock is held, so each event stores the done length as it stood when
  // that event arrived.
  int64_t done = recorder.download ? download_get_done_length(*recorder.download) : -1;
  recorder.events.push_back({kind, value, done});
  recorder.changed.notify_all();
  return kind == 18 ? recorder.answer_to_exists : 0;
}

std::vector<int> kinds(const std::vector<Event>& events) {
  std::vector<int> out;
  for (const Event& e : events) {
    out.push_back(e.kind);
  }
  return out;
}

std::string read_native(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file in binary; a missing file gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> folder_listing(const fs::path& folder) {
  std::vector<std::string> names;
  // Lists every entry, files and folders alike. A test that expects exactly one name therefore
  // also proves that no partial or temporary file was left.
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

Reply streamed(int status, std::vector<std::pair<std::string, std::string>> headers,
               std::function<void(const ReplyWriter&)> writer) {
  Reply r;
  r.status = status;
  r.headers = std::move(headers);
  r.stream = std::move(writer);
  return r;
}

class DownloadTest : public ::testing::Test {
protected:
  WinePrefix prefix;
  // The same place the task's local_path names. The folder exists before each test starts; only
  // the file is left to the download.
  fs::path folder = prefix.drive_c() / "brindex" / "zqpfid" / "20001";
  fs::path target = folder / "u1.dll";
  // Declared after prefix, so it is destroyed before the prefix is removed.
  Download download;

  void SetUp() override {
    fs::create_directories(folder);
    // Each test starts with no events, answer 0 to kind 18, and the callback reading this
    // fixture's object.
    recorder.reset(&download, 0);
  }
  // Detaches the object so a late callback records -1 instead of reading a destroyed Download.
  void TearDown() override { recorder.reset(nullptr, 0); }

  // Kind 4 came and the object takes a new task again.
  bool task_ended() {
    if (!recorder.wait_for(4)) {
      return false;
    }
    // Polls for up to about 2 s after kind 4 for the object to drop its task.
    for (int i = 0; i < 2000 && download_has_task(download); ++i) {
      std::this_thread::sleep_for(1ms);
    }
    return !download_has_task(download);
  }

  TaskParam task(const std::string& url) {
    TaskParam t;
    t.flags = 0x1000;
    t.url = url;
    // Mixed separators, as the program builds its store paths.
    t.local_path = "C:\\brindex/\\zqpfid/20001/u1.dll";
    t.connection_count = 1;
    t.stop_wait_ms = 1000;
    t.event_callback = record_event;
    return t;
  }
};

// Each kind 16 event's done length must equal the previous one plus the block's size. This shows
// the count is updated before the block is reported. The 30 ms pauses keep the server's blocks
// apart, but the check does not fix the number of block events.
TEST_F(DownloadTest, ReportsSizeThenBlocksThenTheEndOnce) {
  const std::string body(100, 'x');
  LocalServer server([&](const ReceivedRequest&) {
    return streamed(200, {{"Content-Length", "100"}}, [&](const ReplyWriter& write) {
      // Three separate blocks: 29, 21 and 50 bytes.
      for (auto [from, length] : {std::pair{0, 29}, {29, 21}, {50, 50}}) {
        write(std::string_view(body).substr(from, length));
        std::this_thread::sleep_for(30ms);
      }
    });
  });
  ASSERT_TRUE(download_add_task(download, task(server.url("/brx/yxmh/zqid/20001/u1.dll"))));
  ASSERT_TRUE(task_ended());

  const std::vector<Event> events = recorder.snapshot();
  // At least the size, one block and the end.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().kind, 3);
  EXPECT_EQ(events.front().value, 100);
  EXPECT_EQ(events.back().kind, 4);
  int64_t previous = 0;
  for (size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, 16);
    EXPECT_EQ(events[i].done, previous + events[i].value) << "block " << i;
    previous = events[i].done;
  }
  EXPECT_EQ(previous, 100);
  EXPECT_EQ(download_get_done_length(download), 100);
  // The request must go out exactly as built from the URL, as one HTTP/1.1 GET.
  EXPECT_EQ(server.last().request_line, "GET /brx/yxmh/zqid/20001/u1.dll HTTP/1.1");
  EXPECT_EQ(read_native(target), body);
  // Only the finished file remains in the folder.
  EXPECT_EQ(folder_listing(folder), std::vector<std::string>{"u1.dll"});
}

TEST_F(DownloadTest, RefusesASecondTaskUntilTheFirstHasEnded) {
  std::atomic<bool> release{false};
  LocalServer server([&](const ReceivedRequest& r) {
    // The slow request holds its reply until release is set. The first task therefore stays
    // attached while the second is offered.
    return streamed(200, {{"Content-Length", "4"}}, [&, target = r.target](const ReplyWriter& w) {
      while (target == "/slow" && !release) {
        std::this_thread::sleep_for(5ms);
      }
      w("done");
    });
  });
  ASSERT_TRUE(download_add_task(download, task(server.url("/slow"))));
  TaskParam second = task(server.url("/other"));
  EXPECT_FALSE(download_add_task(download, second));

  release = true;
  ASSERT_TRUE(task_ended());
  EXPECT_EQ(read_native(target), "done");
  // One request shows the refused task never reached the server.
  EXPECT_EQ(server.received().size(), 1u);

  // After the end the object takes a new task; the existing file is replaced.
  recorder.reset(&download, 0);
  ASSERT_TRUE(download_add_task(download, second));
  ASSERT_TRUE(task_ended());
  // This time the first download's file already exists, so kind 18 comes first. Answer 0 lets the
  // download go on and replace it.
  EXPECT_EQ(kinds(recorder.snapshot()), (std::vector<int>{18, 3, 16, 4}));
  EXPECT_EQ(server.last().target, "/other");
}

TEST_F(DownloadTest, AnExistingFileIsLeftAloneWhenTheAnswerIsOne) {
  LocalServer server([](const ReceivedRequest&) {
    Reply r;
    r.body = "new";
    return r;
  });
  struct Case {
    int answer;
    std::vector<int> events;
    std::string content;
    size_t requests;
  };
  // Answer 1 keeps the old file: no request is sent, and the task ends straight after kind 18.
  // Answer 0 downloads and replaces it.
  const Case cases[] = {
      {1, {18, 4}, "old", 0},
      {0, {18, 3, 16, 4}, "new", 1},
  };
  for (const Case& c : cases) {
    // The temporary stream is closed at the end of this statement, before the task starts.
    std::ofstream(target, std::ios::binary) << "old";
    const size_t before = server.received().size();
    recorder.reset(&download, c.answer);
    ASSERT_TRUE(download_add_task(download, task(server.url("/f.dll"))));
    ASSERT_TRUE(task_ended());
    EXPECT_EQ(kinds(recorder.snapshot()), c.events) << c.answer;
    EXPECT_EQ(read_native(target), c.content) << c.answer;
    // Counts only the requests of this case, because the server is shared across cases.
    EXPECT_EQ(server.received().size() - before, c.requests) << c.answer;
    EXPECT_EQ(folder_listing(folder), std::vector<std::string>{"u1.dll"});
  }
}

TEST_F(DownloadTest, AFailedTransferLeavesNoFile) {
  LocalServer server([](const ReceivedRequest& r) {
    Reply reply;
    if (r.target == "/missing") {
      reply.status = 404;
      reply.body = "<h1>Not Found</h1>";
    } else {
      reply.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b";
    }
    return reply;
  });
  struct Case {
    std::string url;
    bool sends_size;
  };
  // Cases are a 404, a body cut off after 10 of its announced 100 bytes, a refused connection and
  // an empty URL. Only the cut-off reply got a 200 with a size, so only it reports kind 3.
  const Case cases[] = {
      {server.url("/missing"), false},
      {server.url("/cut"), true},
      {"http://127.0.0.1:" + std::to_string(closed_port()) + "/f.dll", false},
      {"", false},
  };
  for (const Case& c : cases) {
    recorder.reset(&download, 0);
    ASSERT_TRUE(download_add_task(download, task(c.url)));
    ASSERT_TRUE(task_ended()) << c.url;
    std::vector<int> seen = kinds(recorder.snapshot());
    EXPECT_EQ(seen.back(), 4) << c.url;
    // Exactly one end is delivered, whatever the failure.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 4), 1) << c.url;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 3), c.sends_size ? 1 : 0) << c.url;
    // Even the partly received body of the cut-off case must be removed.
    EXPECT_TRUE(folder_listing(folder).empty()) << c.url;
  }
}

TEST_F(DownloadTest, NoFileInPlaceNoBlockThatCompletesIt) {
  // Whole replies, but no file ends up under the target's name: an empty body is
  // none, and a folder in the file's place keeps the name from being taken.
  LocalServer server([](const ReceivedRequest& r) {
    if (r.target == "/empty.dll") {
      return Reply::raw_bytes("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    }
    if (r.target == "/empty-chunked.dll") {
      return Reply::raw_bytes("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n");
    }
    if (r.target == "/chunked.dll") {
      return Reply::raw_bytes(
          "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\ndata\r\n0\r\n\r\n");
    }
    // Any other path gets a plain 4-byte body.
    return Reply{200, {}, "data"};
  });
  struct Case {
    const char* path;
    bool folder_in_place;
    std::vector<int> events;
  };
  // In every case the event list has no kind 16, both when the body is empty and when a folder
  // blocks the file's place.
  const Case cases[] = {
      {"/empty.dll", false, {3, 4}},
      {"/empty-chunked.dll", false, {3, 4}},
      {"/data.dll", true, {18, 3, 4}},
      {"/chunked.dll", true, {18, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Removes whatever the previous case left at the target, file or folder.
    fs::remove_all(target);
    if (c.folder_in_place) {
      fs::create_directories(target / "inside");
    }
    recorder.reset(&download, 0);
    ASSERT_TRUE(download_add_task(download, task(server.url(c.path))));
    ASSERT_TRUE(task_ended());
    EXPECT_EQ(kinds(recorder.snapshot()), c.events);
    EXPECT_EQ(folder_listing(folder),
              c.folder_in_place ? std::vector<std::string>{"u1.dll"} : std::vector<std::string>{});
    // The blocking folder, with its contents, is left as it was.
    EXPECT_EQ(fs::is_directory(target / "inside"), c.folder_in_place);
  }
}

TEST_F(DownloadTest, AFileOfUnannouncedSizeEndsWithItsSizeBeforeItsLastBlock) {
  const std::string body(3000, 'c');
  auto in_blocks = [&](bool chunked) {
    return [&body, chunked](const ReplyWriter& write) {
      for (size_t from = 0; from < body.size(); from += 1000) {
        const std::string block = body.substr(from, 1000);
        write(chunked ? "3e8\r\n" + block + "\r\n" : block);
        std::this_thread::sleep_for(10ms);
      }
      if (chunked) {
        write("0\r\n\r\n");
      }
    };
  };
  LocalServer server([&](const ReceivedRequest& r) {
    const bool chunked = r.target == "/chunked.dll";
    return streamed(
        200,
        chunked ? std::vector<std::pair<std::string, std::string>>{{"Transfer-Encoding", "chunked"}}
                : std::vector<std::pair<std::string, std::string>>{},
        in_blocks(chunked));
  });
  for (const char* path : {"/chunked.dll", "/until-close.dll"}) {
    recorder.reset(&download, 0);
    ASSERT_TRUE(download_add_task(download, task(server.url(path))));
    ASSERT_TRUE(task_ended()) << path;
    const std::vector<Event> events = recorder.snapshot();
    ASSERT_GE(events.size(), 4u) << path;
    // The size comes last but one block and the end, so the progress reaches it.
    const Event& size = events[events.size() - 3];
    EXPECT_EQ(size.kind, 3) << path;
    EXPECT_EQ(size.value, 3000) << path;
    EXPECT_EQ(events[events.size() - 2].kind, 16) << path;
    EXPECT_EQ(events[events.size() - 2].done, 3000) << path;
    EXPECT_EQ(events.back().kind, 4) << path;
    EXPECT_EQ(read_native(target), body) << path;
  }
}

// Waits out the real limit: 20 seconds without a byte.
TEST_F(DownloadTest, ASilentServerEndsTheTaskAtItsTimeOut) {
  // The server accepts the request and never answers. Waiting 40 s leaves room beyond the 20 s
  // silence limit.
  LocalServer silent([](const ReceivedRequest&) { return Reply::silence(); });
  ASSERT_TRUE(download_add_task(download, task(silent.url("/f.dll"))));
  ASSERT_TRUE(recorder.wait_for(4, 40s));
  ASSERT_TRUE(task_ended());
  // Nothing but the end is reported for a server that never sent a header.
  EXPECT_EQ(kinds(recorder.snapshot()), std::vector<int>{4});
  EXPECT_TRUE(folder_listing(folder).empty());

  // The object is free again and the next download works.
  LocalServer server([](const ReceivedRequest&) { return Reply{200, {}, "data"}; });
  recorder.reset(&download, 0);
  ASSERT_TRUE(download_add_task(download, task(server.url("/f.dll"))));
  ASSERT_TRUE(task_ended());
  EXPECT_EQ(read_native(target), "data");
}

// Waits out the real limit, one minute: at 2 bytes a second the silence limit
// never ends it, and the whole file would take 500 s.
TEST_F(DownloadTest, ATransferThatCrawlsEndsAsAFailureWithinItsMinute) {
  // Sends 1000 bytes at 2 bytes a second. The 80 s wait covers the one-minute limit.
  LocalServer server([](const ReceivedRequest&) { return Reply::drip(std::string(1000, 'd'), 2); });
  ASSERT_TRUE(download_add_task(download, task(server.url("/f.dll"))));
  ASSERT_TRUE(recorder.wait_for(4, 80s));
  ASSERT_TRUE(task_ended());
  const std::vector<Event> events = recorder.snapshot();
  // Bytes kept coming: the size, some blocks, then the end below 100 %.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().kind, 3);
  EXPECT_EQ(events.front().value, 1000);
  EXPECT_EQ(events[1].kind, 16);
  EXPECT_EQ(events.back().kind, 4);
  // The transfer was cut off before the announced 1000 bytes.
  EXPECT_LT(download_get_done_length(download), 1000);
  EXPECT_TRUE(folder_listing(folder).empty());
}

// A local path whose folder does not exist ends the task with kind 4 alone. The download must not
// create the folder.
TEST_F(DownloadTest, AMissingStoreFolderEndsTheTask) {
  LocalServer server([](const ReceivedRequest&) {
    Reply r;
    r.body = "data";
    return r;
  });
  TaskParam t = task(server.url("/f.dll"));
  t.local_path = "C:\\brindex/\\zqpfid/none/u1.dll";
  ASSERT_TRUE(download_add_task(download, t));
  ASSERT_TRUE(task_ended());
  EXPECT_EQ(kinds(recorder.snapshot()), std::vector<int>{4});
  EXPECT_FALSE(fs::exists(prefix.drive_c() / "brindex" / "zqpfid" / "none"));
}

// What the tests of the kind-4 callback do from inside it.
struct EndHook {
  std::mutex mutex;
  std::condition_variable changed;
  bool in_callback = false; // kind 4 is being delivered
  bool release = false;     // the callback may return
  std::function<void()> action;
  // Counts kind-4 deliveries, including ones nested inside an action.
  int ends = 0;
};
EndHook end_hook;

// Holds the kind-4 callback until release is set, or for 20 s. It then takes the action under the
// lock but runs it outside the lock. The action can therefore add a task whose own kind 4
// re-enters this routine without deadlocking. release stays true, so that nested call does not
// wait.
int hooked_event(int kind, intptr_t, int, intptr_t, TaskParam*) {
  if (kind != 4) {
    return 0;
  }
  std::function<void()> action;
  {
    std::unique_lock lock(end_hook.mutex);
    end_hook.in_callback = true;
    ++end_hook.ends;
    end_hook.changed.notify_all();
    end_hook.changed.wait_for(lock, 20s, [] { return end_hook.release; });
    action = std::exchange(end_hook.action, nullptr);
  }
  if (action) {
    action();
  }
  std::lock_guard lock(end_hook.mutex);
  end_hook.in_callback = false;
  end_hook.changed.notify_all();
  return 0;
}

class DownloadEndTest : public DownloadTest {
protected:
  // Every task of these tests fetches the same 4-byte body.
  LocalServer server{[](const ReceivedRequest&) {
    Reply r;
    r.body = "data";
    return r;
  }};

  void SetUp() override {
    DownloadTest::SetUp();
    // end_hook is global, so each test clears what the previous one left.
    std::lock_guard lock(end_hook.mutex);
    end_hook.in_callback = false;
    end_hook.release = false;
    end_hook.action = nullptr;
    end_hook.ends = 0;
  }
  TaskParam hooked_task(const std::string& path) {
    TaskParam t = task(server.url(path));
    t.event_callback = hooked_event;
    return t;
  }
  void release_with(std::function<void()> action) {
    std::lock_guard lock(end_hook.mutex);
    end_hook.action = std::move(action);
    end_hook.release = true;
    end_hook.changed.notify_all();
  }
  // done is evaluated under end_hook.mutex, so predicates may read the hook's plain fields
  // directly.
  bool wait_until(const std::function<bool()>& done) {
    std::unique_lock lock(end_hook.mutex);
    return end_hook.changed.wait_for(lock, 20s, done);
  }
};

TEST_F(DownloadEndTest, NoNewTaskIsTakenUntilTheEndHasBeenDelivered) {
  EXPECT_FALSE(download_has_task(download));
  ASSERT_TRUE(download_add_task(download, hooked_task("/first.dll")));
  EXPECT_TRUE(download_has_task(download));
  // The callback is now blocked inside kind 4 until release_with is called.
  ASSERT_TRUE(wait_until([] { return end_hook.in_callback; }));

  // While kind 4 is still on its way, the task is attached for everyone else.
  EXPECT_TRUE(download_has_task(download));
  EXPECT_FALSE(download_add_task(download, hooked_task("/second.dll")));

  release_with(nullptr);
  ASSERT_TRUE(wait_until([] { return !end_hook.in_callback; }));
  for (int i = 0; i < 2000 && download_has_task(download); ++i) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(download_has_task(download));
  // The refused second task never sent a request.
  EXPECT_EQ(server.received().size(), 1u);
}

TEST_F(DownloadEndTest, ATaskAddedFromTheEndCallbackIsTaken) {
  std::atomic<bool> accepted{false};
  ASSERT_TRUE(download_add_task(download, hooked_task("/first.dll")));
  ASSERT_TRUE(wait_until([] { return end_hook.in_callback; }));
  {
    std::lock_guard lock(end_hook.mutex);
    end_hook.release = true;
    // The second task's own kind 4 must not wait for a release.
    end_hook.action = [&] { accepted = download_add_task(download, hooked_task("/second.dll")); };
    end_hook.changed.notify_all();
  }
  // Two ends show the task added from inside the first end was taken and ran to its own end.
  ASSERT_TRUE(wait_until([] { return end_hook.ends == 2 && !end_hook.in_callback; }));
  EXPECT_TRUE(accepted);
  ASSERT_EQ(server.received().size(), 2u);
  EXPECT_EQ(server.last().target, "/second.dll");
  EXPECT_EQ(read_native(target), "data");
}

// The action destroys the Download from inside its own kind-4 callback. The callback must still be
// able to return, and the file must be complete.
TEST_F(DownloadEndTest, TheCallbackMayDestroyTheObject) {
  auto owned = std::make_unique<Download>();
  std::atomic<bool> destroyed{false};
  ASSERT_TRUE(download_add_task(*owned, hooked_task("/first.dll")));
  ASSERT_TRUE(wait_until([] { return end_hook.in_callback; }));
  release_with([&] {
    owned.reset();
    destroyed = true;
  });
  ASSERT_TRUE(wait_until([] { return !end_hook.in_callback; }));
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(read_native(target), "data");
}

// The object a block's callback destroys, and what the callback saw after.
struct BlockHook {
  // Held globally so the callback, a plain routine, can destroy the object.
  std::unique_ptr<Download> owned;
  std::atomic<int> events_after{0};
  std::atomic<bool> destroyed{false};
};
BlockHook block_hook;

// The first kind 16 destroys the object. Any event after that is counted, and the test expects
// none.
int destroy_at_first_block(int kind, intptr_t, int, intptr_t, TaskParam*) {
  if (block_hook.destroyed) {
    ++block_hook.events_after;
  } else if (kind == 16) {
    block_hook.owned.reset();
    block_hook.destroyed = true;
  }
  return 0;
}

TEST_F(DownloadTest, ABlocksCallbackMayDestroyTheObjectAndTheTransferStops) {
  LocalServer server([](const ReceivedRequest&) {
    return streamed(200, {{"Content-Length", "1000"}}, [](const ReplyWriter& write) {
      // The writer stops as soon as a write fails, meaning the client has gone.
      for (int i = 0; i < 1000 && write("x"); ++i) {
        std::this_thread::sleep_for(5ms);
      }
    });
  });
  block_hook.destroyed = false;
  block_hook.events_after = 0;
  block_hook.owned = std::make_unique<Download>();
  TaskParam t = task(server.url("/big.dll"));
  t.event_callback = destroy_at_first_block;
  ASSERT_TRUE(download_add_task(*block_hook.owned, t));
  // Waits up to 20 s for the first block to arrive and destroy the object.
  for (int i = 0; i < 2000 && !block_hook.destroyed; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(block_hook.destroyed);
  // The task gives up on its own; nothing more is reported and nothing is left.
  for (int i = 0; i < 200 && !folder_listing(folder).empty(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(folder_listing(folder).empty());
  EXPECT_EQ(block_hook.events_after, 0);
}

// A callback that waits for the thread destroying the object, as one that hands
// its event to the UI thread and waits for it would.
struct WaitingHook {
  std::atomic<bool> in_callback{false};
  std::atomic<bool> destroyed{false};
  std::atomic<bool> saw_destroyed{false};
};
WaitingHook waiting_hook;

// Only the first kind 16 waits, because exchange lets one call in. destroyed is set only after
// owned.reset() returns. saw_destroyed is therefore true only if destruction finished while this
// callback was still blocked, within the 100 ms stop_wait_ms rather than waiting for the callback.
int wait_for_destruction(int kind, intptr_t, int, intptr_t, TaskParam*) {
  if (kind == 16 && !waiting_hook.in_callback.exchange(true)) {
    for (int i = 0; i < 2000 && !waiting_hook.destroyed; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    waiting_hook.saw_destroyed = waiting_hook.destroyed.load();
  }
  return 0;
}

TEST_F(DownloadTest, DestroyingWaitsForABusyCallbackOnlyAsLongAsForItsTask) {
  LocalServer server([](const ReceivedRequest&) {
    return streamed(200, {{"Content-Length", "1000"}}, [](const ReplyWriter& write) {
      for (int i = 0; i < 1000 && write("x"); ++i) {
        std::this_thread::sleep_for(5ms);
      }
    });
  });
  auto owned = std::make_unique<Download>();
  TaskParam t = task(server.url("/big.dll"));
  t.stop_wait_ms = 100;
  t.event_callback = wait_for_destruction;
  ASSERT_TRUE(download_add_task(*owned, t));
  for (int i = 0; i < 2000 && !waiting_hook.in_callback; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(waiting_hook.in_callback);
  // Must return while the callback is still blocked waiting for destroyed.
  owned.reset();
  waiting_hook.destroyed = true;
  for (int i = 0; i < 2000 && !folder_listing(folder).empty(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(waiting_hook.saw_destroyed);
  EXPECT_TRUE(folder_listing(folder).empty());
}

// Uses its own prefix and folder without the fixture. After the first block, the object is
// detached from the recorder and destroyed. It must then report nothing more, leave no file and
// close the connection, which the server sees as a failed write.
TEST(DownloadDestroy, StopsASlowTransferAndLeavesNoFile) {
  WinePrefix prefix;
  const fs::path folder = prefix.drive_c() / "brindex" / "qtid" / "7";
  fs::create_directories(folder);
  std::atomic<bool> client_gone{false};
  LocalServer server([&](const ReceivedRequest&) {
    return streamed(200, {{"Content-Length", "100000"}}, [&](const ReplyWriter& write) {
      for (int i = 0; i < 100000; ++i) {
        if (!write("x")) {
          client_gone = true;
          return;
        }
        std::this_thread::sleep_for(20ms);
      }
    });
  });
  auto download = std::make_unique<Download>();
  recorder.reset(download.get(), 0);
  TaskParam t;
  t.flags = 0x1000;
  t.url = server.url("/big.dll");
  t.local_path = "C:\\brindex/\\qtid/7/big.dll";
  t.stop_wait_ms = 1000;
  t.event_callback = record_event;
  ASSERT_TRUE(download_add_task(*download, t));
  ASSERT_TRUE(recorder.wait_for(16));

  // Clears the events and detaches the object before destroying it. Any event recorded after this
  // point shows up in the snapshot below.
  recorder.reset(nullptr, 0);
  download.reset();
  // Nothing is reported once the object is gone, and nothing is left behind.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(recorder.snapshot().empty());
  EXPECT_TRUE(folder_listing(folder).empty());
  // The server's failed write sets client_gone; this waits up to about 2 s for it.
  for (int i = 0; i < 200 && !client_gone; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(client_gone);
}

} // namespace
