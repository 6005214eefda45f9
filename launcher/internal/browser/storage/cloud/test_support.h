// What the tests of object storage and log upload share: the log they read
// and the launcher's gateway on the fake cloud.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "launcher/internal/browser/storage/test_support.h"
#include "launcher/internal/gateway/clients.h"
#include "launcher/internal/gateway/gateway.h"
#include "launcher/internal/gateway/jwt_token.h"
#include "launcher/internal/gateway/test_support.h"
#include "testing/fake_cloud/fake_cloud.h"
#include "testing/log_capture.h"

namespace tessaro::launcher::cloud::testing {

using namespace ::tessaro::launcher::gateway;  // the records of the methods
using storage::testing::StubGateway;

inline constexpr std::string_view kWorkspace = "0a1b2c3d-4e5f-4a6b-9c7d-8e9fa0b1c2d3";

// The process-wide logger of the test program writes here, at debug.
inline tessaro::testing::CaptureWriter& Logged() { return tessaro::testing::AppLog(); }

// The launcher's gateway on cloud's "/gw", holding a session of kWorkspace:
// the object calls reach the fake cloud's object storage routes below
// "/gw/api/v1", the import events its statistics routes below "/gw".
inline std::shared_ptr<Gateway> GatewayOn(const tessaro::testing::FakeCloud& cloud) {
  const std::string base = cloud.URL() + "/gw";
  auto jwt = New(CreatePamClient(base), {.hostID = [] { return Result<std::string>("h"); }});
  gateway::testing::Signer signer(SystemClock());
  const std::string token = signer.Sign(gateway::testing::FirstPartyClaims("u1", kWorkspace), std::chrono::hours(1));
  if (Error err = jwt->Update(kWorkspace, token, "refresh-secret")) return nullptr;
  return NewGateway(base, "", jwt);
}

}  // namespace tessaro::launcher::cloud::testing
