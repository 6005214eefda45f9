// The local API's records that the registries store and push, under the
// names the registries have always used.
#pragma once

#include "openapi/gen/launcherapi/records.h"

namespace tessaro::launcher::status::api {

using gen::launcherapi::DownloadProgress;
using gen::launcherapi::ProfileExportStatus;
using gen::launcherapi::ProfileImportStatus;
using gen::launcherapi::ScriptStatus;

}  // namespace tessaro::launcher::status::api
