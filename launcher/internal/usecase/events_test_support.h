// The workspace events a test's fake cloud received, for the tests of the
// operations that send them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/json/record.h"
#include "testing/fake_cloud/fake_cloud.h"
#include "utils/workspace_log.h"

namespace tessaro::launcher::usecase::testing {

// Every event posted to "/events/create", in order, each checked for its
// Api-Key and tenant headers.
inline std::vector<utils::WorkspaceLogMessage> ReceivedEvents(const tessaro::testing::FakeCloud& cloud,
                                                              std::string_view apiKey) {
  std::vector<utils::WorkspaceLogMessage> out;
  for (const auto& r : cloud.Requests("POST", "/events/create")) {
    EXPECT_NE(r.Head().find("\r\nApi-Key: " + std::string(apiKey) + "\r\n"), std::string::npos) << r.Head();
    EXPECT_NE(r.Head().find("\r\nTenantid: qvx\r\n"), std::string::npos) << r.Head();
    utils::WorkspaceLogMessage m;
    EXPECT_FALSE(json::Unmarshal(r.body, m)) << r.body;
    out.push_back(m);
  }
  return out;
}

}  // namespace tessaro::launcher::usecase::testing
