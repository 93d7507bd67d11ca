// How fast a skin catalogue of a few megabytes is taken apart: RegexMatcher
// (GBK in, PCRE2 over UTF-8, GBK out) against std::regex over the same bytes,
// each reading all thirteen groups of every record.
#include "runtime/text.h"
#include "web/regex_matcher.h"

#include <benchmark/benchmark.h>

#include <regex>
#include <string>

namespace {

constexpr int record_count = 30000;
constexpr size_t catalogue_bytes = 5 * 1024 * 1024;
constexpr int group_count = 13;

const char* const skin_pattern =
    R"re(tp":"([\s\S]*?)","([\s\S]*?)vHname":"([\s\S]*?)","([\s\S]*?)pfid":"([\s\S]*?)"([\s\S]*?)uid":"([\s\S]*?)"([\s\S]*?)id":"([\s\S]*?)"([\s\S]*?)sycs":"([\s\S]*?)"([\s\S]*?)tp2":"([\s\S]*?)")re";

// A GBK catalogue in the service's layout, one record a line, padded with a
// description so that 30,000 records fill 5 MB.
const Text& catalogue() {
  static const Text text = [] {
    const Text& names = gbk("青龙偃月 赤兔宝马 龙鳞战甲 凤凰羽翼");
    const Text& words = gbk("整合包 皮肤 特效 ");
    const size_t per_record = catalogue_bytes / record_count;
    Text out = "[";
    out.reserve(catalogue_bytes + 1024);
    for (int i = 0; i < record_count; ++i) {
      std::string n = std::to_string(i);
      Text record = "{\"tp\":\"http://img.example/p/" + n + ".png\",\"vHname\":\"" +
                    names.substr((i % 4) * 9, 8) + n + "\",\"pfid\":\"" +
                    std::to_string(20000 + i) + "\",\"uid\":\"u" + n + ".dll\",\"id\":\"" +
                    std::to_string(i % 120) + "\",\"sycs\":\"res\\\\effect\\\\" + n +
                    "\",\"tp2\":\"http://v.example/" + n + ".html\",\"ms\":\"";
      while (record.size() + words.size() + 4 < per_record) {
        record += words;
      }
      if (record.size() + 4 < per_record) {
        record.append(per_record - 4 - record.size(), '.');
      }
      record += "\"},\n";
      out += record;
    }
    out += "]";
    return out;
  }();
  return text;
}

void set_rate(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(state.iterations() * bytes) / 1e6,
                                              benchmark::Counter::kIsRate);
}

void BM_RegexMatcher(benchmark::State& state) {
  const Text& text = catalogue();
  for (auto _ : state) {
    RegexMatcher re;
    re.execute(skin_pattern, text);
    const int n = re.match_count();
    if (n != record_count) {
      state.SkipWithError("wrong number of records");
      break;
    }
    for (int i = 1; i <= n; ++i) {
      for (int g = 1; g <= group_count; ++g) {
        benchmark::DoNotOptimize(re.submatch_text(i, g));
      }
    }
  }
  set_rate(state, text.size());
  state.SetLabel(std::to_string(text.size()) + " bytes, " + std::to_string(record_count) +
                 " records");
}
BENCHMARK(BM_RegexMatcher)->Unit(benchmark::kMillisecond);

void BM_StdRegex(benchmark::State& state) {
  const Text& text = catalogue();
  const std::regex re(skin_pattern, std::regex::ECMAScript | std::regex::icase);
  for (auto _ : state) {
    int found = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), re), last; it != last; ++it) {
      for (int g = 1; g <= group_count; ++g) {
        benchmark::DoNotOptimize((*it)[g].str());
      }
      ++found;
    }
    if (found != record_count) {
      state.SkipWithError("wrong number of records");
      break;
    }
  }
  set_rate(state, text.size());
}
BENCHMARK(BM_StdRegex)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
