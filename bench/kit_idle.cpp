// The real program idle under an X server (Xvfb), with the sample service
// behind it: the share of one core it uses on the home page, on the skins page
// and minimised, its resident memory and its threads. Each figure is reported
// beside its limit: under 1 % of a core idle. Not a Google Benchmark loop: the
// program runs in its own process and is measured from outside, over seconds.
#include "sample_service.h"
#include "support/desktop_session.h"
#include "support/wine_prefix.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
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
  if (!desktop::program_on_path("Xvfb") || !desktop::program_on_path("xdotool")) {
    std::printf("skipped: Xvfb and xdotool are needed\n");
    return 0;
  }
  desktop::XServer x;
  if (!x.started()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  // Without the service the update question would stand in front of everything.
  SampleService service;
  if (!service.start()) {
    std::fprintf(stderr, "the sample service did not start\n");
    return 1;
  }
  service.export_environment();
  WinePrefix prefix;
  desktop::Child program({std::string(BRINDEX_BUILD_DIR) + "/brindex"},
                         {"DISPLAY=" + x.display(), "SDL_VIDEODRIVER=x11"});
  if (program.pid() <= 0) {
    std::fprintf(stderr, "brindex did not start\n");
    return 1;
  }

  // The main window, once shown (after the splash, when the catalogues are in).
  std::optional<desktop::WindowPlace> window;
  if (!desktop::wait_until(
          program, [&] { return (window = x.window_sized(1164, 768)).has_value(); }, 60s)) {
    std::fprintf(stderr, "the main window did not show; %s\n", program.ending().c_str());
    return 1;
  }
  std::this_thread::sleep_for(3s); // pictures made, first paints done

  std::printf("brindex under Xvfb with the sample service, each figure over %lld s\n",
              static_cast<long long>(measured_for.count()));
  report("idle CPU, home page", idle_percent(program.pid()));
  std::printf("%-34s %6ld MB   threads %ld\n", "resident memory (VmRSS)",
              status_value(program.pid(), "VmRSS") / 1024, status_value(program.pid(), "Threads"));
  x.click_in(*window, 32 + 60, 257 + 60); // 列表框EX1, item 2: the skins page
  std::this_thread::sleep_for(2s);
  report("idle CPU, skins page", idle_percent(program.pid()));
  x.click_in(*window, 1084 + 8, 23 + 8); // 最小化
  std::this_thread::sleep_for(2s);
  report("idle CPU, minimised", idle_percent(program.pid()));
  return 0;
}
