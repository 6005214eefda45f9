/*
 * Fills one SysInfo record by asking the probes in a fixed order: processor, graphics cards,
 * locale, screens. The first failure ends the run and is wrapped with the error naming its step;
 * the screen step has no failure result and can only come back empty. The probes parse text from
 * files, folders or variables, or ask GDK, and the small get helpers reduce their answers to the
 * record's shape. The JsonTable functions describe how that record is written as JSON.
 */
#include "desktop-app/internal/machineconfig/machineconfig.h"

#include <dirent.h>
#include <fcntl.h>
#include <gdk/gdk.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "common/format.h"
#include "common/oserror.h"
#include "common/strings.h"
#include "utils/path.h"

namespace tessaro::desktop::machineconfig {

const Error ErrUnableToGetCPU = NewError("unable to get CPU");
const Error ErrUnableToGetGPU = NewError("unable to get GPU");
const Error ErrUnableToGetLocale = NewError("unable to get locale");
const Error ErrNoProcessors = NewError("zero count of processors");

const json::Table& CPUInfo::JsonTable() {
  using R = CPUInfo;
  static const json::Table t = json::Table::Of<R>("CPUInfo", {
                                                                 {"Model", &R::Model, json::Required},
                                                                 {"Vendor", &R::Vendor, json::Required},
                                                             });
  return t;
}

const json::Table& GPUInfo::JsonTable() {
  using R = GPUInfo;
  static const json::Table t = json::Table::Of<R>("GPUInfo", {
                                                                 {"Model", &R::Model, json::Required},
                                                                 {"Vendor", &R::Vendor, json::Required},
                                                             });
  return t;
}

const json::Table& LocaleInfo::JsonTable() {
  using R = LocaleInfo;
  static const json::Table t = json::Table::Of<R>("LocaleInfo", {
                                                                    {"Locale", &R::Locale, json::Required},
                                                                    {"TimeShift", &R::TimeShift, json::Required},
                                                                    {"TimeZoneName", &R::TimeZoneName, json::Required},
                                                                });
  return t;
}

const json::Table& Screen::JsonTable() {
  using R = Screen;
  static const json::Table t = json::Table::Of<R>("Screen", {
                                                                {"W", &R::W, json::Required},
                                                                {"H", &R::H, json::Required},
                                                            });
  return t;
}

const json::Table& ScreensInfo::JsonTable() {
  using R = ScreensInfo;
  static const json::Table t = json::Table::Of<R>("ScreensInfo", {
                                                                     {"Screens", &R::Screens, json::Required},
                                                                 });
  return t;
}

const json::Table& SysInfo::JsonTable() {
  using R = SysInfo;
  static const json::Table t = json::Table::Of<R>("SysInfo", {
                                                                 {"CPU", &R::CPU, json::Required},
                                                                 {"GPU", &R::GPU, json::Required},
                                                                 {"Locale", &R::Locale, json::Required},
                                                                 {"Screen", &R::Screen, json::Required},
                                                             });
  return t;
}

namespace {

// Returns a view into the caller's text, so the result must not outlive it; text of nothing but
// blanks gives an empty view.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

Result<std::string> ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(common::PathError("open", path, errno));
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// ---- /proc/cpuinfo ----

class ProcCPUProbe final : public CPUProbe {
 public:
  explicit ProcCPUProbe(std::string path) : path_(std::move(path)) {}

  // Walks the file line by line as "key : value": a processor line opens a new entry and the model
  // and vendor lines after it fill the latest one. A file that cannot be opened is an error; one
  // without processor lines gives an empty list, which getCPUInfo turns into ErrNoProcessors.
  Result<std::vector<CPUInfo>> Processors() const override {
    auto text = ReadText(path_);
    if (!text) return Fail(text.error());
    std::vector<CPUInfo> out;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
      // Splits at the first colon only, so a value such as "Intel(R) Core(TM) i7: 3.0GHz" keeps
      // its own colon; the blank lines between processors have none and are skipped.
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      const std::string_view key = Trim(std::string_view(line).substr(0, colon));
      const std::string value(Trim(std::string_view(line).substr(colon + 1)));
      if (key == "processor") {
        out.emplace_back();
      } else if (!out.empty() && key == "model name") {
        out.back().Model = value;
      } else if (!out.empty() && key == "vendor_id") {
        out.back().Vendor = value;
      }
    }
    return out;
  }

 private:
  std::string path_;
};

// ---- The PCI bus ----

// Vendor and device names of a pci.ids file.
struct PCINames {
  std::map<std::string, std::string, std::less<>> vendors;  // "8086"
  std::map<std::string, std::string, std::less<>> devices;  // "8086:1234"
};

// Remembers the last vendor line while reading, because the device lines below it carry only their
// own id. A list that cannot be opened yields no lines and so empty maps, not an error.
PCINames ReadPCINames(const std::string& path) {
  PCINames names;
  std::ifstream in(path);
  std::string line, vendor;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // The device classes close the vendor list.
    if (line.starts_with("C ")) break;
    if (line[0] != '\t') {
      if (line.size() < 6 || line[4] != ' ') {
        // Forgetting the vendor keeps the device lines under an unparsable heading from being
        // filed under the previous vendor.
        vendor.clear();
        continue;
      }
      vendor = common::ToLowerAscii(line.substr(0, 4));
      names.vendors[vendor] = std::string(Trim(std::string_view(line).substr(4)));
    } else if (line.size() > 6 && line[1] != '\t' && !vendor.empty() && line[5] == ' ') {
      // For "\t46a6  Alder Lake-P" under vendor 8086, characters 1 to 4 are the id and the key
      // becomes "8086:46a6". Subsystem lines start with two tabs and fail the test above, and the
      // length check there keeps line[5] in range.
      names.devices[vendor + ":" + common::ToLowerAscii(line.substr(1, 4))] =
          std::string(Trim(std::string_view(line).substr(5)));
    }
  }
  return names;
}

// "0x8086\n" as "8086".
std::string IdOf(const std::string& devDir, const char* file) {
  auto text = ReadText(utils::JoinPath(devDir, file));
  // An unreadable file gives an empty id: for "class" that fails the 03 test in GraphicsCards, so
  // the device is skipped, and for "vendor" or "device" the lookup finds no name.
  if (!text) return "";
  std::string id(Trim(*text));
  if (id.starts_with("0x")) id.erase(0, 2);
  return common::ToLowerAscii(id);
}

class PCIGPUProbe final : public GPUProbe {
 public:
  PCIGPUProbe(std::string devicesDir, std::string idsPath)
      : devicesDir_(std::move(devicesDir)), idsPath_(std::move(idsPath)) {}

  // Lists the bus addresses first, then reads each device's id files and keeps the display
  // controllers. A folder that cannot be opened is an error, while a card missing from the name
  // list is still returned with empty names.
  Result<std::vector<GPUInfo>> GraphicsCards() const override {
    DIR* dir = ::opendir(devicesDir_.c_str());
    if (!dir) return Fail(common::PathError("open", devicesDir_, errno));
    std::vector<std::string> addresses;
    while (dirent* e = ::readdir(dir)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") addresses.push_back(std::move(name));
    }
    ::closedir(dir);
    // readdir promises no order, so sorting by address makes the card order repeatable:
    // 0000:00:02.0 comes before 0000:01:00.0.
    std::sort(addresses.begin(), addresses.end());

    std::vector<GPUInfo> out;
    std::optional<PCINames> names;
    for (const std::string& address : addresses) {
      const std::string devDir = utils::JoinPath(devicesDir_, address);
      // Base class 0x03: display controllers.
      if (!IdOf(devDir, "class").starts_with("03")) continue;
      // The name list is parsed at most once per call, and not at all on a machine without a
      // display controller.
      if (!names) names = ReadPCINames(idsPath_);
      const std::string vendor = IdOf(devDir, "vendor");
      const std::string device = IdOf(devDir, "device");
      GPUInfo card;
      if (auto v = names->vendors.find(vendor); v != names->vendors.end()) card.Vendor = v->second;
      if (auto d = names->devices.find(vendor + ":" + device); d != names->devices.end()) card.Model = d->second;
      out.push_back(std::move(card));
    }
    return out;
  }

 private:
  std::string devicesDir_, idsPath_;
};

// ---- The locale ----

class SystemLocaleProbe final : public LocaleProbe {
 public:
  SystemLocaleProbe(std::function<const char*(const char*)> getenv, std::shared_ptr<Clock> clock)
      : getenv_(std::move(getenv)), clock_(std::move(clock)) {}

  Result<std::vector<std::string>> Locales() const override {
    std::vector<std::string> out;
    // Keeps the first place of a repeated tag and drops C, POSIX and empty parts:
    // LANGUAGE=fr_FR:en, LC_ALL=en_GB.UTF-8 and LANG=fr_FR.UTF-8 give fr-FR, en, en-GB.
    auto add = [&](std::string_view locale) {
      std::string tag = LocaleToTag(locale);
      if (!tag.empty() && std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(std::move(tag));
    };
    // This order is the preference order; getLocaleInfo takes the first tag found, so swapping
    // names can change the reported locale.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* value = getenv_(name);
      if (!value) continue;
      std::string_view rest(value);
      while (!rest.empty()) {
        const size_t colon = rest.find(':');
        add(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
      }
    }
    if (out.empty()) return Fail(NewError("cannot detect the system locale"));
    return out;
  }

  Zone CurrentZone() const override {
    // Asks for the clock's moment, so the offset and abbreviation are those in force then,
    // daylight saving included.
    const time_t now = static_cast<time_t>(clock_->Now().Unix());
    struct tm tm {};
    ::localtime_r(&now, &tm);
    return Zone{.offsetSeconds = tm.tm_gmtoff, .abbreviation = tm.tm_zone ? tm.tm_zone : ""};
  }

 private:
  std::function<const char*(const char*)> getenv_;
  std::shared_ptr<Clock> clock_;
};

// ---- The screens ----

class GdkScreenProbe final : public ScreenProbe {
 public:
  std::vector<Screen> ActiveScreens() const override {
    std::vector<Screen> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      if (!monitor) continue;
      GdkRectangle r{};
      gdk_monitor_get_geometry(monitor, &r);
      // GDK reports geometry in application pixels, so a 1920x1080 monitor at scale factor 2
      // becomes 3840x2160. Widening to int64_t before multiplying keeps the product from
      // overflowing int.
      const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
      out.push_back(Screen{.W = int64_t{r.width} * scale, .H = int64_t{r.height} * scale});
    }
    return out;
  }
};

}  // namespace

// Cuts codeset and modifier before comparing, so "C.UTF-8" is recognised as "C" and gives an empty
// string.
std::string LocaleToTag(std::string_view locale) {
  // language[_territory][.codeset][@modifier]
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return "";
  std::string tag(locale);
  std::replace(tag.begin(), tag.end(), '_', '-');
  return tag;
}

std::shared_ptr<const CPUProbe> NewProcCPUProbe(std::string cpuinfoPath) {
  return std::make_shared<ProcCPUProbe>(std::move(cpuinfoPath));
}

std::shared_ptr<const GPUProbe> NewPCIGPUProbe(std::string devicesDir, std::string pciIdsPath) {
  return std::make_shared<PCIGPUProbe>(std::move(devicesDir), std::move(pciIdsPath));
}

std::shared_ptr<const LocaleProbe> NewSystemLocaleProbe(std::function<const char*(const char*)> getenv,
                                                        std::shared_ptr<Clock> clock) {
  // An empty std::function throws when called and CurrentZone dereferences the clock, so both
  // defaults must be in place before the probe is built.
  if (!getenv) getenv = [](const char* name) { return std::getenv(name); };
  if (!clock) clock = SystemClock();
  return std::make_shared<SystemLocaleProbe>(std::move(getenv), std::move(clock));
}

std::shared_ptr<const ScreenProbe> NewGdkScreenProbe() { return std::make_shared<GdkScreenProbe>(); }

namespace {

class MainLoopScreenProbe final : public ScreenProbe {
 public:
  MainLoopScreenProbe(std::shared_ptr<const ScreenProbe> inner, MainLoopRunner run)
      : inner_(std::move(inner)), run_(std::move(run)) {}
  std::vector<Screen> ActiveScreens() const override {
    std::vector<Screen> out;
    // The lambda writes to the local out by reference, which works only because run_ waits for it
    // to finish. On failure a fresh empty list is returned and out is ignored.
    if (!run_([&] { out = inner_->ActiveScreens(); })) return {};
    return out;
  }

 private:
  std::shared_ptr<const ScreenProbe> inner_;
  MainLoopRunner run_;
};

}  // namespace

std::shared_ptr<const ScreenProbe> NewMainLoopScreenProbe(std::shared_ptr<const ScreenProbe> inner,
                                                          MainLoopRunner run) {
  return std::make_shared<MainLoopScreenProbe>(std::move(inner), std::move(run));
}

// The screen probe here is the direct GDK one; a caller off the GTK thread has to replace it with
// NewMainLoopScreenProbe before GetSysInfo.
Probes SystemProbes() {
  return Probes{.cpu = NewProcCPUProbe(),
                .gpu = NewPCIGPUProbe(),
                .locale = NewSystemLocaleProbe(),
                .screens = NewGdkScreenProbe()};
}

namespace {

Result<CPUInfo> getCPUInfo(const CPUProbe& probe) {
  auto cpus = probe.Processors();
  if (!cpus) return Fail(cpus.error());
  if (cpus->empty()) return Fail(ErrNoProcessors);
  return cpus->front();
}

Result<json::List<GPUInfo>> getGPUInfo(const GPUProbe& probe) {
  auto cards = probe.GraphicsCards();
  if (!cards) return Fail(cards.error());
  // A default-built list is written as null, while one built from an empty vector, as in
  // getScreensInfo, is written as [].
  if (cards->empty()) return json::List<GPUInfo>();
  return json::List<GPUInfo>(std::move(*cards));
}

Result<LocaleInfo> getLocaleInfo(const LocaleProbe& probe) {
  auto locales = probe.Locales();
  if (!locales) return Fail(locales.error());
  if (locales->empty()) return Fail(NewError("cannot detect the system locale"));
  Zone zone = probe.CurrentZone();
  return LocaleInfo{
      .Locale = locales->front(), .TimeShift = zone.offsetSeconds, .TimeZoneName = std::move(zone.abbreviation)};
}

ScreensInfo getScreensInfo(const ScreenProbe& probe) {
  return ScreensInfo{.Screens = json::List<Screen>(probe.ActiveScreens())};
}

}  // namespace

// The four probe pointers must be non-null, as each is dereferenced here. A failing step discards
// what the earlier steps gathered.
Result<SysInfo> GetSysInfo(const Probes& probes) {
  SysInfo info;
  auto cpu = getCPUInfo(*probes.cpu);
  // Both errors are wrapped, so Is finds the step as well as the cause, and the text reads "unable
  // to get CPU: zero count of processors".
  if (!cpu) return Fail(Errorf("%w: %w", ErrUnableToGetCPU, cpu.error()));
  info.CPU = std::move(*cpu);
  auto gpu = getGPUInfo(*probes.gpu);
  if (!gpu) return Fail(Errorf("%w: %w", ErrUnableToGetGPU, gpu.error()));
  info.GPU = std::move(*gpu);
  auto locale = getLocaleInfo(*probes.locale);
  if (!locale) return Fail(Errorf("%w: %w", ErrUnableToGetLocale, locale.error()));
  info.Locale = std::move(*locale);
  info.Screen = getScreensInfo(*probes.screens);
  return info;
}

Result<SysInfo> GetSysInfo() { return GetSysInfo(SystemProbes()); }

}  // namespace tessaro::desktop::machineconfig
