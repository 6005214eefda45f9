#include "launcher/internal/usecase/launcher_service.h"

#include <gtest/gtest.h>

#include "common/json/record.h"
#include "launcher/internal/browser/cleanup/cleaner.h"
#include "launcher/internal/usecase/test_support.h"
#include "testing/temp_dir.h"

namespace tessaro::launcher::usecase {
namespace {

// New builds its own authenticator and keeps the cleaner it was given; the
// desktop's instance (no forcing, no list) is built the same way.
TEST(New, BuildsAServiceOverTheGivenParts) {
  testing::Fakes fakes;
  tessaro::testing::TempDir dir;
  auto cleaner = cleanup::New(local::NewProfileLocalStorage(dir.Path()), fakes.pm, nullptr);
  auto svc = New(fakes.context, fakes.browser, nullptr, nullptr, cleaner, nullptr, nullptr, fakes.jwt, nullptr, nullptr,
                 nullptr, nullptr, nullptr, nullptr, fakes.pm, false, {});
  ASSERT_TRUE(svc);
  EXPECT_EQ(svc->Cleaner(), cleaner);
  EXPECT_EQ(json::Marshal(svc->GetVersion()).value_or(""),
            R"({"data":{"env":"prod","version":"1.2.3"},"status":{"error_code":"","http_code":200,"message":""}})");
}

}  // namespace
}  // namespace tessaro::launcher::usecase
