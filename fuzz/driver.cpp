// A seeded random driver for the fuzz targets: each target defines
// LLVMFuzzerTestOneInput (the libFuzzer interface) and may offer seed
// inputs; this driver mutates the seeds for a bounded time. Built with
// AddressSanitizer and UndefinedBehaviorSanitizer, any memory error,
// undefined behaviour or escaping exception ends the run; the input that
// caused it is written to crash-<target>.bin first.
//
//   fuzz_json -seconds=60 -seed=1      run for 60 s from seed 1
//   fuzz_json crash-fuzz_json.bin      replay one input

#include <sanitizer/common_interface_defs.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Seeds and tokens a target offers (see fuzz_target.h).
std::vector<std::string> FuzzSeeds();
std::vector<std::string> FuzzTokens();

namespace {

const std::string* g_current = nullptr;
std::string g_crash_file;

void SaveCurrent() {
  if (g_current == nullptr) return;
  std::FILE* f = std::fopen(g_crash_file.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(g_current->data(), 1, g_current->size(), f);
  std::fclose(f);
  std::fprintf(stderr, "fuzz: input written to %s (%zu bytes)\n", g_crash_file.c_str(), g_current->size());
}

void Run(const std::string& input) {
  g_current = &input;
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  g_current = nullptr;
}

class Mutator {
 public:
  Mutator(uint64_t seed, std::vector<std::string> seeds, std::vector<std::string> tokens)
      : rng_(seed), seeds_(std::move(seeds)), tokens_(std::move(tokens)) {
    if (seeds_.empty()) seeds_.push_back("");
    if (tokens_.empty()) tokens_.push_back("\x00");
  }

  std::string Next() {
    std::string s = Pick(seeds_);
    int rounds = 1 + static_cast<int>(Below(8));
    for (int i = 0; i < rounds; ++i) Mutate(s);
    if (s.size() > kMaxInput) s.resize(kMaxInput);
    return s;
  }

 private:
  static constexpr size_t kMaxInput = 1 << 20;

  size_t Below(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  const std::string& Pick(const std::vector<std::string>& v) { return v[Below(v.size())]; }

  void Mutate(std::string& s) {
    size_t at = Below(s.size() + 1);
    switch (Below(9)) {
      case 0:  // flip a bit
        if (!s.empty()) s[Below(s.size())] ^= static_cast<char>(1u << Below(8));
        break;
      case 1:  // a random byte
        s.insert(at, 1, static_cast<char>(Below(256)));
        break;
      case 2:  // remove a run
        if (!s.empty()) s.erase(Below(s.size()), 1 + Below(16));
        break;
      case 3:  // a token
        s.insert(at, Pick(tokens_));
        break;
      case 4: {  // repeat a token many times (deep nesting, long fields)
        std::string t = Pick(tokens_);
        size_t n = 1 + Below(Below(2) ? 64 : 70000 / (t.size() + 1));
        std::string run;
        for (size_t i = 0; i < n; ++i) run += t;
        s.insert(at, run);
        break;
      }
      case 5: {  // copy a piece of the input elsewhere
        if (s.empty()) break;
        size_t from = Below(s.size());
        s.insert(at, s.substr(from, 1 + Below(32)));
        break;
      }
      case 6: {  // splice with another seed
        const std::string& o = Pick(seeds_);
        s = s.substr(0, at) + o.substr(Below(o.size() + 1));
        break;
      }
      case 7:  // a boundary character
        s.insert(at, 1, "\0\r\n%\"\\{}[]<>&'/:;=?#\x7f\xff\xc3"[Below(23)]);
        break;
      default:  // overwrite a byte
        if (!s.empty()) s[Below(s.size())] = static_cast<char>(Below(256));
        break;
    }
  }

  std::mt19937_64 rng_;
  std::vector<std::string> seeds_;
  std::vector<std::string> tokens_;
};

std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

int main(int argc, char** argv) {
  std::string name = argv[0];
  name = name.substr(name.rfind('/') + 1);
  g_crash_file = "crash-" + name + ".bin";
  __sanitizer_set_death_callback(SaveCurrent);
  std::set_terminate([] {
    SaveCurrent();
    std::fprintf(stderr, "fuzz: uncaught exception\n");
    std::abort();
  });

  double seconds = 30;
  uint64_t seed = 1;
  std::vector<std::string> replay;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.starts_with("-seconds=")) seconds = std::atof(a.c_str() + 9);
    else if (a.starts_with("-seed=")) seed = std::strtoull(a.c_str() + 6, nullptr, 10);
    else replay.push_back(a);
  }
  if (!replay.empty()) {
    for (const auto& path : replay) Run(ReadFile(path.c_str()));
    std::fprintf(stderr, "fuzz %s: replayed %zu input(s), no failure\n", name.c_str(), replay.size());
    return 0;
  }

  auto seeds = FuzzSeeds();
  for (const auto& s : seeds) Run(s);
  Mutator m(seed, seeds, FuzzTokens());
  auto start = std::chrono::steady_clock::now();
  auto deadline = start + std::chrono::duration<double>(seconds);
  uint64_t runs = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    for (int i = 0; i < 16; ++i, ++runs) Run(m.Next());
  }
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "fuzz %s: %llu inputs in %.1f s (seed %llu), no failure\n", name.c_str(),
               static_cast<unsigned long long>(runs), took, static_cast<unsigned long long>(seed));
  return 0;
}
