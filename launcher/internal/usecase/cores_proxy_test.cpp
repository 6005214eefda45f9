#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/json/record.h"
#include "launcher/internal/browser/proxy/proxy.h"
#include "launcher/internal/browser/storage/cloud/log_storage.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/usecase/test_support.h"
#include "testing/log_capture.h"

namespace tessaro::launcher::usecase {
namespace {

using testing::CallLog;
using testing::Fakes;
using testing::StatusText;

constexpr std::string_view kAuthorization = "Bearer caller-token";
const std::string kAuthenticate = "Authenticate " + std::string(kAuthorization);

std::string LogText() { return tessaro::testing::AppLog().Text(); }

// The browser service with its core operations scripted and logged.
class CoreBrowser : public testing::FakeBrowserService {
 public:
  explicit CoreBrowser(std::shared_ptr<CallLog> log) : FakeBrowserService(log), log_(std::move(log)) {}

  Result<int64_t> latest = int64_t{131};
  Error downloadErr;
  Error deleteErr;
  service::CoreCatalogue available;
  std::map<std::string, std::vector<std::string>> loaded;

  Result<int64_t> GetLatestCore(const Ctx&, const std::string& ws, const std::string& type) override {
    log_->Add("GetLatestCore " + ws + " " + type);
    return latest;
  }
  Result<std::string> DownloadCore(const Ctx&, const std::string& ws, const std::string& type, int major,
                                   std::optional<int> minor) override {
    log_->Add("DownloadCore " + ws + " " + type + " " + std::to_string(major) + (minor ? " minor" : ""));
    if (downloadErr) return Fail(downloadErr);
    return std::string("/cores/x");
  }
  service::CoreCatalogue AvailableCores(const Ctx&, const std::string& ws) override {
    log_->Add("AvailableCores " + ws);
    return available;
  }
  std::vector<std::string> LoadedCores(const std::string& type) override { return loaded[type]; }
  Result<void> DeleteCore(const std::string& type, int major) override {
    log_->Add("DeleteCore " + type + " " + std::to_string(major));
    if (deleteErr) return Fail(deleteErr);
    return {};
  }

 private:
  std::shared_ptr<CallLog> log_;
};

class FakeProxy : public proxy::Proxy {
 public:
  explicit FakeProxy(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  Error createErr;
  Error checkErr;
  proxy::IpResponseData exit{5, 6, "DE", "203.0.113.9", 52.5f, 13.4f, "Europe/Berlin"};

  Result<proxy::IpResponseData> CheckConnection(const Ctx&, std::string_view ws, const std::optional<adapter::Proxy>& p,
                                                bool leakCheck) override {
    log_->Add("CheckConnection " + std::string(ws) + " " + (p ? p->Type + " " + p->Host : "none") +
              (leakCheck ? " leak" : ""));
    if (checkErr) return Fail(checkErr);
    return exit;
  }
  Result<adapter::Proxy> Create(std::string_view type, std::string_view host, int64_t port, std::string_view user,
                                std::string_view password, bool saveTraffic) override {
    log_->Add("Create " + std::string(type) + " " + std::string(host) + " " + std::to_string(port) + " " +
              std::string(user) + " " + std::string(password) + (saveTraffic ? " save" : ""));
    if (createErr) return Fail(createErr);
    return adapter::Proxy{std::string(type), std::string(host),     static_cast<int>(port),
                          std::string(user), std::string(password), saveTraffic};
  }
  Result<adapter::Proxy> CreateISP(const Ctx&, std::string_view ws, std::string_view ispIPID,
                                   bool saveTraffic) override {
    log_->Add("CreateISP " + std::string(ws) + " " + std::string(ispIPID) + (saveTraffic ? " save" : ""));
    if (createErr) return Fail(createErr);
    return adapter::Proxy{"socks5", "isp.example", 1080, "", "", saveTraffic};
  }

 private:
  std::shared_ptr<CallLog> log_;
};

class FakeLogs : public cloud::LogCloudStorage {
 public:
  explicit FakeLogs(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  Error err;
  Error UploadLogs(const Ctx&, std::string_view day, const std::map<std::string, std::string>& files) override {
    std::string call = "UploadLogs " + std::string(day);
    for (const auto& [name, bytes] : files) call += " " + name + "=" + bytes;
    log_->Add(call);
    return err;
  }

 private:
  std::shared_ptr<CallLog> log_;
};

struct World {
  Fakes fakes;
  std::shared_ptr<CoreBrowser> browser = std::make_shared<CoreBrowser>(fakes.log);
  std::shared_ptr<FakeProxy> proxy = std::make_shared<FakeProxy>(fakes.log);
  std::shared_ptr<FakeLogs> logs = std::make_shared<FakeLogs>(fakes.log);

  std::shared_ptr<LauncherService> Service() {
    Fields f = fakes.MakeFields();
    f.browserService = browser;
    f.proxy = proxy;
    f.logCloudStorage = logs;
    return NewFromFields(std::move(f));
  }
};

struct Row {
  std::string name;
  std::function<void(World&)> arrange;
  std::function<std::string(LauncherService&)> run;  // the reply as JSON
  std::string reply;
  std::vector<std::string> calls;
};

void RunRows(const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    World s;
    if (row.arrange) row.arrange(s);
    auto svc = s.Service();
    EXPECT_EQ(row.run(*svc), row.reply);
    EXPECT_EQ(s.fakes.log->Calls(), row.calls);
  }
}

std::string Reply(std::string_view code, int http, std::string_view message) {
  return *json::Marshal(launcherapi::Response{ResponseStatus{std::string(code), http, std::string(message)}});
}

std::string Load(LauncherService& s, std::string_view strict, std::optional<std::string> type,
                 std::optional<std::string> version) {
  launcherapi::LoadBrowserCoreParams p;
  p.BrowserType = std::move(type);
  p.Version = std::move(version);
  return *json::Marshal(s.LoadBrowserCore(Background(), kAuthorization, strict, p));
}

std::string Delete(LauncherService& s, std::string_view strict, std::optional<std::string> type, int64_t version) {
  launcherapi::DeleteBrowserCoreParams p;
  p.BrowserType = std::move(type);
  p.Version = version;
  return *json::Marshal(s.DeleteBrowserCore(Background(), kAuthorization, strict, p));
}

TEST(Cores, LoadAndDelete) {
  const std::string started = Reply("", 200, "Download started");
  const std::string unresolved = Reply("BAD_REQUEST_VALUES", 400, "failed to resolve latest core version");
  const std::string latestVerdin = "GetLatestCore ws-1 verdin";
  const std::vector<Row> rows = {
      {"no parameters: the newest verdin",
       {},
       [](LauncherService& s) { return Load(s, "", {}, {}); },
       started,
       {kAuthenticate, latestVerdin, "DownloadCore ws-1 verdin 131"}},
      {"strict without parameters",
       {},
       [](LauncherService& s) { return Load(s, "true", {}, "131"); },
       Reply("BAD_REQUEST_VALUES", 400, "in strict mode both browser_type and version parameters are required"),
       {kAuthenticate}},
      {"LATEST in capitals",
       {},
       [](LauncherService& s) { return Load(s, "true", "tarsier", "LATEST"); },
       started,
       {kAuthenticate, "GetLatestCore ws-1 tarsier", "DownloadCore ws-1 tarsier 131"}},
      {"a version with letters",
       {},
       [](LauncherService& s) { return Load(s, "", "verdin", "12a"); },
       Reply("BAD_REQUEST_VALUES", 400, "Invalid core version major value: '12a'"),
       {kAuthenticate}},
      {"latest answers no version",
       [](World& s) { s.browser->latest = int64_t{0}; },
       [](LauncherService& s) { return Load(s, "", {}, "latest"); },
       unresolved,
       {kAuthenticate, latestVerdin}},
      {"latest fails",
       [](World& s) { s.browser->latest = Fail(ErrServiceUnavailable); },
       [](LauncherService& s) { return Load(s, "", "", ""); },
       unresolved,
       {kAuthenticate, latestVerdin}},
      {"latest is resolved before the type is checked",
       {},
       [](LauncherService& s) { return Load(s, "", "chrome", "Latest"); },
       Reply("BAD_REQUEST_VALUES", 400, "Invalid browser type value: 'chrome'"),
       {kAuthenticate, "GetLatestCore ws-1 chrome"}},
      {"repair started counts as success",
       [](World& s) { s.browser->downloadErr = ErrCoreRepairStarted; },
       [](LauncherService& s) { return Load(s, "", "tarsier", "128"); },
       started,
       {kAuthenticate, "DownloadCore ws-1 tarsier 128"}},
      {"download started counts as success",
       [](World& s) { s.browser->downloadErr = Wrap(ErrCoreDownloadingStarted, "core 128"); },
       [](LauncherService& s) { return Load(s, "", "tarsier", "128"); },
       started,
       {kAuthenticate, "DownloadCore ws-1 tarsier 128"}},
      {"already started goes through the table",
       [](World& s) { s.browser->downloadErr = ErrCoreDownloadingAlreadyStarted; },
       [](LauncherService& s) { return Load(s, "", "tarsier", "128"); },
       *json::Marshal(launcherapi::Response{ToStatus(HandleError(ErrCoreDownloadingAlreadyStarted))}),
       {kAuthenticate, "DownloadCore ws-1 tarsier 128"}},
      {"load by a refused caller",
       [](World& s) { s.fakes.auth->identity = Fail(ErrInvalidToken); },
       [](LauncherService& s) { return Load(s, "", {}, {}); },
       *json::Marshal(launcherapi::Response{ToStatus(HandleAuthErrors(ErrInvalidToken))}),
       {kAuthenticate}},

      {"delete version -1",
       {},
       [](LauncherService& s) { return Delete(s, "", "tarsier", -1); },
       Reply("BAD_REQUEST_VALUES", 400, "Core version value must be positive number: '-1'"),
       {kAuthenticate}},
      {"delete version 0",
       {},
       [](LauncherService& s) { return Delete(s, "", {}, 0); },
       Reply("", 200, ""),
       {kAuthenticate, "DeleteCore verdin 0"}},
      {"delete strict without type",
       {},
       [](LauncherService& s) { return Delete(s, "true", "", 120); },
       Reply("BAD_REQUEST_VALUES", 400, "In strict mode browser_type is required"),
       {kAuthenticate}},
      {"delete of an unknown type",
       {},
       [](LauncherService& s) { return Delete(s, "", "Verdin", 120); },
       Reply("BAD_REQUEST_VALUES", 400, "Invalid browser type value: 'Verdin'"),
       {kAuthenticate}},
      {"delete beyond the registry's numbers",
       {},
       [](LauncherService& s) { return Delete(s, "", {}, 4294967416); },
       Reply("BAD_REQUEST_VALUES", 400, "Core version value is too large: '4294967416'"),
       {kAuthenticate}},
      {"delete fails",
       [](World& s) { s.browser->deleteErr = NewError("core is in use"); },
       [](LauncherService& s) { return Delete(s, "", "tarsier", 120); },
       Reply("INTERNAL_SERVER_ERROR", 500, "Error deleting core: core is in use"),
       {kAuthenticate, "DeleteCore tarsier 120"}},
  };
  RunRows(rows);
}

TEST(Cores, LoadedCoresAgainstTheNewest) {
  const std::vector<Row> rows = {
      {"verdin is the newest, no tarsier installed",
       [](World& s) {
         s.browser->available = {{"verdin", {120, 131, 125}}, {"tarsier", {130, 128}}};
         // "1310.2" is not version 131.
         s.browser->loaded = {{"verdin", {"1310.2", "131.0.6778.86"}}};
       },
       [](LauncherService& s) { return *json::Marshal(s.LoadedBrowserCores(Background(), kAuthorization)); },
       R"({"data":[{"is_latest":true,"latest_version":"131","type":"verdin","versions":["1310.2","131.0.6778.86"]},)"
       R"({"is_latest":false,"latest_version":"130","type":"tarsier","versions":[]}],)"
       R"("status":{"error_code":"","http_code":200,"message":""}})",
       {kAuthenticate, "AvailableCores ws-1"}},
      {"an old core only",
       [](World& s) {
         s.browser->available = {{"verdin", {131}}, {"tarsier", {130}}};
         s.browser->loaded = {{"verdin", {"1310.2"}}, {"tarsier", {"129"}}};
       },
       [](LauncherService& s) {
         auto r = s.LoadedBrowserCores(Background(), kAuthorization);
         return std::string(r.Data && !*(*r.Data)[0].IsLatest && !*(*r.Data)[1].IsLatest ? "none latest" : "?");
       },
       "none latest",
       {kAuthenticate, "AvailableCores ws-1"}},
      {"no tarsier on offer",
       [](World& s) {
         s.browser->available = {{"verdin", {131}}, {"tarsier", {}}};
       },
       [](LauncherService& s) { return *json::Marshal(s.LoadedBrowserCores(Background(), kAuthorization)); },
       R"({"status":{"error_code":"INTERNAL_SERVER_ERROR","http_code":500,"message":"Empty available cores list"}})",
       {kAuthenticate, "AvailableCores ws-1"}},
      {"nothing on offer",
       {},
       [](LauncherService& s) { return StatusText(s.LoadedBrowserCores(Background(), kAuthorization).Status); },
       "INTERNAL_SERVER_ERROR 500 Empty available cores list",
       {kAuthenticate, "AvailableCores ws-1"}},
  };
  RunRows(rows);
}

// The proxy body as the entry point hands it over.
struct Body {
  std::string host = "10.0.0.1";
  std::optional<std::string> isp{};
  std::optional<std::string> password{};
  std::optional<std::string> type{};
  std::optional<std::string> username{};
  std::optional<int64_t> port{};
};

std::string Check(LauncherService& s, const Body& b, std::string_view strict = "") {
  return *json::Marshal(
      s.ValidateProxy(Background(), strict, "ws-1", b.host, b.isp, b.password, b.port, true, b.type, b.username));
}

TEST(ProxyCheck, Cases) {
  const std::string exitData =
      R"({"data":{"accuracy":5,"altitude":6,"country_code":"DE","ip":"203.0.113.9","latitude":52.5,)"
      R"("longitude":13.4,"timezone":"Europe/Berlin"},"status":{"error_code":"","http_code":200,"message":""}})";
  const Error tls = Errorf("%w: proxy at 10.0.0.1:443", ErrTLSHandshake);
  const Error lost = Wrap(ErrProxyConnectionIPData, "connection refused");
  auto mapped = [](const Error& err, bool isp) { return ToStatus(HandleError(ProxyConnectionError(isp, err))); };
  auto withMessage = [](ResponseStatus st, std::string message) {
    st.Message = std::move(message);
    return *json::Marshal(launcherapi::Response{st});
  };
  const std::vector<Row> rows = {
      {"isp_ip_id ignores every other field",
       {},
       [](LauncherService& s) { return Check(s, Body{.host = "", .isp = "isp-1", .password = "pw", .type = "ftp"}); },
       exitData,
       {"CreateISP ws-1 isp-1 save", "CheckConnection ws-1 socks5 isp.example"}},
      {"lenient: the type defaults to http",
       {},
       [](LauncherService& s) { return Check(s, Body{.username = "u", .port = 8080}); },
       exitData,
       {"Create http 10.0.0.1 8080 u  save", "CheckConnection ws-1 http 10.0.0.1"}},
      {"the TLS handshake fails",
       [&](World& s) { s.proxy->checkErr = tls; },
       [](LauncherService& s) { return Check(s, Body{.type = "https"}); },
       withMessage(mapped(tls, false), tls.Text() + ": Consider changing protocol to HTTP"),
       {"Create https 10.0.0.1 0   save", "CheckConnection ws-1 https 10.0.0.1"}},
      {"no exit address through the proxy",
       [&](World& s) { s.proxy->checkErr = lost; },
       [](LauncherService& s) { return Check(s, Body{.isp = "isp-2"}); },
       withMessage(mapped(lost, true), "Couldn't make connection using provided proxy"),
       {"CreateISP ws-1 isp-2 save", "CheckConnection ws-1 socks5 isp.example"}},
      {"the proxy cannot be made",
       [](World& s) { s.proxy->createErr = ErrInvalidProxyType; },
       [](LauncherService& s) { return Check(s, Body{.type = "ftp"}); },
       *json::Marshal(launcherapi::Response{ToStatus(HandleError(ErrInvalidProxyType))}),
       {"Create ftp 10.0.0.1 0   save"}},
  };
  RunRows(rows);
  EXPECT_NE(mapped(tls, false).ErrorCode, "");
}

TEST(ProxyCheck, StrictValidationNamesTheMissingField) {
  World s;
  auto r = s.Service()->ValidateProxy(Background(), "true", "ws-1", "h", {}, {}, {}, {}, {}, {});
  EXPECT_EQ(r.Status.ErrorCode, "BAD_REQUEST_VALUES");
  EXPECT_EQ(r.Status.HttpCode, 400);
  EXPECT_NE(r.Status.Message.find("missing field value"), std::string::npos) << r.Status.Message;
  EXPECT_TRUE(s.fakes.log->Calls().empty());
}

// Neither failure line of the check shows the proxy's credentials, in an
// address or as they were given.
TEST(ProxyCheck, FailureLinesHideCredentials) {
  const Body body{.password = "p@ssw0rd!", .type = "http", .username = "proxyuser7", .port = 3128};
  const Error inAddress =
      NewError("dial http://proxyuser7:p%40ssw0rd%21@127.0.0.1:3128/?token=abc failed; proxyuser7:p@ssw0rd! refused");
  for (bool atCreate : {true, false}) {
    SCOPED_TRACE(atCreate ? "create" : "check");
    tessaro::testing::AppLog().Clear();
    World s;
    (atCreate ? s.proxy->createErr : s.proxy->checkErr) = inAddress;
    auto r = Check(*s.Service(), body);
    EXPECT_NE(r.find("\"http_code\":"), std::string::npos);
    const std::string logged = LogText();
    EXPECT_NE(logged.find(atCreate ? "can't create proxy from provided data: dial http://127.0.0.1:3128/ failed"
                                   : "Couldn't make connection using provided proxy: dial http://127.0.0.1:3128/"),
              std::string::npos)
        << logged;
    for (std::string_view secret : {"proxyuser7", "p@ssw0rd!", "p%40ssw0rd%21", "token=abc"}) {
      EXPECT_EQ(logged.find(secret), std::string::npos) << secret << " in " << logged;
    }
  }
}

TEST(LogsAndMachine, UploadAndMachineID) {
  World s;
  auto svc = s.Service();
  EXPECT_EQ(*json::Marshal(svc->UploadLocalLogs(Background(), "20240501", {{"a.log", "x"}})), Reply("", 200, ""));
  s.logs->err = ErrServiceUnavailable;
  tessaro::testing::AppLog().Clear();
  EXPECT_EQ(*json::Marshal(svc->UploadLocalLogs(Background(), "20240502", {{"b.log", "y"}})),
            Reply("INTERNAL_COMM_ERROR", 500, "Failed to upload log files to cloud"));
  EXPECT_NE(LogText().find("failed to upload log files to cloud, err: service is temporarily unavailable"),
            std::string::npos);
  EXPECT_EQ(*json::Marshal(svc->GetMachineID()),
            R"({"data":{"machine_id":"machine-1"},"status":{"error_code":"","http_code":200,"message":""}})");
  EXPECT_EQ(s.fakes.log->Calls(),
            (std::vector<std::string>{"UploadLogs 20240501 a.log=x", "UploadLogs 20240502 b.log=y", "GetMachineID"}));
}

}  // namespace
}  // namespace tessaro::launcher::usecase
