// Bookmark export, import and copy of stopped profiles. Export files go to
// the "bookmarks" folder of the data folder (private: 0700, files 0600);
// an import reads only regular files that resolve inside that folder.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/datadir.h"
#include "common/fd.h"
#include "common/format.h"
#include "common/json/record.h"
#include "common/oserror.h"
#include "launcher/internal/browser/service/browser_service_impl.h"
#include "launcher/internal/browser/storage/local/local_storage.h"
#include "launcher/internal/browser/storage/sync/jobs.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/fs/files.h"
#include "launcher/internal/gateway/gateway.h"
#include "launcher/internal/gateway/records.h"
#include "launcher/internal/log/log.h"
#include "utils/files.h"
#include "utils/path.h"

namespace tessaro::launcher::service {
namespace {

// Profile ids name export files: one plain element, never a path.
bool PlainName(std::string_view name) {
  // The name must survive both the join onto the folder and the trip through c_str(): a slash
  // would add a folder level and a zero byte would cut the name short. "." and ".." are refused as
  // whole names, so "..a" passes while ".." and "a/b" do not.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Where a path leads: its real path when it exists; otherwise the real
// path of its deepest existing folder joined with the rest of the path
// (cleaned), with why it could not be resolved. Nothing is opened.
struct Place {
  std::string path;
  Error missing{};
};

// Tries the whole path first, then takes names off its end until a folder resolves. For
// /d/bookmarks/none/gone.json with just /d/bookmarks present, the first turn tries
// /d/bookmarks/none with tail gone.json, the second finds /d/bookmarks with tail none/gone.json.
// The two are joined again, so a missing file can still be placed inside or outside a folder.
Place WhereItLeads(const std::string& path) {
  auto real = fs::RealPath(path);
  if (real) return {.path = *real};
  // The error of the full path is kept; the failures met further up in the loop would name a
  // parent instead of what was asked for.
  const Error why = real.error();
  std::string head = path;
  // The loop below ends at "/" alone, so a relative path is made absolute first. If the working
  // folder cannot be had, the path is taken from the root.
  if (!head.starts_with('/')) {
    char cwd[PATH_MAX];
    head = ::getcwd(cwd, sizeof cwd) ? utils::JoinPath(cwd, head) : "/" + head;
  }
  // Cleaned before the loop, so that a turn takes off a real name and not a "." or "..".
  head = utils::CleanPath(head);
  std::string tail;
  while (head != "/") {
    // The tail grows at its front, as names come off from the right: gone.json, then
    // none/gone.json.
    tail = tail.empty() ? utils::BasePath(head) : utils::JoinPath(utils::BasePath(head), tail);
    head = utils::DirPath(head);
    if (auto folder = fs::RealPath(head)) return {.path = utils::JoinPath(*folder, tail), .missing = why};
  }
  // Reached when not even the root resolves, or when the path cleans to "/" itself and the loop
  // never runs.
  return {.path = "/" + tail, .missing = why};
}

}  // namespace

// Export writes here and import checks against the same folder, which is what lets CopyBookmarks
// feed an exported file straight back into an import.
std::string browserServiceImpl::bookmarksDir() { return utils::JoinPath(common::GetDataDir(), "bookmarks"); }

// The time is local and goes down to whole seconds, so two exports of one profile within a second
// share a name and the later one replaces the earlier. 7 March 2026, 09:05:01 gives
// <id>_2026-03-07_09-05-01.json. The id goes in unchecked, so the caller has to pass it through
// PlainName first.
std::string browserServiceImpl::bookmarksFileName(const std::string& profileID) const {
  const Time::CivilFields c = inLocalZone(clock->Now()).Fields();
  return Sprintf("%s_%s.json", profileID,
                 Sprintf("%04d-%02d-%02d_%02d-%02d-%02d", c.year, c.month, c.day, c.hour, c.minute, c.second));
}

// ---- Export --------------------------------------------------------------------------

Result<std::string> browserServiceImpl::ExportBookmarks(const Ctx& ctx, const std::string& profileID,
                                                        const std::string& userID, const std::string& workspaceID) {
  auto prepared =
      prepareStoppedProfile(ctx, userID, workspaceID, profileID,
                            {.metadataErrorLog = "error downloading profile metadata %s on ExportBookmarks: %v",
                             .adapterErrorLog = "failed to start browser adapter %s %s"});
  // Returns before the report exists, so a profile that could not be prepared causes no export
  // event from here.
  if (!prepared) return Fail(prepared.error());
  const std::string browserType = prepared->meta.BrowserType;

  // Failures are told to the report through Fail, and success needs no call. It is declared after
  // the values its lambda captures by reference, so it is destroyed before them and they are still
  // valid whenever the event is sent.
  OutcomeReport report(*this, profileID,
                       {.event =
                            [&, detached = Detached(ctx, lifetime)](const Error& final) {
                              return gateway->ExportBookmarksEvent(
                                  detached, {.WorkspaceID = workspaceID, .BrowserType = browserType, .Error = final});
                            },
                        .eventErrorLog = "can't send on profile %s bookmarks export event: %v"});

  auto path = exportBookmarks(profileID, userID, workspaceID);
  // The returned error carries ErrExportBookmarks for callers to match, while the second argument
  // is the bare text of the failed step, which becomes the status message.
  if (!path) return Fail(report.Fail(Errorf("%w: %w", ErrExportBookmarks, path.error()), path.error().Text()));
  return path;
}

// Does the work for both ExportBookmarks and CopyBookmarks. It touches neither status nor events;
// its error goes back to the caller, whose report may belong to another profile, as in a copy.
Result<std::string> browserServiceImpl::exportBookmarks(const std::string& profileID, const std::string& userID,
                                                        const std::string& workspaceID) {
  // Checked ahead of the local storage call, so a bad id fails before a folder is created for it.
  if (!PlainName(profileID)) return Fail(Errorf("%w: profile id %q names no file", ErrBadRequest, profileID));
  auto folder = profileLocalStorage->Create(userID, workspaceID, profileID);
  if (!folder) return Fail(Errorf("can't create local storage for profile %s: %w", profileID, folder.error()));

  // The adapter is asked before the file is opened, so its failure leaves no empty export and does
  // not truncate one written in the same second.
  auto bookmarks = browserProcess->ExportBookmarks(profileID, folder->path);
  if (!bookmarks) return Fail(Errorf("browser adapter error for profile %s: %w", profileID, bookmarks.error()));

  const std::string dir = bookmarksDir();
  const std::string path = utils::JoinPath(dir, bookmarksFileName(profileID));

  // A folder left wider by an older version is made private again.
  if (Error err = utils::MakeDirs(dir, 0700)) return Fail(Errorf("failed to create bookmarks directory: %w", err));
  if (::chmod(dir.c_str(), 0700) != 0) {
    return Fail(Errorf("failed to create bookmarks directory: %w", common::PathError("chmod", dir, errno)));
  }

  // O_NOFOLLOW makes the open fail if the name is already a link, so nothing is written through
  // it. The 0600 applies just when the file is created, hence the fchmod below for one that was
  // already there.
  int raw = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (raw < 0) {
    return Fail(Errorf("failed to create bookmarks file: %w", common::PathError("open", path, errno)));
  }
  // Closed on every way out; a failed close is only logged.
  struct Closer {
    int fd;
    // Refers to the local above, which outlives this object. That local is const, so returning it
    // copies it and the name is still whole when the destructor logs it.
    const std::string& path;
    ~Closer() {
      if (::close(fd) != 0) {
        log::Log().Errorf("failed to close bookmarks file %s: %v", path, common::PathError("close", path, errno));
      }
    }
  } closer{raw, path};
  // A file kept from an earlier export keeps no wider mode.
  if (::fchmod(raw, 0600) != 0) {
    return Fail(Errorf("failed to create bookmarks file: %w", common::PathError("chmod", path, errno)));
  }

  auto text = json::Marshal(*bookmarks);
  if (!text) return Fail(Errorf("failed to marshal bookmarks: %w", text.error()));
  if (Error err = fs::WriteAll(raw, *text, path)) return Fail(Errorf("failed to write bookmarks file: %w", err));
  return path;
}

// ---- Import --------------------------------------------------------------------------

Result<void> browserServiceImpl::ImportBookmarks(const Ctx& ctx, const std::string& profileID,
                                                 const std::string& userID, const std::string& workspaceID,
                                                 const std::vector<std::string>& filePaths,
                                                 const adapter::BookmarkImportOperation& operation) {
  auto prepared =
      prepareStoppedProfile(ctx, userID, workspaceID, profileID,
                            {.metadataErrorLog = "error downloading profile metadata %s on ImportBookmarks: %v",
                             .adapterErrorLog = "failed to start browser adapter %s %s"});
  if (!prepared) return Fail(prepared.error());
  // A reference into prepared, also read by the event lambda, so prepared has to stay in place
  // until the report is gone.
  const process::ProfileMeta& meta = prepared->meta;

  OutcomeReport report(
      *this, profileID,
      {.event =
           [&, detached = Detached(ctx, lifetime)](const Error& final) {
             return gateway->ImportBookmarksEvent(
                 detached,
                 {.WorkspaceID = workspaceID, .Operation = operation, .BrowserType = meta.BrowserType, .Error = final});
           },
       .eventErrorLog = "can't send on profile %s bookmarks import event: %v"});

  if (Error err = importBookmarks(ctx, filePaths, operation, meta)) {
    return Fail(report.Fail(Errorf("%w: %w", ErrImportBookmarks, err), err.Text()));
  }
  return {};
}

// Shared by ImportBookmarks and CopyBookmarks. The order matters: the local folder, then the cloud
// data, then the files, then the adapter, then the sync of the result.
Error browserServiceImpl::importBookmarks(const Ctx& ctx, const std::vector<std::string>& filePaths,
                                          const adapter::BookmarkImportOperation& operation,
                                          const process::ProfileMeta& meta) {
  const std::string& profileID = meta.ProfileID;
  auto folder = profileLocalStorage->Create(meta.UserID, meta.WorkspaceID, profileID);
  if (!folder) return Errorf("can't create local storage for profile %s: %w", profileID, folder.error());

  // A cloud profile's data has to be local before the adapter changes it. The text is the reason
  // shown on the cloud lock. As this comes before the files are read, even an import with a bad
  // file has locked the profile once.
  if (!meta.IsLocal) {
    if (Error err = syncCloudProfileData(ctx, true, "bookmarks import is in progress", meta)) return err;
  }

  // Every file is read before the adapter sees any of them.
  json::List<adapter::BookmarksList> lists = json::List<adapter::BookmarksList>::Empty();
  // With no paths the loop does nothing and the adapter still gets an empty list instead of a nil
  // one.
  for (const std::string& path : filePaths) {
    auto bookmarks = readBookmarksFile(path);
    if (!bookmarks) return bookmarks.error();
    // Lists keep the order of the paths, and a path given twice gives two lists.
    lists.push_back({.Name = "", .Bookmarks = std::move(*bookmarks)});
  }

  if (auto imported = browserProcess->ImportBookmarks(profileID, folder->path, lists, operation); !imported) {
    return Errorf("browser adapter error for profile %s: %w", profileID, imported.error());
  }

  // The bookmarks are in the local profile by now, so a sync that fails does not turn the import
  // into a failure. Local profiles, which have no cloud sync, come through here too.
  if (!sync->SyncProfile(ctx, meta.UserID, meta.WorkspaceID, profileID)) {
    log::Log().Errorf("failed to sync profile %s", profileID);
  }
  return {};
}

// Folder and path are resolved in the same way before they are compared as text, so a data folder
// that is itself reached through a link still matches.
Result<json::List<adapter::Bookmark>> browserServiceImpl::readBookmarksFile(const std::string& path) {
  // A path that leads outside the bookmarks folder is the caller's mistake,
  // named as the caller gave it; a file of the folder that is missing or
  // cannot be read fails the import. Only a regular file is read.
  const std::string dir = WhereItLeads(bookmarksDir()).path;
  const Place place = WhereItLeads(path);
  // The added slash keeps out siblings: /d/bookmarks-twin/x.json starts with /d/bookmarks but not
  // with /d/bookmarks/. The folder itself is refused as well.
  if (!place.path.starts_with(dir + "/")) {
    return Fail(AsBadRequest(Errorf("bookmarks file %q is not inside the bookmarks folder", path)));
  }
  // Reads the resolved path, the one that was compared, and not the path as given. A resolved path
  // does not end in a link, so one met there appeared after the check and is refused.
  auto text =
      place.missing ? Result<std::string>(Fail(place.missing)) : fs::ReadRegularFile(place.path, fs::LastLink::Refuse);
  if (!text) {
    return Fail(Errorf("failed to read bookmarks file %s: failed to read bookmarks file: %w", path, text.error()));
  }

  json::List<adapter::Bookmark> bookmarks;
  if (Error err = json::Unmarshal(*text, bookmarks)) {
    return Fail(Errorf("failed to read bookmarks file %s: failed to unmarshal bookmarks file: %w", path, err));
  }
  // A file holding just null parses to a nil list, which would reach the adapter as null instead
  // of an empty list.
  if (bookmarks.IsNil()) bookmarks = json::List<adapter::Bookmark>::Empty();
  return bookmarks;
}

// ---- Copy ----------------------------------------------------------------------------

Result<void> browserServiceImpl::CopyBookmarks(const Ctx& ctx, const std::string& userID,
                                               const std::string& workspaceID, const std::string& targetProfileID,
                                               const std::string& sourceProfileID,
                                               const adapter::BookmarkImportOperation& operation) {
  auto prepared =
      prepareStoppedProfile(ctx, userID, workspaceID, targetProfileID,
                            {.metadataErrorLog = "error downloading profile metadata %s on CopyBookmarks: %v",
                             .adapterErrorLog = "failed to start browser adapter %s %s"});
  if (!prepared) return Fail(prepared.error());
  // The target's metadata; it also supplies the profile id, user and workspace that
  // importBookmarks works with.
  const process::ProfileMeta& meta = prepared->meta;

  OutcomeReport report(*this, targetProfileID,
                       {.event =
                            [&, detached = Detached(ctx, lifetime)](const Error& final) {
                              return gateway->CopyBookmarksEvent(
                                  detached,
                                  {.WorkspaceID = workspaceID, .BrowserType = meta.BrowserType, .Error = final});
                            },
                        .eventErrorLog = "can't send on profile %s bookmarks copy event: %v"});

  // The source is read through the supervisor's record of it; it is
  // neither prepared nor brought down from the cloud.
  auto exported = exportBookmarks(sourceProfileID, userID, workspaceID);
  // A failed source is still reported on the target, whose status and event this report stands
  // for. The added prefix tells which half of the copy failed.
  if (!exported) {
    const Error& err = exported.error();
    return Fail(report.Fail(Errorf("%w: %w", ErrExportBookmarks, err), "failed to export bookmarks: " + err.Text()));
  }
  // The exported file passes the same folder check as a caller's own path, and it stays in the
  // folder after the copy.
  if (Error err = importBookmarks(ctx, {*exported}, operation, meta)) {
    return Fail(report.Fail(Errorf("%w: %w", ErrImportBookmarks, err), "failed to import bookmarks: " + err.Text()));
  }
  return {};
}

}  // namespace tessaro::launcher::service
