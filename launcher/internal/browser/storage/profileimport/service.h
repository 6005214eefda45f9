// The profile import: a profile export archive becomes a new profile of
// the caller's workspace, in the background.
//
//   auto svc = New({.gateway = gw, .pm = pm, .importStatus = st, .localStorage = ls, .dataState = pds});
//   auto started = svc->Start(ctx, user, workspace, "/path/<export id>.zip", asLocal, removeFile, check);
//   svc->Stop();   // at shut-down: ends and joins every import
//
// The export id is the archive's file name without ".zip" and must be
// canonical lower-case UUID text; the password comes from the profile
// manager's export record and never reaches disk or a log. The archive is
// extracted into a fresh private folder (extract.h) and checked whole
// (entries, JSON files, core version) before the profile is created, so a
// bad archive leaves no profile and no folder. The top-level markers QCF,
// QCV, QCD, QCCD and the folder QCU of the archive's browser data never
// reach the new profile; it gets QCF (and QCV "0" for a cloud profile) of
// its own.
//
// Start may be called from any thread; each import runs as one task of the
// service, on a Ctx that only Stop ends. Stop ends them, and each removes
// its extraction folder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/ctx.h"
#include "common/error.h"
#include "openapi/gen/structs/fingerprint.h"
#include "openapi/gen/structs/profile_export.h"

namespace tessaro::launcher::gateway {
class Gateway;
class PM;
}  // namespace tessaro::launcher::gateway
namespace tessaro::launcher::local {
class ProfileLocalStorage;
class ProfileDataState;
}  // namespace tessaro::launcher::local
namespace tessaro::launcher::status {
class ImportProfileStatus;
}  // namespace tessaro::launcher::status

namespace tessaro::launcher::profileimport {

extern const Error ErrImportArchiveIncomplete;  // "import archive is incomplete: browser data is missing"

// Called by Start with the new import id and the export id after the quick
// checks and before the task starts; an error refuses the import (nothing
// starts, nothing is written, no event is sent) and is Start's error.
using PreStartCheck = std::function<Error(const std::string& importID, const std::string& exportID)>;

struct Started {
  std::string importID;
  std::string exportID;
};

class Service {
 public:
  virtual ~Service() = default;
  // On failure nothing was started: ErrImportFileNotFound, a path that is
  // no regular file (fs::ErrNotRegularFile, also ErrBadRequest),
  // ErrExportFileIncorrectFormat, ErrExportInfoNotFound (the profile
  // manager answers 400), ErrExportNotCompleted, or the failure itself.
  // removeFile: the archive is an upload saved in a folder of its own; the
  // task removes it when it ends, and then that folder unless it holds
  // anything else. A refused start removes nothing.
  virtual Result<Started> Start(const Ctx& ctx, const std::string& userID, const std::string& workspaceID,
                                const std::string& archivePath, bool asLocal, bool removeFile,
                                const PreStartCheck& check = {}) = 0;
  // Ends every running import and waits for it; Start fails afterwards.
  virtual void Stop() = 0;
};

struct Deps {
  std::shared_ptr<gateway::Gateway> gateway;  // GetCoresList, ProfileImportEvent
  std::shared_ptr<gateway::PM> pm;
  std::shared_ptr<status::ImportProfileStatus> importStatus;
  std::shared_ptr<local::ProfileLocalStorage> localStorage;
  std::shared_ptr<local::ProfileDataState> dataState;
};

// Settings; the defaults are those of fs::UnzipOptions.
struct Options {
  uint64_t maxEntries = 0;  // 0: the default
  uint64_t maxBytes = 0;    // bytes written by one extraction; 0: the default
  // Parent of the extraction folders; empty: $TMPDIR, else "/tmp".
  std::string tempDir{};
};

// Every dependency must be set. Cannot fail.
std::shared_ptr<Service> New(Deps deps, Options options = {});

// Whether the archive's core is one of the six newest major versions the
// workspace may use for its browser type (or newer); the list's failure
// or "profile import failed, browser core versions are not compatible".
Error validateCoreVersionDiff(gateway::Gateway& gw, const Ctx& ctx, const std::string& workspaceID,
                              const std::string& browserType, int64_t coreVersion);

// The metadata of the new profile: storage as asked, and each masked part
// of its fingerprint replaced by the archive fingerprint's (a masked WebRTC
// address is the address of a CIDR text, else "0.0.0.0").
gen::structs::ProfileMetaExport tailorProfileParams(bool asLocal, gen::structs::ProfileMetaExport meta,
                                                    const gen::structs::FingerprintData& fingerprint);

}  // namespace tessaro::launcher::profileimport
