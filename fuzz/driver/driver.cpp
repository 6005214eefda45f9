// A small coverage-guided fuzzing driver over g++'s -fsanitize-coverage=trace-pc.
//
//   <target> [options] CORPUS_DIR...
//     -replay          run every corpus file once and stop
//     -seconds=N       fuzz for N seconds (default 60)
//     -out=DIR         where new inputs go (default: the first corpus folder)
//     -timeout=N       seconds one input may take (default 10)
//     -max_len=N       longest input made (default 64 KiB)
//     -seed=N          seed of the mutations
//
// The instrumented code calls __sanitizer_cov_trace_pc at every block; the
// driver hashes the call site with the previous one into an edge map. An
// input that reaches an edge no earlier input reached joins the corpus. A
// crash, a sanitizer report, a broken invariant or a timeout saves the input
// as crash-<hash> next to the corpus and ends the run with status 1.
#include "fuzz/driver/driver.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr size_t kMapSize = 1 << 16;
uint8_t g_map[kMapSize];
// Per thread: a helper thread of the code under test has edges of its own.
thread_local uintptr_t g_prev = 0;
bool g_tracing = false;

// The input being run, for the crash file; plain storage so that a signal
// handler can write it.
std::vector<char> g_current;
size_t g_current_len = 0;
std::string g_crash_dir = ".";

uint64_t Fnv(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

std::string HexName(std::string_view prefix, std::string_view data) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(Fnv(data)));
  return std::string(prefix) + buf;
}

// Async-signal-safe: only write(2) and open(2).
void SaveCurrentAsCrash() {
  static bool saved = false;
  if (saved) return;
  saved = true;
  std::string path = g_crash_dir + "/" + HexName("crash-", std::string_view(g_current.data(), g_current_len));
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f) {
    std::fwrite(g_current.data(), 1, g_current_len, f);
    std::fclose(f);
  }
  std::fprintf(stderr, "fuzz: input saved as %s\n", path.c_str());
}

void OnDeath() { SaveCurrentAsCrash(); }

void OnSignal(int sig) {
  if (sig == SIGALRM) {
    const char msg[] = "fuzz: input ran past the time limit\n";
    [[maybe_unused]] auto n = write(2, msg, sizeof msg - 1);
  }
  SaveCurrentAsCrash();
  _exit(1);
}

bool ReadFile(const std::string& path, std::string& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out.clear();
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return true;
}

void WriteFile(const std::string& path, std::string_view data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

std::vector<std::string> ListFiles(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == ".." || name.starts_with("crash-")) continue;
    std::string path = dir + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back(path);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

unsigned g_timeout = 10;

// Runs one input; returns how many edges it reached first.
size_t RunOne(std::string_view data) {
  if (g_current.size() < data.size()) g_current.resize(data.size());
  std::memcpy(g_current.data(), data.data(), data.size());
  g_current_len = data.size();
  static uint8_t before[kMapSize];
  std::memcpy(before, g_map, kMapSize);
  g_prev = 0;
  alarm(g_timeout);
  g_tracing = true;
  tessaro::fuzz::FuzzOne(data);
  g_tracing = false;
  alarm(0);
  size_t fresh = 0;
  for (size_t i = 0; i < kMapSize; ++i) fresh += g_map[i] && !before[i];
  return fresh;
}

size_t EdgeCount() {
  size_t n = 0;
  for (uint8_t b : g_map) n += b != 0;
  return n;
}

class Mutator {
 public:
  explicit Mutator(uint64_t seed) : rng_(seed) {}

  std::string Mutate(std::string in, const std::vector<std::string>& corpus, size_t maxLen) {
    int rounds = 1 + Below(4);
    for (int r = 0; r < rounds; ++r) {
      switch (Below(in.empty() ? 3 : 9)) {
        case 0:  // insert random bytes
        case 1: {
          size_t at = Below(in.size() + 1), n = 1 + Below(8);
          std::string bytes;
          for (size_t i = 0; i < n; ++i) bytes.push_back(static_cast<char>(Interesting()));
          in.insert(at, bytes);
          break;
        }
        case 2: {  // splice a piece of another input
          if (corpus.empty()) break;
          const std::string& other = corpus[Below(corpus.size())];
          if (other.empty()) break;
          size_t from = Below(other.size()), n = 1 + Below(std::min<size_t>(other.size() - from, 64));
          in.insert(Below(in.size() + 1), other.substr(from, n));
          break;
        }
        case 3:  // flip a bit
          in[Below(in.size())] ^= static_cast<char>(1u << Below(8));
          break;
        case 4:  // set a byte
          in[Below(in.size())] = static_cast<char>(Interesting());
          break;
        case 5: {  // erase a run
          size_t at = Below(in.size()), n = 1 + Below(std::min<size_t>(in.size() - at, 16));
          in.erase(at, n);
          break;
        }
        case 6: {  // copy a run inside the input
          size_t from = Below(in.size()), n = 1 + Below(std::min<size_t>(in.size() - from, 32));
          in.insert(Below(in.size() + 1), in.substr(from, n));
          break;
        }
        case 7: {  // add to a byte
          size_t at = Below(in.size());
          in[at] = static_cast<char>(in[at] + static_cast<char>(Below(33)) - 16);
          break;
        }
        case 8: {  // overwrite a 4-byte word (lengths and counts)
          if (in.size() < 4) break;
          static const uint32_t words[] = {0, 1, 0x7f, 0x80, 0xff, 0x100, 0xffff, 0x10000, 0x7fffffff, 0xffffffff};
          uint32_t w = words[Below(std::size(words))];
          size_t at = Below(in.size() - 3);
          std::memcpy(&in[at], &w, 4);
          break;
        }
      }
    }
    if (in.size() > maxLen) in.resize(maxLen);
    return in;
  }

  size_t Below(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

 private:
  uint8_t Interesting() {
    static const uint8_t bytes[] = {0,   1,   0x7f, 0x80, 0xff, '"', '\\', '{', '}', '[',  ']',  ',', ':',
                                    '-', '0', '9',  'e',  '.',  '/', '%',  '=', '&', '\r', '\n', 'u'};
    return Below(2) ? bytes[Below(std::size(bytes))] : static_cast<uint8_t>(Below(256));
  }
  std::mt19937_64 rng_;
};

long Flag(std::string_view arg, std::string_view name, long fallback) {
  if (!arg.starts_with(name)) return fallback;
  return std::strtol(std::string(arg.substr(name.size())).c_str(), nullptr, 10);
}

}  // namespace

extern "C" {

// Called by every instrumented block.
void __sanitizer_cov_trace_pc() {
  if (!g_tracing) return;
  auto pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  g_map[(pc ^ g_prev) & (kMapSize - 1)] = 1;
  g_prev = pc >> 1;
}

void __sanitizer_set_death_callback(void (*callback)());

// The memory cap (2 GiB, one allocation or the whole process; ASAN_OPTIONS
// overrides it), and reports that end the run.
const char* __asan_default_options() {
  return "abort_on_error=1:detect_leaks=1:malloc_limit_mb=2048:hard_rss_limit_mb=2048:"
         "allocator_may_return_null=1";
}
const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }
}

namespace tessaro::fuzz {

void FuzzFail(std::string_view what) {
  std::fprintf(stderr, "fuzz: invariant broken: %.*s\n", static_cast<int>(what.size()), what.data());
  SaveCurrentAsCrash();
  std::abort();
}

}  // namespace tessaro::fuzz

int main(int argc, char** argv) {
  bool replay = false;
  long seconds = 60, maxLen = 64 << 10, seed = static_cast<long>(std::random_device{}());
  std::string out;
  std::vector<std::string> dirs;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "-replay")
      replay = true;
    else if (a.starts_with("-seconds="))
      seconds = Flag(a, "-seconds=", seconds);
    else if (a.starts_with("-timeout="))
      g_timeout = static_cast<unsigned>(Flag(a, "-timeout=", g_timeout));
    else if (a.starts_with("-max_len="))
      maxLen = Flag(a, "-max_len=", maxLen);
    else if (a.starts_with("-seed="))
      seed = Flag(a, "-seed=", seed);
    else if (a.starts_with("-out="))
      out = std::string(a.substr(5));
    else if (a.starts_with("-")) {
      std::fprintf(stderr, "fuzz: unknown option %s\n", argv[i]);
      return 2;
    } else
      dirs.emplace_back(a);
  }
  if (dirs.empty()) {
    std::fprintf(stderr, "usage: %s [-replay] [-seconds=N] [-out=DIR] [-timeout=N] CORPUS_DIR...\n", argv[0]);
    return 2;
  }
  if (out.empty()) out = dirs[0];
  g_crash_dir = out;
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  __sanitizer_set_death_callback(OnDeath);
  signal(SIGALRM, OnSignal);
  signal(SIGSEGV, OnSignal);

  std::vector<std::string> corpus;
  std::string data;
  for (const auto& dir : dirs) {
    for (const auto& path : ListFiles(dir)) {
      if (!ReadFile(path, data)) continue;
      RunOne(data);
      corpus.push_back(data);
    }
  }
  std::fprintf(stderr, "fuzz: %zu corpus inputs ran, %zu edges\n", corpus.size(), EdgeCount());
  if (replay) return 0;
  if (corpus.empty()) corpus.emplace_back();

  Mutator mut(static_cast<uint64_t>(seed));
  auto start = std::chrono::steady_clock::now();
  auto deadline = start + std::chrono::seconds(seconds);
  uint64_t execs = 0;
  size_t added = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    for (int batch = 0; batch < 64; ++batch) {
      std::string in = mut.Mutate(corpus[mut.Below(corpus.size())], corpus, static_cast<size_t>(maxLen));
      ++execs;
      if (RunOne(in) > 0) {
        WriteFile(out + "/" + HexName("", in), in);
        corpus.push_back(std::move(in));
        ++added;
      }
    }
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "fuzz: %llu runs in %.0f s (%.0f/s), %zu new inputs, %zu edges, corpus %zu\n",
               static_cast<unsigned long long>(execs), secs, execs / secs, added, EdgeCount(), corpus.size());
  return 0;
}
