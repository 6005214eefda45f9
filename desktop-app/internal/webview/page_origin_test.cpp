// The launcher admits the window's page by its origin; both sides must
// name the same one.
#include <gtest/gtest.h>

#include "desktop-app/internal/webview/webview.h"
#include "launcher/pkg/adapter/desktop/desktop.h"

namespace tessaro::desktop::webview {
namespace {

TEST(PageOrigin, TheLauncherAdmitsTheWindowsPage) {
  EXPECT_EQ(launcher::desktop::kPageOrigin, kPageOrigin);
  auto origins = launcher::desktop::DefaultOrigins(false);
  ASSERT_FALSE(origins.empty());
  EXPECT_EQ(origins.front(), kPageOrigin);
}

}  // namespace
}  // namespace tessaro::desktop::webview
