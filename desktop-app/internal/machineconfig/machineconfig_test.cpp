/*
 * Checks the record, its JSON and each probe without relying on the test machine's hardware, apart
 * from one test that reads the real cpuinfo and, where installed, the real PCI ID list. GetSysInfo
 * is driven through Fakes, whose probes hand out preset answers and share one call counter, so a
 * test can tell where the run stopped. The file-reading probes get small files written into a
 * temporary folder, and the locale probe gets its variables from a map.
 */
#include "desktop-app/internal/machineconfig/machineconfig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>

#include "testing/temp_dir.h"

namespace tessaro::desktop::machineconfig {
namespace {

// Creates the parent folders first, so a test can write devices/0000:00:02.0/class in one call;
// existing text is replaced.
void WriteText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Probes answering fixed values and counting their calls.
struct Fakes {
  Result<std::vector<CPUInfo>> cpus = std::vector<CPUInfo>{{"M", "V"}};
  Result<std::vector<GPUInfo>> gpus = std::vector<GPUInfo>{};
  Result<std::vector<std::string>> locales = std::vector<std::string>{"en-US", "de-DE"};
  Zone zone{3600, "CET"};
  std::vector<Screen> screens;
  // mutable because the probes count through a pointer to const Fakes.
  mutable int calls = 0;

  // The probes keep a plain pointer back to the Fakes, which therefore has to outlive each call on
  // them.
  struct Cpu final : CPUProbe {
    const Fakes* f;
    explicit Cpu(const Fakes* f) : f(f) {}
    Result<std::vector<CPUInfo>> Processors() const override { return ++f->calls, f->cpus; }
  };
  struct Gpu final : GPUProbe {
    const Fakes* f;
    explicit Gpu(const Fakes* f) : f(f) {}
    Result<std::vector<GPUInfo>> GraphicsCards() const override { return ++f->calls, f->gpus; }
  };
  struct Loc final : LocaleProbe {
    const Fakes* f;
    explicit Loc(const Fakes* f) : f(f) {}
    Result<std::vector<std::string>> Locales() const override { return ++f->calls, f->locales; }
    // Not counted, so a full run adds four: one each for CPU, GPU, locale and screens.
    Zone CurrentZone() const override { return f->zone; }
  };
  struct Scr final : ScreenProbe {
    const Fakes* f;
    explicit Scr(const Fakes* f) : f(f) {}
    std::vector<Screen> ActiveScreens() const override { return ++f->calls, f->screens; }
  };

  Probes Get() const {
    return Probes{.cpu = std::make_shared<Cpu>(this),
                  .gpu = std::make_shared<Gpu>(this),
                  .locale = std::make_shared<Loc>(this),
                  .screens = std::make_shared<Scr>(this)};
  }
};

std::string Indented(const SysInfo& info) {
  auto text = json::MarshalIndent(info, "", "\t");
  // A marshalling failure comes back as its text in angle brackets, so the comparison fails and
  // shows the reason.
  return text ? *text : "<" + text.error().Text() + ">";
}

TEST(GetSysInfo, WritesTheRecordByteForByte) {
  struct Case {
    std::string name;
    std::vector<GPUInfo> gpus;
    std::vector<Screen> screens;
    std::string want;
  };
  // No cards must be written as null but no screens as [], and a card without names still appears
  // with two empty strings.
  const std::vector<Case> cases = {
      {"no card, no display",
       {},
       {},
       "{\n\t\"CPU\": {\n\t\t\"Model\": \"M\",\n\t\t\"Vendor\": \"V\"\n\t},\n\t\"GPU\": null,\n"
       "\t\"Locale\": {\n\t\t\"Locale\": \"en-US\",\n\t\t\"TimeShift\": 3600,\n\t\t\"TimeZoneName\": \"CET\"\n\t},\n"
       "\t\"Screen\": {\n\t\t\"Screens\": []\n\t}\n}"},
      {"an unknown card and two screens",
       {{"", ""}},
       {{1920, 1080}, {1280, 1024}},
       "{\n\t\"CPU\": {\n\t\t\"Model\": \"M\",\n\t\t\"Vendor\": \"V\"\n\t},\n"
       "\t\"GPU\": [\n\t\t{\n\t\t\t\"Model\": \"\",\n\t\t\t\"Vendor\": \"\"\n\t\t}\n\t],\n"
       "\t\"Locale\": {\n\t\t\"Locale\": \"en-US\",\n\t\t\"TimeShift\": 3600,\n\t\t\"TimeZoneName\": \"CET\"\n\t},\n"
       "\t\"Screen\": {\n\t\t\"Screens\": [\n\t\t\t{\n\t\t\t\t\"W\": 1920,\n\t\t\t\t\"H\": 1080\n\t\t\t},\n"
       "\t\t\t{\n\t\t\t\t\"W\": 1280,\n\t\t\t\t\"H\": 1024\n\t\t\t}\n\t\t]\n\t}\n}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fakes f;
    f.gpus = c.gpus;
    f.screens = c.screens;
    auto info = GetSysInfo(f.Get());
    ASSERT_TRUE(info) << info.error().Text();
    EXPECT_EQ(Indented(*info), c.want);
  }
}

TEST(GetSysInfo, StopsAtTheFirstFailure) {
  const Error cause = NewError("inventory down");
  struct Case {
    std::string name;
    std::function<void(Fakes&)> set;
    Error step;
    Error cause;
    std::string text;
    int calls;
  };
  // The last value counts the probes asked up to the failure: CPU 1, GPU 2, locale 3. An empty
  // processor list is a successful answer that GetSysInfo itself rejects, so its cause is
  // ErrNoProcessors. Screens have no case because that probe cannot report an error.
  const std::vector<Case> cases = {
      {"cpu inventory", [&](Fakes& f) { f.cpus = Fail(cause); }, ErrUnableToGetCPU, cause,
       "unable to get CPU: inventory down", 1},
      {"no processor", [](Fakes& f) { f.cpus = std::vector<CPUInfo>{}; }, ErrUnableToGetCPU, ErrNoProcessors,
       "unable to get CPU: zero count of processors", 1},
      {"gpu inventory", [&](Fakes& f) { f.gpus = Fail(cause); }, ErrUnableToGetGPU, cause,
       "unable to get GPU: inventory down", 2},
      {"locale", [&](Fakes& f) { f.locales = Fail(cause); }, ErrUnableToGetLocale, cause,
       "unable to get locale: inventory down", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fakes f;
    c.set(f);
    auto info = GetSysInfo(f.Get());
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().Text(), c.text);
    EXPECT_TRUE(Is(info.error(), c.step));
    EXPECT_TRUE(Is(info.error(), c.cause));
    EXPECT_EQ(f.calls, c.calls);  // later probes are not asked
  }
}

TEST(ProcCPUProbe, ReadsEachProcessorInOrder) {
  tessaro::testing::TempDir tmp;
  const std::string path = tmp.Join("cpuinfo");
  // The model name holds a second colon, to check that only the first one splits the line.
  WriteText(path,
            "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i7: 3.0GHz\n\n"
            "processor\t: 1\nvendor_id\t: AuthenticAMD\nmodel name\t: Other\n\n");
  auto cpus = NewProcCPUProbe(path)->Processors();
  ASSERT_TRUE(cpus);
  ASSERT_EQ(cpus->size(), 2u);
  EXPECT_EQ((*cpus)[0].Model, "Intel(R) Core(TM) i7: 3.0GHz");
  EXPECT_EQ((*cpus)[0].Vendor, "GenuineIntel");
  EXPECT_EQ((*cpus)[1].Vendor, "AuthenticAMD");

  // A readable file without a processor line is no error for the probe; getCPUInfo turns the empty
  // list into ErrNoProcessors.
  WriteText(path, "flags: fpu\n");
  Probes probes = Fakes().Get();
  probes.cpu = NewProcCPUProbe(path);
  auto info = GetSysInfo(probes);
  ASSERT_FALSE(info);
  EXPECT_TRUE(Is(info.error(), ErrNoProcessors));

  EXPECT_FALSE(NewProcCPUProbe(tmp.Join("missing"))->Processors());
}

TEST(PCIGPUProbe, NamesDisplayControllersFromTheIdList) {
  tessaro::testing::TempDir tmp;
  const std::string devices = tmp.Join("devices");
  // The ids are written as "0x8086" plus a newline, the form IdOf strips.
  auto device = [&](const std::string& address, const std::string& cls, const std::string& vendor,
                    const std::string& id) {
    WriteText(devices + "/" + address + "/class", cls + "\n");
    WriteText(devices + "/" + address + "/vendor", vendor + "\n");
    WriteText(devices + "/" + address + "/device", id + "\n");
  };
  // Created out of address order, so the result order below shows the sorting.
  device("0000:01:00.0", "0x030200", "0x10de", "0xffff");  // known vendor, unknown device
  device("0000:00:02.0", "0x030000", "0x8086", "0x46a6");
  device("0000:00:1f.0", "0x060100", "0x8086", "0x7a88");  // a bridge
  device("0000:02:00.0", "0x030000", "0x1234", "0x0001");  // unknown vendor
  const std::string ids = tmp.Join("pci.ids");
  // The list holds lines the parser must step over: a comment, a two-tab subsystem line and the
  // class section, whose "\t00" line would otherwise look like a device of vendor 10de.
  WriteText(ids,
            "# comment\n8086  Intel Corporation\n\t46a6  Alder Lake-P GT2 [Iris Xe Graphics]\n"
            "\t\t1028 0b19  Subsystem name\n\t7a88  Bridge\n10de  NVIDIA Corporation\n\t2504  GA106\n"
            "C 03  Display controller\n\t00  VGA compatible controller\n");

  auto cards = NewPCIGPUProbe(devices, ids)->GraphicsCards();
  ASSERT_TRUE(cards) << cards.error().Text();
  ASSERT_EQ(cards->size(), 3u);
  // Sorted by address, index 0 is 0000:00:02.0, 1 is 0000:01:00.0 and 2 is 0000:02:00.0.
  EXPECT_EQ((*cards)[0].Vendor, "Intel Corporation");
  EXPECT_EQ((*cards)[0].Model, "Alder Lake-P GT2 [Iris Xe Graphics]");
  EXPECT_EQ((*cards)[1].Vendor, "NVIDIA Corporation");
  EXPECT_EQ((*cards)[1].Model, "");
  EXPECT_EQ((*cards)[2].Vendor, "");
  EXPECT_EQ((*cards)[2].Model, "");

  // No list: the cards are still there, unnamed.
  cards = NewPCIGPUProbe(devices, tmp.Join("none"))->GraphicsCards();
  ASSERT_TRUE(cards);
  EXPECT_EQ(cards->size(), 3u);
  EXPECT_EQ((*cards)[0].Vendor, "");

  EXPECT_FALSE(NewPCIGPUProbe(tmp.Join("no-bus"), ids)->GraphicsCards());
}

TEST(SystemProbes, ReadThisMachine) {
  auto cpus = NewProcCPUProbe()->Processors();
  ASSERT_TRUE(cpus) << cpus.error().Text();
  EXPECT_FALSE(cpus->empty());

  // The system's PCI ID list (installed by scripts/setup) in its real format.
  if (!std::filesystem::exists("/usr/share/misc/pci.ids")) GTEST_SKIP() << "no PCI ID list";
  tessaro::testing::TempDir tmp;
  const std::string dev = tmp.Join("devices/0000:00:02.0");
  WriteText(dev + "/class", "0x030000\n");
  WriteText(dev + "/vendor", "0x8086\n");
  // Device 0000 is expected to be absent from the list, so the vendor is found and the model stays
  // empty.
  WriteText(dev + "/device", "0x0000\n");
  // Only the folder is given, so the default list path is used.
  auto cards = NewPCIGPUProbe(tmp.Join("devices"))->GraphicsCards();
  ASSERT_TRUE(cards);
  ASSERT_EQ(cards->size(), 1u);
  EXPECT_EQ((*cards)[0].Vendor, "Intel Corporation");
  EXPECT_EQ((*cards)[0].Model, "");
}

TEST(SystemLocaleProbe, TakesTheLocaleVariablesInOrder) {
  EXPECT_EQ(LocaleToTag("en_US.UTF-8"), "en-US");
  EXPECT_EQ(LocaleToTag("sr_RS@latin"), "sr-RS");
  EXPECT_EQ(LocaleToTag("de"), "de");
  EXPECT_EQ(LocaleToTag("C.UTF-8"), "");
  EXPECT_EQ(LocaleToTag("POSIX"), "");

  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> want;  // empty: an error
  };
  // In the second case LANG repeats fr-FR, already taken from LANGUAGE, and is dropped. In the
  // third an empty LANGUAGE adds nothing.
  const std::vector<Case> cases = {
      {{{"LANG", "de_DE.UTF-8"}}, {"de-DE"}},
      {{{"LANGUAGE", "fr_FR:en"}, {"LC_ALL", "en_GB.UTF-8"}, {"LANG", "fr_FR.UTF-8"}}, {"fr-FR", "en", "en-GB"}},
      {{{"LANGUAGE", ""}, {"LC_MESSAGES", "pt_BR"}}, {"pt-BR"}},
      {{{"LANG", "C"}, {"LC_ALL", "POSIX"}}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    auto env = c.env;
    // The lambda owns a copy of the map, so the c_str pointers it returns stay valid while the
    // probe lives.
    auto probe = NewSystemLocaleProbe([env](const char* name) -> const char* {
      auto it = env.find(name);
      return it == env.end() ? nullptr : it->second.c_str();
    });
    auto locales = probe->Locales();
    if (c.want.empty()) {
      EXPECT_FALSE(locales);
    } else {
      ASSERT_TRUE(locales);
      EXPECT_EQ(*locales, c.want);
    }
  }
}

TEST(SystemLocaleProbe, ZoneOfTheClocksLocalTime) {
  const char* old = std::getenv("TZ");
  // Copied before setenv, which may invalidate the pointer getenv returned.
  const std::string saved = old ? old : "";
  ::setenv("TZ", "XYZ-3", 1);
  ::tzset();
  // In a POSIX TZ value the number is added to local time to reach UTC, so XYZ-3 lies three hours
  // east. It has no daylight saving, so the clock's moment does not matter.
  auto clock = std::make_shared<ManualClock>();
  const Zone zone = NewSystemLocaleProbe(nullptr, clock)->CurrentZone();
  // TZ belongs to the whole process, so it is put back before the checks.
  if (old) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  EXPECT_EQ(zone.offsetSeconds, 3 * 3600);
  EXPECT_EQ(zone.abbreviation, "XYZ");
}

TEST(GdkScreenProbe, NoDisplayGivesNoScreens) {
  // Nothing in this program opens a display.
  EXPECT_TRUE(NewGdkScreenProbe()->ActiveScreens().empty());
}

}  // namespace
}  // namespace tessaro::desktop::machineconfig
