// What machine the desktop program runs on: the first processor, the
// graphics cards, the system locale with the current zone, and the screens.
//
//   auto info = machineconfig::GetSysInfo();          // the system's probes
//   auto info = machineconfig::GetSysInfo(probes);    // injected ones (tests)
//   if (!info && Is(info.error(), machineconfig::ErrUnableToGetLocale)) ...
//
// Each probe is a small interface; the system ones read /proc/cpuinfo, the
// PCI bus with the system's PCI ID list, the locale variables and GDK.
// Every function may be called from any thread except the GDK screen probe,
// which belongs on the GTK thread when a display is open: a program with a
// window asks it through NewMainLoopScreenProbe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "common/json/record.h"

namespace tessaro::desktop::machineconfig {

struct CPUInfo {
  std::string Model;
  std::string Vendor;
  static const json::Table& JsonTable();
};

struct GPUInfo {
  std::string Model;   // the PCI product name; empty when unknown
  std::string Vendor;  // the PCI vendor name; empty when unknown
  static const json::Table& JsonTable();
};

struct LocaleInfo {
  std::string Locale;        // language tag, e.g. "en-US"
  int64_t TimeShift = 0;     // seconds east of UTC, now
  std::string TimeZoneName;  // the zone's abbreviation, now
  static const json::Table& JsonTable();
};

struct Screen {
  int64_t W = 0;
  int64_t H = 0;
  static const json::Table& JsonTable();
};

struct ScreensInfo {
  json::List<Screen> Screens = json::List<Screen>::Empty();  // never null
  static const json::Table& JsonTable();
};

struct SysInfo {
  CPUInfo CPU;
  json::List<GPUInfo> GPU;  // null without graphics cards
  LocaleInfo Locale;
  ScreensInfo Screen;
  static const json::Table& JsonTable();
};

extern const Error ErrUnableToGetCPU;     // "unable to get CPU"
extern const Error ErrUnableToGetGPU;     // "unable to get GPU"
extern const Error ErrUnableToGetLocale;  // "unable to get locale"
extern const Error ErrNoProcessors;       // "zero count of processors"

// ---- Probes ----

class CPUProbe {
 public:
  virtual ~CPUProbe() = default;
  virtual Result<std::vector<CPUInfo>> Processors() const = 0;
};

class GPUProbe {
 public:
  virtual ~GPUProbe() = default;
  virtual Result<std::vector<GPUInfo>> GraphicsCards() const = 0;
};

struct Zone {
  int64_t offsetSeconds = 0;
  std::string abbreviation;
};

class LocaleProbe {
 public:
  virtual ~LocaleProbe() = default;
  // The system's locales as language tags, most preferred first.
  virtual Result<std::vector<std::string>> Locales() const = 0;
  virtual Zone CurrentZone() const = 0;
};

class ScreenProbe {
 public:
  virtual ~ScreenProbe() = default;
  // The active displays in order; none without a display.
  virtual std::vector<Screen> ActiveScreens() const = 0;
};

struct Probes {
  std::shared_ptr<const CPUProbe> cpu;
  std::shared_ptr<const GPUProbe> gpu;
  std::shared_ptr<const LocaleProbe> locale;
  std::shared_ptr<const ScreenProbe> screens;
};

// The processors listed in a cpuinfo file, in order.
std::shared_ptr<const CPUProbe> NewProcCPUProbe(std::string cpuinfoPath = "/proc/cpuinfo");
// The display controllers (PCI class 0x03) of a sysfs device folder, named
// from a PCI ID list; a missing list gives empty names.
std::shared_ptr<const GPUProbe> NewPCIGPUProbe(std::string devicesDir = "/sys/bus/pci/devices",
                                               std::string pciIdsPath = "/usr/share/misc/pci.ids");
// The locale from LANGUAGE, LC_ALL, LC_MESSAGES and LANG (read through
// getenv), the zone from the clock's local time. Null: the process's.
std::shared_ptr<const LocaleProbe> NewSystemLocaleProbe(std::function<const char*(const char*)> getenv = nullptr,
                                                        std::shared_ptr<Clock> clock = nullptr);
// The monitors of GDK's default display, in device pixels.
std::shared_ptr<const ScreenProbe> NewGdkScreenProbe();

// Runs a function on the GTK thread and waits for it; an error when it
// could not run it there.
using MainLoopRunner = std::function<Result<void>(std::function<void()>)>;
// inner's answer, asked on the thread run hands it to; no screens when run
// fails (the window has gone). May be called from any thread but that one.
std::shared_ptr<const ScreenProbe> NewMainLoopScreenProbe(std::shared_ptr<const ScreenProbe> inner, MainLoopRunner run);

// The four system probes.
Probes SystemProbes();

// "en_US.UTF-8@euro" as "en-US"; empty for "", "C" and "POSIX".
std::string LocaleToTag(std::string_view locale);

// ---- The record ----

Result<SysInfo> GetSysInfo(const Probes& probes);
Result<SysInfo> GetSysInfo();

}  // namespace tessaro::desktop::machineconfig
