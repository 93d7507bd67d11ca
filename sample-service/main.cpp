// brindex-sample-service: runs the sample web service until SIGTERM or SIGINT.
// Prints "http=<port> https=<port> ca=<PEM file>" once it listens.
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "sample_service.h"

namespace {

// Printed for every bad command line, after which main exits with 2.
const char* usage =
    "usage: brindex-sample-service [--port N] [--https-port N] [--seed N] [--heroes N]\n"
    "         [--skins-per-hero N] [--mounts N] [--others N] [--videos N] [--picture-kb N]\n"
    "         [--ca-out FILE | --state-dir DIR] [--game-folder DIR] [--stall-pictures]\n"
    "         [--stall-pictures-for SECONDS] [--picture-rate BYTES] [--log-requests]\n"
    "Ports of 0 (the default) pick free ones. --state-dir DIR writes DIR/ca.pem;\n"
    "--game-folder DIR creates a stand-in game folder there; --stall-pictures takes\n"
    "every picture request and never answers it; --stall-pictures-for holds them\n"
    "for the service's first SECONDS, then answers them all; --picture-rate makes\n"
    "all pictures share BYTES a second; --log-requests writes each request\n"
    "received to stderr.\n";

// Accepts a whole decimal number from 0 to 1000000 only, so every numeric option fits an int. For
// example, "12x", "" and "-1" give nullopt.
std::optional<long> number(const std::string& text) {
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < 0 || value > 1000000) {
    return std::nullopt;
  }
  return value;
}

} // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options;
  bool stall_pictures = false;
  bool log_requests = false;
  // Options come as "--name=value" or "--name value". The two flags take no value. An argument
  // without a leading "--", or a valued option with nothing after it, ends with the usage text. A
  // repeated option keeps its last value.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    size_t equals = arg.find('=');
    if (arg.rfind("--", 0) != 0) {
      std::fprintf(stderr, "%s", usage);
      return 2;
    }
    if (arg == "--stall-pictures") {
      stall_pictures = true;
    } else if (arg == "--log-requests") {
      log_requests = true;
    } else if (equals != std::string::npos) {
      // For example, "--port=80" stores the value "80" under the name "port".
      options[arg.substr(2, equals - 2)] = arg.substr(equals + 1);
    } else if (i + 1 < argc) {
      options[arg.substr(2)] = argv[++i];
    } else {
      std::fprintf(stderr, "%s", usage);
      return 2;
    }
  }

  SampleSizes sizes;
  int port = 0;
  int https_port = 0;
  int stall_seconds = 0;
  int picture_rate = 0;
  // Maps each numeric option name to the int it sets; each value first passes number(), so it lies
  // from 0 to 1000000.
  std::map<std::string, int*> numbers = {{"port", &port},
                                         {"https-port", &https_port},
                                         {"heroes", &sizes.heroes},
                                         {"skins-per-hero", &sizes.skins_per_hero},
                                         {"mounts", &sizes.mounts},
                                         {"others", &sizes.others},
                                         {"videos", &sizes.videos},
                                         {"picture-kb", &sizes.picture_kb},
                                         {"stall-pictures-for", &stall_seconds},
                                         {"picture-rate", &picture_rate}};
  std::string ca_out;
  std::string game_folder;
  // std::map visits names in sorted order, so when both --ca-out and --state-dir are given,
  // "state-dir" comes later and its DIR/ca.pem wins.
  for (const auto& [name, value] : options) {
    auto target = numbers.find(name);
    std::optional<long> parsed = number(value);
    if (target != numbers.end() && parsed) {
      *target->second = static_cast<int>(*parsed);
    } else if (name == "seed" && parsed) {
      sizes.seed = static_cast<uint32_t>(*parsed);
    } else if (name == "ca-out" && !value.empty()) {
      ca_out = value;
    } else if (name == "state-dir" && !value.empty()) {
      std::error_code error;
      // Errors are ignored here.
      std::filesystem::create_directories(value, error);
      ca_out = (std::filesystem::path(value) / "ca.pem").string();
    } else if (name == "game-folder" && !value.empty()) {
      game_folder = value;
    } else {
      std::fprintf(stderr, "brindex-sample-service: bad option --%s %s\n%s", name.c_str(),
                   value.c_str(), usage);
      return 2;
    }
  }

  // The signals are taken by sigwait below, not by a handler on some server thread.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  // Blocking must happen before SampleService starts any thread, since new threads inherit this
  // mask; a thread started earlier could still take the signal.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  SampleService service(sizes);
  if (!ca_out.empty()) {
    service.set_ca_path(ca_out);
  }
  // --stall-pictures holds pictures for good; a timed stall starts held as well and is lifted
  // later by the release thread.
  service.set_pictures_stalled(stall_pictures || stall_seconds > 0);
  service.set_picture_rate(picture_rate);
  if (log_requests) {
    service.log_requests(stderr);
  }
  // With port 0 the service picks free ports, so the printed line reads the real ones back from
  // the service.
  if (!service.start(port, https_port)) {
    std::fprintf(stderr, "brindex-sample-service: could not serve on 127.0.0.1 (ports %d, %d)\n",
                 port, https_port);
    return 1;
  }
  if (!game_folder.empty() && !service.create_game_folder(game_folder)) {
    std::fprintf(stderr, "brindex-sample-service: could not create the game folder %s\n",
                 game_folder.c_str());
    return 1;
  }
  // Whoever launches the service reads this one line; the flush makes it arrive at once when
  // stdout is a pipe.
  std::printf("http=%d https=%d ca=%s\n", service.http_port(), service.https_port(),
              service.ca_file().c_str());
  std::fflush(stdout);

  // Held picture requests are let go after the first stall_seconds, or when the service stops.
  std::mutex mutex;
  std::condition_variable stopping_changed;
  bool stopping = false;
  std::thread release;
  // With --stall-pictures also given, the stall stays for good and no release thread runs.
  if (stall_seconds > 0 && !stall_pictures) {
    release = std::thread([&] {
      std::unique_lock lock(mutex);
      // wait_for with a predicate returns false only when the time ran out while stopping was
      // still false; only then are pictures released.
      if (!stopping_changed.wait_for(lock, std::chrono::seconds(stall_seconds),
                                     [&] { return stopping; })) {
        service.set_pictures_stalled(false);
      }
    });
  }

  int received = 0;
  // Blocks until SIGTERM or SIGINT arrives.
  sigwait(&signals, &received);
  {
    std::lock_guard lock(mutex);
    // Setting the flag under the mutex keeps the release thread from checking it and then sleeping
    // past the notify.
    stopping = true;
  }
  stopping_changed.notify_all();
  // The release thread uses service, so it is joined before service.stop().
  if (release.joinable()) {
    release.join();
  }
  service.stop();
  return 0;
}
