// A bundle of many files extracted as the finishing step extracts one: an
// archive of empty entries in one folder, unpacked into a fresh item folder.
// Each entry's name is looked up in its folder without regard to case, so the
// time must grow with the entries, not with their square. Goal: 20,000 entries
// in under 3 s.
#include "runtime/paths.h"
#include "runtime/zip_extract.h"
#include "support/wine_prefix.h"

#include <benchmark/benchmark.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// An archive of `entries` empty files named "entry_<n>.txt" in its root.
bool write_archive(const fs::path& path, int entries) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr) {
    return false;
  }
  bool written = true;
  for (int i = 0; i < entries && written; ++i) {
    const std::string name = "entry_" + std::to_string(i) + ".txt";
    zip_fileinfo info{};
    written = zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                    Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0) == ZIP_OK &&
              zipCloseFileInZip(zip) == ZIP_OK;
  }
  return zipClose(zip, nullptr) == ZIP_OK && written;
}

void BM_ExtractEmptyEntriesInOneFolder(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  WinePrefix prefix;
  const fs::path item = prefix.drive_c() / "brindex/qtid/1";
  fs::create_directories(item);
  if (!write_archive(item / "pack.zip", entries)) {
    state.SkipWithError("the archive could not be written");
    return;
  }
  int round = 0;
  for (auto _ : state) {
    const Text folder = "C:\\brindex/qtid/1/out" + std::to_string(++round) + "/";
    if (!zip_extract_to_folder("C:\\brindex/qtid/1/pack.zip", folder, nullptr)) {
      state.SkipWithError("the extraction failed");
      break;
    }
    state.PauseTiming();
    const fs::path out = native_path(folder);
    const auto extracted = std::distance(fs::directory_iterator(out), fs::directory_iterator());
    fs::remove_all(out);
    state.ResumeTiming();
    if (extracted != entries) {
      state.SkipWithError("not every entry was extracted");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * entries);
}
BENCHMARK(BM_ExtractEmptyEntriesInOneFolder)
    ->Arg(5000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
