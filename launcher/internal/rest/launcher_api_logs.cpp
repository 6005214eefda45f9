// Log upload, the machine ID and the automation scripts.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <vector>

#include "common/fd.h"
#include "common/format.h"
#include "common/oserror.h"
#include "launcher/internal/cfg/values.h"
#include "launcher/internal/rest/launcher_api.h"

namespace tessaro::launcher::rest {
namespace {

// The file members of a log upload, in the order they are taken.
constexpr const char* kLogMembers[] = {"agent", "launcher", "machine_info"};

constexpr BodyRules kScriptBody{.readFailure = FixedReply::kR2,
                                .readLog = "error reading request body: %s",
                                .parseFailure = FixedReply::kP2,
                                .parseLog = "failed to unmarshal request body: %s"};

// The uploaded log files opened so far; all are closed when the handler
// returns, whichever way it ends.
class OpenLogFiles {
 public:
  OpenLogFiles() = default;
  OpenLogFiles(const OpenLogFiles&) = delete;
  OpenLogFiles& operator=(const OpenLogFiles&) = delete;
  ~OpenLogFiles() {
    for (auto& [name, fd] : files_) {
      if (::close(fd.Release()) != 0) {
        log::Log().Errorf("unable to close file %s for uploading log: %v", name,
                          common::PathError("close", name, errno));
      }
    }
  }

  // The whole content of the part's file; the handle stays open. A part
  // the form could not keep (too large) fails as its read.
  Result<std::string> Read(const FormFile& file) {
    if (file.error) return Fail(file.error);
    common::Fd fd(::open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return Fail(common::PathError("open", file.filename, errno));
    const int raw = fd.Get();
    files_.emplace_back(file.filename, std::move(fd));
    std::string content;
    content.reserve(file.size);
    char buf[64 << 10];
    for (;;) {
      ssize_t n = ::read(raw, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail(common::PathError("read", file.filename, errno));
      if (n == 0) return content;
      content.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  std::vector<std::pair<std::string, common::Fd>> files_;
};

}  // namespace

// The caller is checked before the body is read, like its neighbours.
void LauncherAPI::UploadLocalLogs(Exchange& ex) {
  auto who = authenticate(ex);
  if (!who) return handleAuthErrors(ex, who.error());

  // A body that is no multipart form counts as a form without members; a
  // part too large to keep fails as that member's read, and a form that
  // grew past its bound, read no further, as the read of the first member.
  MultipartLimits limits;
  for (const char* member : kLogMembers) limits.files.push_back({member, uploads_.logFile});
  auto parsed = ex.Req().ReadMultipart(limits);
  MultipartForm form = parsed ? std::move(*parsed) : MultipartForm{};
  std::string day = form.Value("day").value_or(ex.Req().Query("day").value_or(""));

  const auto readFailure = [&](std::string_view member, const Error& err) {
    log::Log().Errorf("failed to read file %s content, err: %v", member, err);
    reply(ex, launcherapi::Response{
                  ResponseStatus{"INTERNAL_SERVER_ERROR", 500, Sprintf("Failed to read file %s content", member)}});
  };
  if (form.tooLarge) return readFailure(kLogMembers[0], form.tooLarge);
  OpenLogFiles open;
  std::map<std::string, std::string> files;
  for (std::string_view member : kLogMembers) {
    const FormFile* file = form.File(member);
    if (file == nullptr) {
      if (member == "launcher") {
        return reply(ex, launcherapi::Response{ResponseStatus{"BAD_REQUEST_VALUES", 400,
                                                              Sprintf("Failed to read file %s from request", member)}});
      }
      continue;
    }
    auto content = open.Read(*file);
    if (!content) return readFailure(member, content.error());
    files[file->filename] = std::move(*content);
  }
  reply(ex, launcherSvc_->UploadLocalLogs(ex.Context(), day, files));
}

void LauncherAPI::GetMachineID(Exchange& ex) { reply(ex, launcherSvc_->GetMachineID()); }

void LauncherAPI::RunScripts(Exchange& ex) {
  auto who = authenticate(ex);
  if (!who) return handleAuthErrors(ex, who.error());
  auto body = wholeBody<launcherapi::ScriptRunnerRequest>(ex, kScriptBody);
  if (!body) return;
  // A copy of this request's own.
  const std::string key = cfg::LogsServiceAPIKey();
  std::optional<std::vector<launcherapi::ScriptParameter>> params;
  if (body->ScriptParams) params = std::move(*body->ScriptParams);
  reply(ex, launcherSvc_->RunScripts(ex.Context(), HeaderText(ex, "Authorization"), who->UserID, who->WorkspaceID,
                                     body->IsBuiltin, body->ObjectId, body->ProfileIds, body->ScriptFile, params, key));
}

void LauncherAPI::GetScripts(Exchange& ex) { reply(ex, launcherSvc_->GetScripts()); }

// The caller is checked before the body is read, like its neighbours.
void LauncherAPI::StopScript(Exchange& ex) {
  auto who = authenticate(ex);
  if (!who) return handleAuthErrors(ex, who.error());
  auto body = wholeBody<launcherapi::StopScriptsRequest>(ex, kScriptBody);
  if (!body) return;
  reply(ex, launcherSvc_->StopScript(ex.Context(), body->ProfileIds));
}

}  // namespace tessaro::launcher::rest
