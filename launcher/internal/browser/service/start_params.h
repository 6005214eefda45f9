// The request of a profile start, as the use cases hand it to the browser
// profile service. An in-process record: it has no JSON form.
#pragma once

#include <optional>
#include <string>

#include "common/time.h"
#include "openapi/gen/structs/enums.h"

namespace tessaro::launcher::service {

struct BrowserStartParams {
  std::string UserID{};
  std::string LastLaunchedBy{};
  std::optional<Time> LastLaunchedAt{};
  std::string LastLaunchedOn{};
  std::string WorkspaceID{};
  std::string FolderID{};  // may be empty
  std::string ProfileID{};
  bool Selenium = false;
  bool Puppeteer = false;
  bool Headless = false;
  std::optional<gen::structs::WindowMode> WindowMode{};
};

}  // namespace tessaro::launcher::service
