// Getting one core archive from the core CDN into a temporary file, and
// unpacking a gzip-compressed tar archive into a core folder.
//
//   auto downloader = newDownloaderImpl(terminalBar, NewIoUtils());
//   auto archive = downloader->downloadCoreArchive(ctx, "verdin_132.0.6834.83", *links, sink, speed);
//   if (Error err = unpack(*archive, depsDir + "/verdin_132.0.6834.83")) ...;
//
// An archive comes only over https with certificate checks, or over plain
// http from the loopback machine (tests); the link record carries no digest,
// so nothing else vouches for it. While it downloads, a speed reporter posts
// the bytes written to the download-speed service every 10 seconds and
// once more at the end; its failures are logged and never reach the
// download.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/ctx.h"
#include "common/error.h"
#include "common/json/record.h"
#include "common/time.h"
#include "launcher/internal/browser/status/profile_status.h"
#include "openapi/gen/responses_BCS/core.h"
#include "openapi/gen/responses_PROXY/ip.h"
#include "utils/ip.h"

namespace tessaro::common {
class TaskGroup;
}  // namespace tessaro::common

namespace tessaro::launcher::core {

using LinkRecord = gen::responses_BCS::GetCoreDownloadLinkData;
using IpRecord = gen::responses_PROXY::IpResponseData;

// Reads a whole file.
class IoUtils {
 public:
  virtual ~IoUtils() = default;
  virtual Result<std::string> ReadFile(const std::string& path) = 0;
};
std::shared_ptr<IoUtils> NewIoUtils();

// The context of one download's speed reports.
struct DownloadSpeedData {
  std::string downloadURL{};  // the archive's, once chosen
  std::string downloadSpeedServiceURL{};
  IpRecord ipData{};
  // Where the speed reporter runs (the core registry's own tasks, joined
  // at its shut-down); null sends no reports.
  common::TaskGroup* tasks = nullptr;
};

// The body of one speed report; every member is text and always written.
struct DownloadSpeedRequest {
  std::string BytesDownloaded;  // "bytesDownloaded", decimal
  std::string ExitIP;           // "exitIP"
  std::string URL;              // "URL"
  std::string Geolocation;      // "geolocation": "(<longitude>, <latitude>)", six decimals
  static const json::Table& JsonTable();
};

class Downloader {
 public:
  virtual ~Downloader() = default;
  // Saves the archive of the running platform's link as a new 0600 file
  // "qvxlauncher_<key>_<random>" in the temporary folder and returns its
  // path; the caller removes it. Every chunk goes to the file, then to the
  // sink. A failure leaves no file. ctx ends the transfer.
  virtual Result<std::string> downloadCoreArchive(const Ctx& ctx, const std::string& coreKey, const LinkRecord& link,
                                                  std::shared_ptr<status::DownloadProgress> sink,
                                                  DownloadSpeedData speed) = 0;
};

// The build's IP-information service: empty in development and test builds,
// so that nothing asks outside the machine.
std::string DefaultCountryServiceURL();

struct DownloaderOptions {
  // The IP-information service that tells the country (https only); its
  // failure, or an empty address, keeps the default CDN.
  std::string countryServiceURL{DefaultCountryServiceURL()};
  // The origin that link records name; its first host label is replaced by
  // the chosen CDN's label ("cores-cn" for China).
  std::string defaultCDNOrigin = "https://cores.tessaro.app";
  // Where archives are saved: $TMPDIR, else /tmp, when empty.
  std::string tempDir{};
  Duration connectTimeout = std::chrono::seconds(30);
  // A transfer that moves no byte for this long fails.
  Duration stallTimeout = std::chrono::seconds(60);
  // The whole of one speed report.
  Duration speedReportTimeout = std::chrono::seconds(10);
  Duration speedReportInterval = std::chrono::seconds(10);
  // Trusted besides the system's certificates (tests: the fake cloud's).
  std::string extraCaPem{};
  // The speed reporter's interval; the system clock when null.
  std::shared_ptr<Clock> clock{};
};

// Chooses the CDN label once: the country lookup waits at most 3 s per
// request. A doer that cannot be built ends the process.
std::shared_ptr<Downloader> newDownloaderImpl(bool terminalProgressBar, std::shared_ptr<IoUtils> ioUtils,
                                              DownloaderOptions options = {});

// The core CDN label for this machine's country: the China mirror's for
// exactly "CN", the default one otherwise and when the lookup fails.
std::string chooseCoreCDN(const Ctx& ctx, utils::HttpClient& client, std::string_view countryServiceURL);

// url with the first occurrence of from replaced by to.
std::string RewriteCoreURL(std::string_view url, std::string_view from, std::string_view to);
// origin ("scheme://label.domain") with its first host label replaced.
std::string WithHostLabel(std::string_view origin, std::string_view label);

// The running platform's link of the record; empty where none is offered
// (and on a platform without cores).
std::string PlatformURL(const LinkRecord& link);

struct ExtractLimits {
  uint64_t maxEntries = 200'000;
  uint64_t maxBytes = 16ull << 30;  // content of every file together
};

// An entry outside the destination: "<name>: illegal file path".
extern const Error ErrIllegalArchivePath;
// An entry count or size beyond ExtractLimits.
extern const Error ErrCoreArchiveTooLarge;
// A link out of the folder, a hard link to no entry written, a device or
// a fifo, or an entry that would be written through a link.
extern const Error ErrUnsafeArchiveEntry;

// Unpacks the gzip-compressed tar archive into destination, made with its
// missing parents (0755). Folders get 0755; files keep their permission
// bits without group or other write and without set-id bits. Symbolic
// links must point inside the folder and hard links at a file written
// before them; nothing is ever written through a link. On failure the
// folders this call made are removed again.
Error Extract(const std::string& archivePath, const std::string& destination, const ExtractLimits& limits = {});

// Replaces destination with the archive's content: removes it, makes it
// again (0755) and extracts; a failed extraction removes destination.
Error unpack(const std::string& archivePath, const std::string& destination, const ExtractLimits& limits = {});

}  // namespace tessaro::launcher::core
