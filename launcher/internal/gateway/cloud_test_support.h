// The fixture of the gateway's method tests: a fake cloud serving the
// services under "/gw", a token store on a manual clock holding a session
// of kWorkspace, and the log the calls write (cleared before each test).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "launcher/internal/gateway/clients.h"
#include "launcher/internal/gateway/gateway.h"
#include "launcher/internal/gateway/jwt_token.h"
#include "launcher/internal/gateway/test_support.h"
#include "testing/fake_cloud/fake_cloud.h"

namespace tessaro::launcher::gateway::testing {

// Writes at path a JSON reply of kMaxReplyBytes + 1 bytes: a success
// envelope opening a text that runs on (as zero bytes, so the file stays
// sparse) past the cap. The fake cloud streams it from the file.
inline void WriteOverlongReply(const std::string& path) {
  std::ofstream(path) << R"({"status":{"error_code":"","http_code":200,"message":""},"data":{"pad":")";
  std::filesystem::resize_file(path, kMaxReplyBytes + 1);
}

inline constexpr std::string_view kWorkspace = "0f8fad5b-d9cb-469f-a165-70867728950e";
// A workspace the token store holds no session of.
inline constexpr std::string_view kNoSession = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

class CloudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Logged();
    auto started = cloud.Start();
    ASSERT_TRUE(started) << started.error().Text();
    jwt = New(CreatePamClient(Base()), {.clock = clock, .hostID = [] { return Result<std::string>("h"); }});
    token = signer.Sign(FirstPartyClaims("u1", kWorkspace), std::chrono::hours(1));
    ASSERT_FALSE(jwt->Update(kWorkspace, token, "refresh-secret"));
    Logged().Clear();
  }

  // The gateway base URL.
  std::string Base() const { return cloud.URL() + "/gw"; }
  // The requests to this method and path below the base.
  std::vector<tessaro::testing::RecordedRequest> Sent(std::string_view method, std::string_view path) const {
    return cloud.Requests(method, "/gw" + std::string(path));
  }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(Time::FromUnix(1'700'000'000));
  Signer signer{clock};
  tessaro::testing::FakeCloud cloud;
  std::shared_ptr<JwtToken> jwt;
  std::string token;
};

}  // namespace tessaro::launcher::gateway::testing
