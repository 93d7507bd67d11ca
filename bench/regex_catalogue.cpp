// How fast a skin catalogue of a few megabytes is taken apart. The limit is a
// bare PCRE2-JIT loop over the catalogue's UTF-8 form, made once beforehand,
// with no UTF check and no texts built; RegexMatcher does the whole job (GBK
// text in, GBK texts out) and reads all thirteen groups of every record. Its
// `of_limit` counter is the limit's time over its own, from the same run (goal:
// at least 0.8).
#include "runtime/text.h"
#include "web/regex_matcher.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr size_t catalogue_bytes = 5 * 1024 * 1024;
constexpr int group_count = 13;

const char* const skin_pattern =
    R"re(tp":"([\s\S]*?)","([\s\S]*?)vHname":"([\s\S]*?)","([\s\S]*?)pfid":"([\s\S]*?)"([\s\S]*?)uid":"([\s\S]*?)"([\s\S]*?)id":"([\s\S]*?)"([\s\S]*?)sycs":"([\s\S]*?)"([\s\S]*?)tp2":"([\s\S]*?)")re";

struct Catalogue {
  Text text;
  int records = 0;
  int chinese_percent = 0;
};

// A GBK catalogue in the service's layout, one record a line: names of two to
// six characters and descriptions from nothing to a few hundred bytes, mixing
// Chinese and ASCII words so that about a third of the bytes are Chinese.
const Catalogue& catalogue() {
  static const Catalogue made = [] {
    std::mt19937 random(20261214);
    auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    const std::vector<Text> chinese = {
        gbk("青龙"), gbk("偃月"), gbk("赤兔"), gbk("宝马"),     gbk("龙鳞"), gbk("战甲"),
        gbk("凤凰"), gbk("羽翼"), gbk("皮肤"), gbk("整合包"),   gbk("特效"), gbk("坐骑"),
        gbk("限定"), gbk("传说"), gbk("星辰"), gbk("霸王别姬"), gbk("替换"), gbk("原画")};
    const std::vector<Text> ascii = {"new ",     "HD ",      "v2 ", "skin ", "effect ",
                                     "2026-12 ", "limited ", "x ",  "fx ",   "patch "};
    Catalogue c;
    c.text = "[";
    c.text.reserve(catalogue_bytes + 4096);
    while (c.text.size() < catalogue_bytes) {
      const std::string n = std::to_string(c.records);
      Text name;
      for (size_t k = 2 + pick(5); k > 0; --k) {
        name += chinese[pick(chinese.size())].substr(0, 2);
      }
      Text description;
      for (size_t words = pick(80); words > 0; --words) {
        description += pick(100) < 65 ? chinese[pick(chinese.size())] : ascii[pick(ascii.size())];
      }
      c.text += "{\"tp\":\"http://img.example/p/" + n + ".png\",\"vHname\":\"" + name + n +
                "\",\"pfid\":\"" + std::to_string(20000 + c.records) + "\",\"uid\":\"u" + n +
                ".dll\",\"id\":\"" + std::to_string(c.records % 120) +
                "\",\"sycs\":\"res\\\\effect\\\\" + n + "\",\"tp2\":\"http://v.example/" + n +
                ".html\",\"ms\":\"" + description + "\"},\n";
      ++c.records;
    }
    c.text += "]";
    size_t high = 0;
    for (unsigned char b : c.text) {
      high += b >= 0x80;
    }
    c.chinese_percent = static_cast<int>(100 * high / c.text.size());
    return c;
  }();
  return made;
}

void set_rate(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point began) {
  return std::chrono::duration<double>(Clock::now() - began).count();
}

struct CodeFree {
  void operator()(pcre2_code* p) const { pcre2_code_free(p); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* p) const { pcre2_match_data_free(p); }
};

// The limit: the pattern JIT-compiled once and run over the catalogue's UTF-8
// form, made once, with no UTF check and no texts built.
class RawLoop {
public:
  RawLoop() : subject_(utf8_from_gbk(catalogue().text)) {
    int error = 0;
    PCRE2_SIZE error_offset = 0;
    code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(skin_pattern), PCRE2_ZERO_TERMINATED,
                              PCRE2_UTF | PCRE2_CASELESS | PCRE2_MULTILINE, &error, &error_offset,
                              nullptr));
    if (code_ && pcre2_jit_compile(code_.get(), PCRE2_JIT_COMPLETE) == 0) {
      data_.reset(pcre2_match_data_create_from_pattern(code_.get(), nullptr));
    }
  }

  bool usable() const { return data_ != nullptr; }

  // The number of records found.
  int run() const {
    const auto* text = reinterpret_cast<PCRE2_SPTR>(subject_.data());
    int found = 0;
    PCRE2_SIZE start = 0;
    while (pcre2_jit_match(code_.get(), text, subject_.size(), start, 0, data_.get(), nullptr) >
           0) {
      const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data_.get());
      for (int g = 1; g <= group_count; ++g) {
        benchmark::DoNotOptimize(ovector[2 * g + 1] - ovector[2 * g]);
      }
      start = ovector[1];
      ++found;
    }
    return found;
  }

private:
  std::string subject_;
  std::unique_ptr<pcre2_code, CodeFree> code_;
  std::unique_ptr<pcre2_match_data, MatchDataFree> data_;
};

const RawLoop& raw_loop() {
  static const RawLoop loop;
  return loop;
}

void BM_RawPcre2Jit(benchmark::State& state) {
  const Catalogue& c = catalogue();
  if (!raw_loop().usable()) {
    state.SkipWithError("no JIT");
    return;
  }
  for (auto _ : state) {
    if (raw_loop().run() != c.records) {
      state.SkipWithError("wrong number of records");
      return;
    }
  }
  set_rate(state, c.text.size());
}

// Before each pass the limit runs once, outside the timing, so that its time
// and the matcher's are taken side by side under the same load; `of_limit` is
// the limit's best time over the matcher's best, which a busy machine disturbs
// least.
template <bool copies, bool over_characters> void BM_RegexMatcher(benchmark::State& state) {
  // A group that captures nothing keeps the pattern's meaning but sends it down
  // the path every other pattern takes: over the UTF-8 form of the text.
  const std::string pattern =
      over_characters ? "(?:" + std::string(skin_pattern) + ")" : std::string(skin_pattern);
  const Catalogue& c = catalogue();
  if (!raw_loop().usable()) {
    state.SkipWithError("no JIT");
    return;
  }
  double limit_seconds = std::numeric_limits<double>::infinity();
  double own_seconds = std::numeric_limits<double>::infinity();
  for (auto _ : state) {
    state.PauseTiming();
    Clock::time_point began = Clock::now();
    raw_loop().run();
    limit_seconds = std::min(limit_seconds, seconds_since(began));
    // A loader hands its catalogue text over, as the limit's text is made
    // beforehand too.
    Text catalogue_text = c.text;
    state.ResumeTiming();

    began = Clock::now();
    RegexMatcher re;
    re.execute(pattern, std::move(catalogue_text));
    const int n = re.match_count();
    if (n != c.records) {
      state.SkipWithError("wrong number of records");
      return;
    }
    for (int i = 1; i <= n; ++i) {
      for (int g = 1; g <= group_count; ++g) {
        if constexpr (copies) {
          benchmark::DoNotOptimize(re.submatch_text(i, g));
        } else {
          benchmark::DoNotOptimize(re.submatch_view(i, g));
        }
      }
    }
    re.destroy();
    own_seconds = std::min(own_seconds, seconds_since(began));
  }
  state.counters["of_limit"] = limit_seconds / own_seconds;
  set_rate(state, c.text.size());
  state.SetLabel(std::to_string(c.text.size()) + " bytes, " + std::to_string(c.records) +
                 " records, " + std::to_string(c.chinese_percent) + "% Chinese bytes");
}

} // namespace

BENCHMARK(BM_RawPcre2Jit)->Unit(benchmark::kMillisecond);
// Groups read as views (no copy), the way the goal is measured; then as texts
// of their own, which is what a copy per group costs on top; then a pattern of
// the same meaning searched over the characters.
BENCHMARK(BM_RegexMatcher<false, false>)->Name("BM_RegexMatcher")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegexMatcher<true, false>)
    ->Name("BM_RegexMatcherCopies")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegexMatcher<false, true>)
    ->Name("BM_RegexMatcherOverCharacters")
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
