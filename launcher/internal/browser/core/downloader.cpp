/*
 * Streams a browser archive from a country-dependent CDN into a new temporary file and returns
 * that file's path. The factory looks up the country once and fixes the CDN label for the life of
 * the downloader. For a download, the platform's link is rewritten to that CDN and checked, then
 * the response head opens the file before body chunks are appended to it. A Transfer carries state
 * from these callbacks back to the code that judges the outcome. Meanwhile a background task can
 * post the running byte count, and it is stopped once the stream ends.
 */
#include "launcher/internal/browser/core/downloader.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "common/format.h"
#include "common/http/client.h"
#include "common/http/download_url.h"
#include "common/oserror.h"
#include "common/sync/task_group.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/fs/files.h"
#include "launcher/internal/log/log.h"
#include "utils/cdn.h"
#include "utils/files.h"

namespace tessaro::launcher::core {

namespace http = common::http;

const json::Table& DownloadSpeedRequest::JsonTable() {
  using R = DownloadSpeedRequest;
  // Built once, on the first call, and shared by later ones. BytesDownloaded is filled from
  // std::to_string, so the count travels as text.
  static const json::Table t = json::Table::Of<R>("DownloadSpeedRequest",
                                                  {
                                                      {"bytesDownloaded", &R::BytesDownloaded, json::Required},
                                                      {"exitIP", &R::ExitIP, json::Required},
                                                      {"URL", &R::URL, json::Required},
                                                      {"geolocation", &R::Geolocation, json::Required},
                                                  },
                                                  {.policy = json::Policy::Plain});
  return t;
}

// Replaces the first occurrence only. The empty check matters because find("") matches at position
// 0, which would put the new origin in front of the whole URL.
std::string RewriteCoreURL(std::string_view url, std::string_view from, std::string_view to) {
  std::string out(url);
  if (from.empty()) return out;
  if (size_t at = out.find(from); at != std::string::npos) out.replace(at, from.size(), to);
  return out;
}

std::string WithHostLabel(std::string_view origin, std::string_view label) {
  size_t host = origin.find("://");
  host = host == std::string_view::npos ? 0 : host + 3;
  size_t end = origin.find_first_of(".:/", host);
  if (end == std::string_view::npos) end = origin.size();
  std::string out(origin);
  out.replace(host, end - host, label);
  return out;
}

// An empty result means there is no link for this build's platform; downloadCoreArchive turns it
// into ErrUnsupportedOS.
std::string PlatformURL(const LinkRecord& link) {
#if defined(__linux__) && defined(__x86_64__)
  return link.UrlLinuxAmd64;
#else
  (void)link;
  return "";
#endif
}

std::string DefaultCountryServiceURL() { return TESSARO_IP_INFO_SERVICE_URL; }

// A failed lookup does not stop the launcher: it is logged and the CDN for an empty country code
// is used instead.
std::string chooseCoreCDN(const Ctx& ctx, utils::HttpClient& client, std::string_view countryServiceURL) {
  auto country = utils::GetCountryCodeByIP(ctx, client, countryServiceURL);
  if (!country) {
    log::Log().Errorf("unable to get country code by IP: %v", country.error());
    return utils::GetCoreCDNByCountryCode("");
  }
  return utils::GetCoreCDNByCountryCode(*country);
}

namespace {

class ioUtilsImpl final : public IoUtils {
 public:
  Result<std::string> ReadFile(const std::string& path) override { return fs::ReadFile(path); }
};

// A one-line bar on standard error, redrawn when the whole percent moves.
class terminalProgressBarImpl final : public status::ProgressBar {
 public:
  terminalProgressBarImpl(int64_t total, std::string description)
      : total_(total), description_(std::move(description)) {}

  Error Add(int64_t bytes) override {
    std::lock_guard lock(mu_);
    done_ += bytes;
    // With a known total this is a whole percent, otherwise whole units of 2^20 bytes. With a
    // total of 1000, going from 10 to 15 bytes stays at 1, so nothing is redrawn.
    const int64_t shown = total_ > 0 ? done_ * 100 / total_ : done_ >> 20;
    if (shown == shown_) return {};
    shown_ = shown;
    if (total_ > 0) {
      std::fprintf(stderr, "\r%s %3lld%% (%lld/%lld MB)", description_.c_str(), static_cast<long long>(shown),
                   static_cast<long long>(done_ >> 20), static_cast<long long>(total_ >> 20));
    } else {
      std::fprintf(stderr, "\r%s %lld MB", description_.c_str(), static_cast<long long>(shown));
    }
    // The redraws use a carriage return and stay on one line, so a finished bar needs this newline
    // before other output.
    if (total_ > 0 && done_ >= total_) std::fputc('\n', stderr);
    return {};
  }

 private:
  // Guards done_ and shown_, which Add reads and changes together.
  std::mutex mu_;
  const int64_t total_;
  const std::string description_;
  int64_t done_ = 0;
  // No real value is -1, so the first Add draws even at 0 percent.
  int64_t shown_ = -1;
};

// Returns -1 when the header is missing, negative, too large for int64_t or followed by other
// characters: "12x" parses as 12 but stops short of the end. The progress bar treats a total of
// zero or less as unknown.
int64_t ContentLength(const http::Response& head) {
  const std::string* v = head.Header("Content-Length");
  if (!v) return -1;
  int64_t n = -1;
  auto [ptr, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  return ec == std::errc() && ptr == v->data() + v->size() && n >= 0 ? n : -1;
}

std::string TempDir(const std::string& configured) {
  if (!configured.empty()) return configured;
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

// write may take only part of the data, so the loop drops what was accepted and goes on with the
// rest. A call interrupted by a signal is repeated.
Error WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return NewError("write: " + common::ErrnoText(errno));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// The state of one transfer, shared by the sink's callbacks.
struct Transfer {
  int status = 0;  // of the answer, once its head arrived
  common::Fd file;
  std::string path;  // of the archive, once created
  // Kept apart from the stream's own error, so that the caller can report a file problem as such.
  Error createErr;
  // Stays null until a 200 head arrives, and also when the caller gave no task group.
  CancelFunc stopReporter;
};

class downloaderImpl final : public Downloader {
 public:
  downloaderImpl(bool terminalProgressBar, std::shared_ptr<IoUtils> ioUtils, DownloaderOptions options,
                 std::string cdnURL, std::shared_ptr<http::HttpRequestDoer> archives,
                 std::shared_ptr<http::HttpRequestDoer> reports)
      : ioUtils_(std::move(ioUtils)),
        terminalProgressBar_(terminalProgressBar),
        cdnURL_(std::move(cdnURL)),
        opts_(std::move(options)),
        clock_(opts_.clock ? opts_.clock : SystemClock()),
        archives_(std::move(archives)),
        reports_(std::move(reports)) {}

  // On success the temporary file stays on disk and its path goes to the caller. The sink may be
  // null; speed is a private copy, so setting its URL does not touch the caller's data.
  Result<std::string> downloadCoreArchive(const Ctx& ctx, const std::string& coreKey, const LinkRecord& link,
                                          std::shared_ptr<status::DownloadProgress> sink,
                                          DownloadSpeedData speed) override {
    const std::string url = ChosenURL(link);
    if (url.empty()) return Fail(Errorf("error getting download link: %s, err: %w", url, ErrUnsupportedOS));
    const std::string shown = http::RedactURL(url);
    // Nothing is sent to an address that breaks the rule.
    if (Error err = http::CheckDownloadURL(url)) return Fail(Errorf("error downloading %s, err: %w", shown, err));
    // Must be set before the stream starts, because OnHead hands speed to the reporter, which
    // copies it.
    speed.downloadURL = url;

    Transfer t;
    http::ResponseSink out;
    out.onHead = [&](const http::Response& head) -> Result<void> { return OnHead(t, head, coreKey, sink, speed); };
    out.write = [&](std::string_view chunk) -> Result<void> {
      // The file comes first, so the sink is given a chunk only after all of it was written.
      if (Error err = WriteAll(t.file.Get(), chunk)) return Fail(err);
      if (sink) {
        if (auto w = sink->Write(chunk); !w) return Fail(w.error());
      }
      return {};
    };
    auto resp = archives_->DoStream(ctx, {.method = "GET", .url = url}, out);
    // The copy is over: the reporter sends its last report on its own.
    if (t.stopReporter) t.stopReporter();

    // The recorded state is checked before resp, because a refusal in OnHead also ends the stream
    // early. For a 404, OnHead stores 404 and fails, and this branch can then name the code.
    if (t.status != 0 && t.status != 200) {
      return Fail(Errorf("error downloading %s, err: unexpected status code %d", shown, t.status));
    }
    if (t.createErr) return Fail(Errorf("error creating temp file for %s: %w", shown, t.createErr));
    if (!resp && t.path.empty()) return Fail(Errorf("error downloading %s, err: %w", shown, resp.error()));
    Error saved = resp ? Error() : resp.error();
    // Release gives up ownership so the descriptor is not closed a second time by t.file. The
    // result of close is checked because some file systems report a failed write only there.
    if (!saved && ::close(t.file.Release()) != 0) saved = NewError("close: " + common::ErrnoText(errno));
    if (saved) {
      // After a broken stream t.file still owns the descriptor. The partial archive is then
      // removed, so a path is returned only for a complete copy.
      t.file.Close();
      ::unlink(t.path.c_str());
      return Fail(Errorf("error saving %s to file: %w", shown, saved));
    }
    return t.path;
  }

 private:
  // The link of this platform, on the chosen CDN.
  std::string ChosenURL(const LinkRecord& link) const {
    // A copy, since the caller's record is const and must keep its original links.
    LinkRecord links = link;
    const std::string& from = opts_.defaultCDNOrigin;
    const std::string to = WithHostLabel(from, cdnURL_);
    for (std::string* u :
         {&links.UrlDarwinAmd64, &links.UrlDarwinArm64, &links.UrlLinuxAmd64, &links.UrlWindowsAmd64}) {
      *u = RewriteCoreURL(*u, from, to);
    }
    return PlatformURL(links);
  }

  // A 200 answer gets its file, the sink its length and the download its
  // speed reporter; any other answer ends the transfer before its body.
  Result<void> OnHead(Transfer& t, const http::Response& head, const std::string& coreKey,
                      const std::shared_ptr<status::DownloadProgress>& sink, const DownloadSpeedData& speed) {
    // Stored before anything can fail, as downloadCoreArchive reads it to explain a refusal.
    t.status = head.status;
    if (head.status != 200) return Fail(NewError("unexpected status"));
    auto file = utils::CreateUniqueFile(TempDir(opts_.tempDir), "qvxlauncher_" + coreKey + "_", "");
    if (!file) {
      t.createErr = file.error();
      return Fail(t.createErr);
    }
    t.file = std::move(file->first);
    t.path = std::move(file->second);
    if (sink) {
      const int64_t total = ContentLength(head);
      sink->SetTerminalProgressBar(terminalProgressBar_);
      sink->SetTotalBytes(total);
      if (terminalProgressBar_)
        sink->ProgressBar = std::make_shared<terminalProgressBarImpl>(total, "downloading browser");
    }
    // Comes last because nothing after it can fail: a started reporter always leaves its stop
    // function in t.
    t.stopReporter = StartReporter(speed, sink);
    return {};
  }

  // Reports every interval until stopped, then once more. The reports run
  // on the owner's tasks with its Ctx, so the last one is still sent after
  // the download ended; only the owner's shut-down ends them early. The
  // task holds what it uses: it may outlive this downloader.
  CancelFunc StartReporter(const DownloadSpeedData& speed, std::shared_ptr<status::DownloadProgress> sink) {
    if (!speed.tasks) return nullptr;
    // Derived from the task group's context, so either the returned stop function or the owner's
    // shut-down wakes the sleeping reporter.
    auto stop = WithCancel(speed.tasks->Context());
    Error err = speed.tasks->Go("core-speed", [doer = reports_, clock = clock_, every = opts_.speedReportInterval,
                                               until = stop.first, speed, sink](const Ctx& ctx) {
      auto report = [&] { Report(ctx, *doer, speed, sink ? sink->GetWrittenBytes() : 0); };
      while (!clock->Sleep(until, every)) report();
      report();
    });
    // A reporter that could not start is logged and the download carries on.
    if (err) log::Log().Errorf("error sending download data: %v", err);
    return stop.second;
  }

  // Errors end here in the log, so a failed report never changes the result of the download.
  static void Report(const Ctx& ctx, http::HttpRequestDoer& doer, const DownloadSpeedData& speed, int64_t bytes) {
    if (Error err = SendReport(ctx, doer, speed, bytes)) log::Log().Errorf("error sending download data: %v", err);
  }

  // Only a 201 answer counts as success; even a 200 is returned as an error. Longitude comes
  // before latitude in the geolocation text.
  static Error SendReport(const Ctx& ctx, http::HttpRequestDoer& doer, const DownloadSpeedData& speed, int64_t bytes) {
    DownloadSpeedRequest req{
        .BytesDownloaded = std::to_string(bytes),
        .ExitIP = speed.ipData.Ip,
        .URL = speed.downloadURL,
        .Geolocation = Sprintf("(%f, %f)", speed.ipData.Longitude, speed.ipData.Latitude),
    };
    auto body = json::Marshal(req);
    if (!body) {
      log::Log().Errorf("error marshalling: %v", body.error());
      return body.error();
    }
    auto resp = doer.Do(ctx, {.method = "POST",
                              .url = speed.downloadSpeedServiceURL,
                              .headers = {{"Content-Type", "application/json"}},
                              .body = std::move(*body)});
    if (!resp) return resp.error();
    if (resp->status != 201) {
      log::Log().Errorf("error sending download speed status: %d", resp->status);
      return Errorf("download speed service answered %d", resp->status);
    }
    return {};
  }

  std::shared_ptr<IoUtils> ioUtils_;  // kept for callers that read whole files; the download streams
  const bool terminalProgressBar_;
  const std::string cdnURL_;
  const DownloaderOptions opts_;
  // Must stay declared after opts_: members are initialised in declaration order, and this one
  // reads opts_.clock.
  const std::shared_ptr<Clock> clock_;
  std::shared_ptr<http::HttpRequestDoer> archives_;
  std::shared_ptr<http::HttpRequestDoer> reports_;
};

// Fatalf has to end the process, since the next line dereferences doer without another check.
std::shared_ptr<http::HttpRequestDoer> MustDoer(const http::ClientOptions& options, std::string_view what) {
  auto doer = http::NewHttpClient(options);
  if (!doer) log::Log().Fatalf("can't build the %s client: %v", what, doer.error());
  return *doer;
}

// Rounds toward zero, so anything below one millisecond becomes 0.
std::chrono::milliseconds Millis(Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d); }

}  // namespace

std::shared_ptr<IoUtils> NewIoUtils() { return std::make_shared<ioUtilsImpl>(); }

std::shared_ptr<Downloader> newDownloaderImpl(bool terminalProgressBar, std::shared_ptr<IoUtils> ioUtils,
                                              DownloaderOptions options) {
  auto country = MustDoer({.timeout = std::chrono::seconds(3), .extraCaPem = options.extraCaPem}, "country lookup");
  // Runs during construction and blocks the caller, which is why the lookup client has a short
  // timeout of 3 seconds.
  std::string cdnURL = chooseCoreCDN(Background(), *country, options.countryServiceURL);
  // Sets connect and stall limits but no overall timeout, so a slow download that keeps moving is
  // not cut off by a total limit here.
  auto archives = MustDoer({.connectTimeout = Millis(options.connectTimeout),
                            .stallTimeout = Millis(options.stallTimeout),
                            .extraCaPem = options.extraCaPem},
                           "core download");
  auto reports =
      MustDoer({.timeout = Millis(options.speedReportTimeout), .extraCaPem = options.extraCaPem}, "download speed");
  // options is moved only now, after the lookup and all three clients have read their settings
  // from it.
  return std::make_shared<downloaderImpl>(terminalProgressBar, std::move(ioUtils), std::move(options),
                                          std::move(cdnURL), std::move(archives), std::move(reports));
}

}  // namespace tessaro::launcher::core
