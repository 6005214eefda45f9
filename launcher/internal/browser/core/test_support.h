// What the core registry's tests share: a gateway whose two core calls go
// to the fake cloud (or answer what a test scripts) and are recorded, the
// fake cloud's answers, and core archives built from the fake adapter.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/format.h"
#include "launcher/internal/browser/core/downloader.h"
#include "launcher/internal/browser/storage/test_support.h"
#include "openapi/gen/browsercoreapi/client.h"
#include "openapi/gen/proxyapi/client.h"
#include "testing/archives.h"
#include "testing/fake_adapter/fake_adapter.h"
#include "testing/fake_cloud/fake_cloud.h"
#include "testing/fake_cloud/profile_manager.h"
#include "testing/temp_dir.h"

namespace tessaro::launcher::core::testing {

inline constexpr std::string_view kWorkspace = "0a1b2c3d-4e5f-4a6b-9c7d-8e9fa0b1c2d3";
inline constexpr std::string_view kVersion = "132.0.6834.83";
inline constexpr std::string_view kKey = "verdin_132.0.6834.83";
// The public-IP record the fake cloud answers: latitude 52.5, longitude 13.25.
inline constexpr std::string_view kIpData =
    R"({"accuracy":20,"altitude":34.5,"country_code":"DE","ip":"203.0.113.7","latitude":52.5,)"
    R"("longitude":13.25,"timezone":"Europe/Berlin"})";

// One GetCoreDownloadLink call.
struct LinkRequest {
  std::string workspaceID, browserType;
  int64_t majorVersion = 0;
  std::optional<int64_t> minorVersion;
};

// The link record's JSON with only the Linux link set.
inline std::string LinksJson(std::string_view version, std::string_view linuxURL) {
  return Sprintf(R"({"browser_version":%q,"url_darwin_amd64":"","url_darwin_arm64":"","url_linux_amd64":%q,)"
                 R"("url_windows_amd64":""})",
                 version, linuxURL);
}

// GetCoreDownloadLink and DirectConnectionIP answer through links and ip
// and are recorded; Serve points both at a fake cloud's routes. Every other
// method fails with ErrNotUsed.
class CoreGateway final : public storage::testing::StubGateway {
 public:
  std::function<Result<std::shared_ptr<LinkRecord>>(const LinkRequest&)> links;
  std::function<Result<std::shared_ptr<IpRecord>>(const std::string& workspaceID)> ip;

  // The two routes below base: the browser core service's and the IP lookup's.
  void Serve(const std::string& base) {
    auto bcs = gen::browsercoreapi::NewClientWithResponses(base);
    auto lookup = gen::proxyapi::NewClientWithResponses(base);
    links = [bcs = *bcs](const LinkRequest& r) -> Result<std::shared_ptr<LinkRecord>> {
      auto got = bcs->GetCoreDownloadLinkWithResponse(Background(), {.BrowserType = r.browserType,
                                                                     .CoreMinorVersion = r.minorVersion,
                                                                     .CoreVersion = r.majorVersion,
                                                                     .OsType = "linux_amd64"});
      if (!got) return Fail(got.error());
      if (got->StatusCode() != 200 || !got->JSONDefault || !got->JSONDefault->Data) {
        return Fail(Errorf("links answered %d", got->StatusCode()));
      }
      return std::make_shared<LinkRecord>(*got->JSONDefault->Data);
    };
    ip = [lookup = *lookup](const std::string&) -> Result<std::shared_ptr<IpRecord>> {
      auto got = lookup->ConnectionIpWithResponse(Background());
      if (!got) return Fail(got.error());
      if (got->StatusCode() != 200 || !got->JSONDefault || !got->JSONDefault->Data) {
        return Fail(Errorf("ip lookup answered %d", got->StatusCode()));
      }
      return std::make_shared<IpRecord>(*got->JSONDefault->Data);
    };
  }

  std::vector<LinkRequest> LinkCalls() const {
    std::lock_guard lock(mu_);
    return linkCalls_;
  }
  size_t IpCalls() const {
    std::lock_guard lock(mu_);
    return ipCalls_;
  }

  Result<std::shared_ptr<gen::responses_BCS::GetCoreDownloadLinkData>> GetCoreDownloadLink(
      const Ctx&, std::string_view workspaceID, std::string_view browserType, int64_t majorVersion,
      std::optional<int64_t> minorVersion) override {
    LinkRequest req{std::string(workspaceID), std::string(browserType), majorVersion, minorVersion};
    {
      std::lock_guard lock(mu_);
      linkCalls_.push_back(req);
    }
    return links ? links(req) : Fail(ErrNotUsed);
  }

  Result<std::shared_ptr<gen::responses_PROXY::IpResponseData>> DirectConnectionIP(
      const Ctx&, std::string_view workspaceID) override {
    {
      std::lock_guard lock(mu_);
      ++ipCalls_;
    }
    return ip ? ip(std::string(workspaceID)) : Fail(ErrNotUsed);
  }

 private:
  mutable std::mutex mu_;
  std::vector<LinkRequest> linkCalls_;
  size_t ipCalls_ = 0;
};

// A core archive: "adapter.bin" (0755) starting the fake adapter, beside
// the adapter's configuration, and whatever else the test adds. The
// adapter is started through a two-line script, so that archives stay a
// few hundred bytes instead of the adapter's tens of megabytes.
inline std::string CoreArchive(const ::tessaro::testing::FakeAdapterConfig& cfg = {},
                               std::vector<::tessaro::testing::ArchiveEntry> extra = {}) {
  ::tessaro::testing::TempDir tmp;
  (void)::tessaro::testing::WriteFakeAdapterConfig(tmp.Path(), cfg);
  std::vector<::tessaro::testing::ArchiveEntry> entries = {
      {.name = "adapter.bin",
       .data = Sprintf("#!/bin/sh\nexec %q \"$@\"\n", ::tessaro::testing::FakeAdapterPath()),
       .mode = 0755},
      {.name = ::tessaro::testing::kFakeAdapterConfigFile,
       .data = ::tessaro::testing::ReadFile(tmp.Join(::tessaro::testing::kFakeAdapterConfigFile))},
  };
  entries.insert(entries.end(), extra.begin(), extra.end());
  return ::tessaro::testing::MakeTarGz(entries);
}

}  // namespace tessaro::launcher::core::testing
