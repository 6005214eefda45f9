// The record codec against nlohmann::json on the same text: a nested
// profile-like record of about 4 KB is read and written again.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "common/json/record.h"

namespace tessaro::json {
namespace {

// Decodes and encodes one fixed profile record with the typed codec and with nlohmann::json, and
// compares the times. The record structs pair JSON keys with their members in static tables, and
// ProfileRec nests the others directly, in an optional and in a list. Sample fills one profile,
// and Text encodes it once and hands the same string to both benchmarks. Before anything is timed,
// main checks that decoding and encoding that string gives it back unchanged. RatioReporter
// collects the two times and prints their quotient.
struct ProxyRec {
  std::string Type;
  std::string Host;
  int64_t Port = 0;
  // In these records a std::optional member goes with an Optional table entry and a plain member
  // with a Required one; a new field should keep the two in step.
  std::optional<std::string> Username;
  std::optional<std::string> Password;
  std::optional<bool> SaveTraffic;
  static const Table& JsonTable() {
    using R = ProxyRec;
    // Built on the first call and shared by later ones, so the cost of making the table is not
    // paid per record. The entries hold member pointers, so a renamed or retyped field has to be
    // changed here too.
    static const Table t = Table::Of<R>("ProxyRec", {
                                                        {"type", &R::Type, Required},
                                                        {"host", &R::Host, Required},
                                                        {"port", &R::Port, Required},
                                                        {"username", &R::Username, Optional},
                                                        {"password", &R::Password, Optional},
                                                        {"save_traffic", &R::SaveTraffic, Optional},
                                                    });
    return t;
  }
};

// Mixes 32-bit integers, a double and a float, so the codec handles several number widths within
// one small record.
struct ScreenRec {
  int32_t Width = 0;
  int32_t Height = 0;
  double PixelRatio = 0;
  float ColorDepth = 0;
  static const Table& JsonTable() {
    using R = ScreenRec;
    static const Table t = Table::Of<R>("ScreenRec", {
                                                         {"width", &R::Width, Required},
                                                         {"height", &R::Height, Required},
                                                         {"pixel_ratio", &R::PixelRatio, Required},
                                                         {"color_depth", &R::ColorDepth, Required},
                                                     });
    return t;
  }
};

// The widest of the nested records: it holds another record by value, two string lists, a string
// map and optional numbers of both floating-point widths.
struct FingerprintRec {
  std::string UserAgent;
  std::string Platform;
  std::string PlatformVersion;
  List<std::string> Languages;
  std::string Timezone;
  int64_t HardwareConcurrency = 0;
  int64_t DeviceMemory = 0;
  int64_t MaxTouchPoints = 0;
  ScreenRec Screen;
  std::string WebglVendor;
  std::string WebglRenderer;
  std::optional<double> Latitude;
  std::optional<double> Longitude;
  std::optional<float> Accuracy;
  List<std::string> Fonts;
  // Whatever order the map's keys are written in has to come out the same after a decode, or the
  // byte comparison in main fails.
  Map<std::string> Masking;
  static const Table& JsonTable() {
    using R = FingerprintRec;
    static const Table t =
        Table::Of<R>("FingerprintRec", {
                                           {"user_agent", &R::UserAgent, Required},
                                           {"platform", &R::Platform, Required},
                                           {"platform_version", &R::PlatformVersion, Required},
                                           {"languages", &R::Languages, Required},
                                           {"timezone", &R::Timezone, Required},
                                           {"hardware_concurrency", &R::HardwareConcurrency, Required},
                                           {"device_memory", &R::DeviceMemory, Required},
                                           {"max_touch_points", &R::MaxTouchPoints, Required},
                                           {"screen", &R::Screen, Required},
                                           {"webgl_vendor", &R::WebglVendor, Required},
                                           {"webgl_renderer", &R::WebglRenderer, Required},
                                           {"latitude", &R::Latitude, Optional},
                                           {"longitude", &R::Longitude, Optional},
                                           {"accuracy", &R::Accuracy, Optional},
                                           {"fonts", &R::Fonts, Required},
                                           {"masking", &R::Masking, Required},
                                       });
    return t;
  }
};

// Repeated in ProfileRec's list, so the work done for this small record counts many times per
// pass.
struct ExtensionRec {
  std::string Id;
  std::string Name;
  std::string Version;
  bool Enabled = false;
  std::optional<std::string> StoreUrl;
  static const Table& JsonTable() {
    using R = ExtensionRec;
    static const Table t = Table::Of<R>("ExtensionRec", {
                                                            {"id", &R::Id, Required},
                                                            {"name", &R::Name, Required},
                                                            {"version", &R::Version, Required},
                                                            {"enabled", &R::Enabled, Required},
                                                            {"store_url", &R::StoreUrl, Optional},
                                                        });
    return t;
  }
};

// The root of the text. It holds the other records by value, in an optional or in a list, so they
// are declared before it.
struct ProfileRec {
  std::string Id;
  std::string Name;
  std::string WorkspaceId;
  std::string FolderId;
  std::string BrowserType;
  int64_t CoreVersion = 0;
  std::string Os;
  std::optional<std::string> Notes;
  List<std::string> Tags;
  Time CreatedAt;
  Time UpdatedAt;
  std::optional<Time> LastLaunchedAt;
  int64_t DataVersion = 0;
  bool IsLocked = false;
  bool IsFavorite = false;
  std::optional<ProxyRec> Proxy;
  FingerprintRec Fingerprint;
  List<ExtensionRec> Extensions;
  List<std::string> StartUrls;
  std::optional<std::string> StartupBehavior;
  std::optional<int64_t> WindowWidth;
  static const Table& JsonTable() {
    using R = ProfileRec;
    static const Table t = Table::Of<R>("ProfileRec", {
                                                          {"id", &R::Id, Required},
                                                          {"name", &R::Name, Required},
                                                          {"workspace_id", &R::WorkspaceId, Required},
                                                          {"folder_id", &R::FolderId, Required},
                                                          {"browser_type", &R::BrowserType, Required},
                                                          {"core_version", &R::CoreVersion, Required},
                                                          {"os", &R::Os, Required},
                                                          {"notes", &R::Notes, Optional},
                                                          {"tags", &R::Tags, Required},
                                                          {"created_at", &R::CreatedAt, Required},
                                                          {"updated_at", &R::UpdatedAt, Required},
                                                          {"last_launched_at", &R::LastLaunchedAt, Optional},
                                                          {"data_version", &R::DataVersion, Required},
                                                          {"is_locked", &R::IsLocked, Required},
                                                          {"is_favorite", &R::IsFavorite, Required},
                                                          {"proxy", &R::Proxy, Optional},
                                                          {"fingerprint", &R::Fingerprint, Required},
                                                          {"extensions", &R::Extensions, Required},
                                                          {"start_urls", &R::StartUrls, Required},
                                                          {"startup_behavior", &R::StartupBehavior, Optional},
                                                          {"window_width", &R::WindowWidth, Optional},
                                                      });
    return t;
  }
};

// Uses fixed values, with no clock or random source, so every run of the benchmark works on the
// same text.
ProfileRec Sample() {
  ProfileRec p;
  p.Id = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
  // The angle brackets here, and the ampersands further down, put characters into the text that
  // some JSON writers escape.
  p.Name = "Shop account #12 <EU>";
  p.WorkspaceId = "0f8fad5b-d9cb-469f-a165-70867728950e";
  p.FolderId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  p.BrowserType = "verdin";
  p.CoreVersion = 131;
  p.Os = "linux";
  // The newline and the quotes must be escaped in JSON, and the two hex bytes are the UTF-8 form
  // of an accented e. The full stop after them is not a hex digit, so it ends the last escape; a
  // letter from a to f there would be read as part of it.
  p.Notes = "Logged in on 2024-05-01; uses the shared card.\nSecond line with \"quotes\" and caf\xC3\xA9.";
  p.Tags = {"shop", "eu", "warm", "priority-2"};
  // The results are dereferenced unchecked, so these literals must stay valid. The three times
  // cover different forms: microseconds in UTC, half a second with an offset (10:00:00.5+02:00 is
  // 08:00:00.5 UTC), and whole seconds.
  p.CreatedAt = *ParseRFC3339("2024-03-01T08:15:30.123456Z");
  p.UpdatedAt = *ParseRFC3339("2024-05-01T10:00:00.5+02:00");
  p.LastLaunchedAt = *ParseRFC3339("2024-05-02T11:12:13Z");
  // Too large for 32 bits, so a codec that narrowed integers would fail the round trip.
  p.DataVersion = 1714557600123;
  p.IsLocked = false;
  p.IsFavorite = true;
  // Aggregate initialisation follows the declaration order of ProxyRec: type, host, port, user
  // name, password, save flag. Reordering the fields there would shift these values.
  p.Proxy = ProxyRec{"socks5", "proxy.example.net", 1080, "user-12", "s3cr3t&pass", true};
  // A reference into p, so the assignments below fill the profile itself and no copy back is
  // needed.
  FingerprintRec& f = p.Fingerprint;
  f.UserAgent =
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 "
      "Safari/537.36";
  f.Platform = "Win32";
  f.PlatformVersion = "15.0.0";
  f.Languages = {"en-US", "en", "de-DE", "de"};
  f.Timezone = "Europe/Berlin";
  f.HardwareConcurrency = 8;
  f.DeviceMemory = 16;
  f.MaxTouchPoints = 0;
  // Again by declaration order: width, height, pixel ratio, colour depth. 1.25 and 24 are exact in
  // binary, unlike the accuracy below.
  f.Screen = ScreenRec{1920, 1080, 1.25, 24.0f};
  f.WebglVendor = "Google Inc. (NVIDIA)";
  f.WebglRenderer = "ANGLE (NVIDIA, NVIDIA GeForce RTX 3060 Direct3D11 vs_5_0 ps_5_0, D3D11)";
  f.Latitude = 52.520008;
  f.Longitude = 13.404954;
  // Has no exact float form, so main's check also covers that a float which was written and read
  // back is written with the same digits.
  f.Accuracy = 37.7749f;
  f.Fonts = {"Arial",  "Calibri",         "Cambria",      "Consolas", "Courier New",    "Georgia",         "Segoe UI",
             "Tahoma", "Times New Roman", "Trebuchet MS", "Verdana",  "Segoe UI Emoji", "Microsoft YaHei", "MS Gothic"};
  f.Masking = {{"audio", "natural"}, {"canvas", "mask"},        {"client_rects", "mask"},
               {"fonts", "mask"},    {"geolocation", "prompt"}, {"media_devices", "natural"},
               {"webgl", "mask"},    {"webrtc", "disabled"},    {"battery", "natural"},
               {"speech", "recover"}};
  // Fourteen entries make up much of the text's length and give the codec a list of records to
  // walk.
  for (int i = 0; i < 14; ++i) {
    ExtensionRec e;
    // 31 fixed letters plus one that varies make a 32-character id: i = 0 ends in 'a' and i = 13
    // in 'n', so the ids are distinct.
    e.Id = "abcdefghijklmnopabcdefghijklmno" + std::string(1, static_cast<char>('a' + i));
    e.Name = "Extension number " + std::to_string(i) + " & helper";
    e.Version = "1." + std::to_string(i) + ".0";
    e.Enabled = i % 2 == 0;
    // Set for i = 0, 3, 6, 9 and 12, so five entries have the optional key and nine do not. It
    // reads e.Id, which must be filled first.
    if (i % 3 == 0) e.StoreUrl = "https://store.example.com/detail/" + e.Id;
    p.Extensions.push_back(e);
  }
  p.StartUrls = {"https://www.example.com/", "https://mail.example.com/inbox?tab=primary&x=1",
                 "https://shop.example.de/account"};
  p.StartupBehavior = "restore";
  p.WindowWidth = 1280;
  return p;
}

const std::string& Text() {
  // The lambda runs on the first call and the string then lives until the program ends, so callers
  // may hold the reference. main makes that first call, which keeps the encoding out of the timed
  // loops.
  static const std::string text = [] {
    auto t = MarshalJSON(Sample());
    // There is no caller to hand an error to, and without the text neither benchmark has any
    // input, so the program ends here.
    if (!t) std::abort();
    return *t;
  }();
  return text;
}

void BM_TypedCodec(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) {
    // A fresh record per round, so no value or capacity from the last decode carries over.
    // Building and destroying it is part of the measured time.
    ProfileRec p;
    Error err = UnmarshalJSON(text, p);
    if (err) state.SkipWithError(err.Text().c_str());
    auto out = MarshalJSON(p);
    benchmark::DoNotOptimize(out);
  }
  // Counts the text once per iteration although it is both read and written, so the rate is for
  // whole round trips. The nlohmann benchmark counts the same way.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TypedCodec);

void BM_NlohmannParseDump(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) {
    // The null argument means no callback, and false turns exceptions off: bad input would give a
    // discarded value instead of a throw.
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    // This json type keeps object keys sorted, so the output may order them differently from the
    // input; it is not compared with the text.
    std::string out = j.dump();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParseDump);

// Prints the ratio of the two runs at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // Single runs, or the mean of repetitions.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "mean") continue;
      // Keyed by the bare function name, so a later report replaces an earlier one. With
      // repetitions the mean is reported after the single runs and is the figure that stays.
      times_[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto typed = times_.find("BM_TypedCodec");
    auto anchor = times_.find("BM_NlohmannParseDump");
    // A filter on the command line can leave out one of the two, and then no ratio is printed. The
    // last test guards the division.
    if (typed != times_.end() && anchor != times_.end() && typed->second > 0) {
      // Anchor time over typed time, so a figure above 1 means the typed codec is faster: 30000 ns
      // against 10000 ns prints 3.00x.
      std::printf("record of %zu bytes: typed codec %.0f ns, nlohmann::json %.0f ns, %.2fx faster\n", Text().size(),
                  typed->second, anchor->second, anchor->second / typed->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace
}  // namespace tessaro::json

int main(int argc, char** argv) {
  // The typed output must be the input, byte for byte.
  {
    tessaro::json::ProfileRec p;
    // The decode comes first and yields an error that is true on failure; the right side then is
    // not evaluated, so a half-filled record is never encoded.
    if (tessaro::json::UnmarshalJSON(tessaro::json::Text(), p) ||
        *tessaro::json::MarshalJSON(p) != tessaro::json::Text()) {
      std::fprintf(stderr, "round trip differs\n");
      return 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  tessaro::json::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
