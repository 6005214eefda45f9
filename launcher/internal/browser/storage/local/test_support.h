// What the tests of the local profile storage share: identifiers, the log
// they read and a gateway whose only working call is GetNewVersionValue.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher/internal/browser/storage/test_support.h"
#include "testing/log_capture.h"

namespace tessaro::launcher::local::testing {

using namespace ::tessaro::launcher::gateway;  // the records of the stubbed methods

// Identifiers of the profile folder the tests use.
inline constexpr std::string_view kUser = "6c1f0b2e-3d4a-4b5c-8d6e-7f8091a2b3c4";
inline constexpr std::string_view kWorkspace = "0a1b2c3d-4e5f-4a6b-9c7d-8e9fa0b1c2d3";
inline constexpr std::string_view kProfile = "f0e1d2c3-b4a5-4968-a7b6-c5d4e3f2a1b0";

// The process-wide logger of the test program writes here, at debug.
inline tessaro::testing::CaptureWriter& Logged() { return tessaro::testing::AppLog(); }

// The arguments of one GetNewVersionValue call.
struct VersionRequest {
  std::string workspaceID, folderID, profileID;
  int64_t currentVersion = 0;
};

// Answers GetNewVersionValue with next (current + 1 when unset) and records
// each call; every other method fails with ErrNotUsed.
class VersionGateway final : public storage::testing::StubGateway {
 public:
  std::function<Result<int64_t>(const VersionRequest&)> next;

  std::vector<VersionRequest> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

  Result<int64_t> GetNewVersionValue(const Ctx&, std::string_view workspaceID, std::string_view folderID,
                                     std::string_view profileID, int64_t currentVersion) override {
    VersionRequest req{std::string(workspaceID), std::string(folderID), std::string(profileID), currentVersion};
    {
      std::lock_guard lock(mu_);
      calls_.push_back(req);
    }
    return next ? next(req) : Result<int64_t>(currentVersion + 1);
  }

 private:
  mutable std::mutex mu_;
  std::vector<VersionRequest> calls_;
};

}  // namespace tessaro::launcher::local::testing
