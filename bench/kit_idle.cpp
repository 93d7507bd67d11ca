// The real program idle under an X server (Xvfb), with the sample service
// behind it: the share of one core it uses on the home page, on the skins page
// and minimised, its resident memory and its threads. Each figure is reported
// beside its limit: under 1 % of a core idle. Not a Google Benchmark loop: the
// program runs in its own process and is measured from outside, over seconds.
#include "sample_service.h"
#include "support/wine_prefix.h"
#include "support/x_session.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr double idle_limit_percent = 1.0;
constexpr auto measured_for = 10s;

// Processor time the process has used so far, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // Fields after the command name, which is in parentheses and may hold spaces.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; fields >> field && i <= 15; ++i)
    if (i == 14 || i == 15) // utime, stime
      ticks += std::stod(field);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A line of /proc/<pid>/status ("VmRSS", "Threads") as a number.
long status_value(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(key + ":", 0) == 0)
      return std::stol(line.substr(key.size() + 1));
  return -1;
}

double idle_percent(pid_t pid) {
  double before = cpu_seconds(pid);
  auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(measured_for);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return 100.0 * (cpu_seconds(pid) - before) / seconds;
}

void report(const char* what, double percent) {
  std::printf("%-34s %6.2f %%   limit %.1f %%\n", what, percent, idle_limit_percent);
}

} // namespace

int main() {
  if (!program_on_path("Xvfb") || !program_on_path("xdotool")) {
    std::printf("skipped: Xvfb and xdotool are needed\n");
    return 0;
  }
  XServer x;
  if (!x.running()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  // Without the service the catalogues stay empty; the program idles all the same.
  SampleService service;
  const bool serving = service.start();
  if (serving)
    service.export_environment();
  WinePrefix prefix;
  ChildProcess program(spawn_program({std::string(BRINDEX_BUILD_DIR) + "/brindex"},
                                     {"DISPLAY=" + x.display(), "SDL_VIDEODRIVER=x11"}));
  if (program.pid() <= 0) {
    std::fprintf(stderr, "brindex did not start\n");
    return 1;
  }

  // The main window, once shown (after the splash, when the catalogues are in).
  std::string id;
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(200ms)) {
    id = x.find_window("Brindex");
    if (!id.empty() && x.geometry(id)["WIDTH"] == 1164)
      break;
    id.clear();
  }
  if (id.empty()) {
    std::fprintf(stderr, "the main window did not show\n");
    return 1;
  }
  auto place = x.geometry(id);
  auto click = [&](int wx, int wy) {
    x.run("xdotool mousemove " + std::to_string(place["X"] + wx) + " " +
          std::to_string(place["Y"] + wy) + " click 1");
  };
  std::this_thread::sleep_for(3s); // pictures made, first paints done

  std::printf("brindex under Xvfb, %s, each figure over %lld s\n",
              serving ? "with the sample service" : "no sample service",
              static_cast<long long>(measured_for.count()));
  report("idle CPU, home page", idle_percent(program.pid()));
  std::printf("%-34s %6ld MB   threads %ld\n", "resident memory (VmRSS)",
              status_value(program.pid(), "VmRSS") / 1024, status_value(program.pid(), "Threads"));
  click(32 + 60, 257 + 60); // 列表框EX1, item 2: the skins page
  std::this_thread::sleep_for(2s);
  report("idle CPU, skins page", idle_percent(program.pid()));
  click(1084 + 8, 23 + 8); // 最小化
  std::this_thread::sleep_for(2s);
  report("idle CPU, minimised", idle_percent(program.pid()));
  return 0;
}
