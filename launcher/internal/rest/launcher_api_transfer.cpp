// Profile export and import, and their progress.
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "common/format.h"
#include "common/oserror.h"
#include "launcher/internal/fs/dirs.h"
#include "launcher/internal/rest/launcher_api.h"
#include "utils/random.h"

namespace tessaro::launcher::rest {
namespace {

launcherapi::Response refusal(std::string code, int64_t http, std::string message) {
  return launcherapi::Response{ResponseStatus{std::move(code), http, std::move(message)}};
}

// The boolean texts a form value may take.
std::optional<bool> boolText(std::string_view s) {
  static constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> kFalse = {"0", "f", "F", "FALSE", "false", "False"};
  for (std::string_view t : kTrue) {
    if (s == t) return true;
  }
  for (std::string_view f : kFalse) {
    if (s == f) return false;
  }
  return std::nullopt;
}

// The temporary folder: TMPDIR, or "/tmp" when unset or empty.
std::filesystem::path tempRoot() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? std::filesystem::path(dir) : std::filesystem::path("/tmp");
}

void removeSaved(const std::filesystem::path& folder) {
  if (Error err = fs::RemoveAll(folder.string())) log::Log().Errorf("unable to remove uploaded import: %v", err);
}

bool isFolder(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Puts the part's file at target: renamed, or copied when the part lies on
// another file system (the temporary folder did not exist yet when the
// form was read).
Error placeUpload(const std::filesystem::path& from, const std::filesystem::path& target) {
  if (std::rename(from.c_str(), target.c_str()) == 0) return {};
  if (errno != EXDEV) return common::PathError("rename", target.string(), errno);
  std::error_code ec;
  if (!std::filesystem::copy_file(from, target, ec)) return common::PathError("copy", target.string(), ec.value());
  return {};
}

// Moves an uploaded file into a fresh owner-only folder under root (made
// when missing), keeping its base name; returns the saved path. What it
// made below root is removed on failure.
Result<std::filesystem::path> saveUpload(const FormFile& file, const std::filesystem::path& root) {
  if (file.error) return Fail(file.error);
  const std::string& name = file.filename;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return Fail(Errorf("invalid file name %q", name));
  }
  if (Error err = fs::MkdirAll(root.string(), fs::kPrivateDirMode)) return Fail(err);
  auto random = utils::SecureRandomHex(16);
  if (!random) return Fail(random.error());
  const std::filesystem::path folder = root / ("tessaro-import-" + *random);
  if (::mkdir(folder.c_str(), fs::kPrivateDirMode) != 0) {
    return Fail(common::PathError("mkdir", folder.string(), errno));
  }
  const std::filesystem::path target = folder / name;
  auto undo = [&](Error err) -> Result<std::filesystem::path> {
    removeSaved(folder);
    return Fail(err);
  };
  if (::chmod(folder.c_str(), fs::kPrivateDirMode) != 0) {
    return undo(common::PathError("chmod", folder.string(), errno));
  }
  if (Error err = placeUpload(file.path, target)) return undo(err);
  if (::chmod(target.c_str(), fs::kPrivateFileMode) != 0) {
    return undo(common::PathError("chmod", target.string(), errno));
  }
  return target;
}

}  // namespace

void LauncherAPI::InitiateProfileExport(Exchange& ex, json::Uuid profileID) {
  reply(ex, launcherSvc_->InitiateProfileExport(ex.Context(), HeaderText(ex, "Authorization"),
                                                HeaderText(ex, "X-Profile-Authentication"), profileID.String()));
}

void LauncherAPI::GetProfileExportStatusByID(Exchange& ex, json::Uuid exportID) {
  reply(ex, launcherSvc_->GetProfileExportStatusByID(ex.Context(), HeaderText(ex, "Authorization"), exportID.String()));
}

void LauncherAPI::GetProfileExportStatuses(Exchange& ex) {
  reply(ex, launcherSvc_->GetProfileExportStatuses(ex.Context(), HeaderText(ex, "Authorization")));
}

void LauncherAPI::GetProfileImportStatusByID(Exchange& ex, json::Uuid importID) {
  reply(ex, launcherSvc_->GetProfileImportStatusByID(ex.Context(), HeaderText(ex, "Authorization"), importID.String()));
}

void LauncherAPI::GetProfileImportStatuses(Exchange& ex) {
  reply(ex, launcherSvc_->GetProfileImportStatuses(ex.Context(), HeaderText(ex, "Authorization")));
}

std::optional<auth::Identity> LauncherAPI::authenticateOwner(Exchange& ex) const {
  auto who = authenticate(ex);
  if (!who) {
    handleAuthErrors(ex, who.error());
    return std::nullopt;
  }
  auto claim = getClaimFromRequest(ex);
  if (!claim) {
    handleAuthErrors(ex, claim.error());
    return std::nullopt;
  }
  if (claim->WorkspaceRole != "owner") {
    reply(ex, refusal("PERMISSIONS_NOT_OK", 403, "restricted permission"));
    return std::nullopt;
  }
  return std::move(*who);
}

void LauncherAPI::InitiateProfileImport(Exchange& ex) {
  auto who = authenticateOwner(ex);
  if (!who) return;
  auto body = wholeBody<launcherapi::ImportProfileRequest>(
      ex, {.readFailure = FixedReply::kR1,
           .readLog = "error reading request body in profile import: %v",
           .parseFailure = FixedReply::kP2,
           .parseLog = "error reading json in profile import request: %v"});
  if (!body) return;
  reply(ex, launcherSvc_->InitiateProfileImport(ex.Context(), who->UserID, who->WorkspaceID, body->ImportPath,
                                                body->IsLocal));
}

// The archive is kept in a fresh private folder of its own, so no upload
// replaces another file; the import removes the archive when it ends.
// Nothing is made in the temporary folder before the form has passed its
// checks, so they answer whatever state that folder is in.
void LauncherAPI::InitiateProfileImportWithFile(Exchange& ex) {
  auto who = authenticateOwner(ex);
  if (!who) return;

  const std::filesystem::path root = tempRoot();
  MultipartLimits limits;
  // A part above the local limit is too large whatever the flag says: it
  // is counted, not kept.
  limits.files = {{"file", uploads_.localArchive}};
  // Parts land in the temporary folder when it is there (the saved archive
  // is then one rename away), else in the system's.
  if (isFolder(root)) limits.tempRoot = root;
  auto form = ex.Req().ReadMultipart(limits);
  if (!form) {
    return reply(ex, refusal("BAD_REQUEST_BODY", 400, "Invalid multipart form: " + form.error().Text()));
  }
  const auto tooLarge = [&](uint64_t limit) {
    reply(ex, refusal("FILE_TOO_LARGE", 413, Sprintf("File size exceeds the maximum limit of %d MB", limit >> 20)));
  };
  // A form that outgrew the local limit was not read to its end: it is too
  // large for the flag it gave before that point, else for any flag.
  if (form->tooLarge) {
    const std::optional<bool> flag = boolText(form->Value("is_local").value_or(""));
    return tooLarge(flag && !*flag ? uploads_.cloudArchive : uploads_.localArchive);
  }
  const FormFile* file = form->File("file");
  if (file == nullptr) return reply(ex, refusal("BAD_REQUEST_BODY", 400, "No file was provided"));
  std::string isLocalText = form->Value("is_local").value_or("");
  if (isLocalText.empty()) {
    return reply(ex, refusal("BAD_REQUEST_BODY", 400, "Required parameter 'is_local' is missing"));
  }
  std::optional<bool> isLocal = boolText(isLocalText);
  if (!isLocal) {
    return reply(ex, refusal("BAD_REQUEST_VALUES", 400, "Parameter 'is_local' must be a boolean value (true/false)"));
  }
  const uint64_t limit = *isLocal ? uploads_.localArchive : uploads_.cloudArchive;
  if (file->size > limit) return tooLarge(limit);
  auto saved = saveUpload(*file, root);
  if (!saved) {
    return reply(ex, refusal("FILE_UPLOAD_FAILED", 500, "Failed to save file: " + saved.error().Text()));
  }
  auto answer = launcherSvc_->InitiateProfileImportWithFile(ex.Context(), who->UserID, who->WorkspaceID,
                                                            saved->string(), *isLocal, true);
  // An import that did not start leaves its archive behind.
  if (answer.Status.HttpCode < 200 || answer.Status.HttpCode >= 300) removeSaved(saved->parent_path());
  reply(ex, answer);
}

}  // namespace tessaro::launcher::rest
