#include "launcher/internal/browser/status/registries.h"

#include <mutex>

#include "common/sync/concurrent_map.h"

namespace tessaro::launcher::status {
namespace {

template <class Rec>
std::vector<Rec> Values(const common::ConcurrentMap<std::string, Rec>& m) {
  std::vector<Rec> out;
  for (auto& [k, v] : m.Snapshot()) out.push_back(std::move(v));
  return out;
}

// A registry of transfer records kept under two keys: the transfer's own id
// and the id it concerns (the profile of an export, the export of an import).
// Writes take one lock, so both keys change together and a check-and-start
// sees every earlier transition; reads take only the maps' own locks.
template <class Rec>
class TwoKeyed {
 public:
  explicit TwoKeyed(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

  Rec Stamp(Rec r) const {
    r.Timestamp = clock_->Now().UnixMilli();
    return r;
  }
  Rec Store(const std::string& id, const std::string& second, Rec r) {
    std::lock_guard lock(writeMu_);
    return storeLocked(id, second, std::move(r));
  }
  // Stores r unless the second key's record has the status "running".
  std::optional<Rec> StoreUnlessRunning(const std::string& id, const std::string& second, Rec r) {
    std::lock_guard lock(writeMu_);
    if (BySecond(second).Status == TransferRunning) return std::nullopt;
    return storeLocked(id, second, std::move(r));
  }
  Rec ByID(const std::string& id) const { return byID_.Load(id).value_or(Rec{}); }
  Rec BySecond(const std::string& key) const { return bySecond_.Load(key).value_or(Rec{}); }
  std::vector<Rec> All() const { return Values(byID_); }

 private:
  Rec storeLocked(const std::string& id, const std::string& second, Rec r) {
    byID_.Store(id, r);
    bySecond_.Store(second, r);
    return r;
  }

  std::mutex writeMu_;
  common::ConcurrentMap<std::string, Rec> byID_, bySecond_;
  std::shared_ptr<Clock> clock_;
};

class ExportProfileStatusImpl final : public ExportProfileStatus {
 public:
  explicit ExportProfileStatusImpl(std::shared_ptr<Clock> clock) : reg_(std::move(clock)) {}

  api::ProfileExportStatus GetStatus(const std::string& exportID) override { return reg_.ByID(exportID); }
  api::ProfileExportStatus GetStatusByProfileID(const std::string& profileID) override {
    return reg_.BySecond(profileID);
  }
  std::vector<api::ProfileExportStatus> GetStatuses() override { return reg_.All(); }

  api::ProfileExportStatus OnDone(const std::string& exportID, const std::string& profileID,
                                  const std::string& exportPath) override {
    api::ProfileExportStatus r;
    r.ExportPath = exportPath;
    return Put(exportID, profileID, TransferDone, std::move(r));
  }
  api::ProfileExportStatus OnFailed(const std::string& exportID, const std::string& profileID,
                                    const std::string& message) override {
    api::ProfileExportStatus r;
    r.Message = message;
    return Put(exportID, profileID, TransferFailed, std::move(r));
  }
  api::ProfileExportStatus OnStart(const std::string& exportID, const std::string& profileID) override {
    return Put(exportID, profileID, TransferRunning, {});
  }
  std::optional<api::ProfileExportStatus> StartUnlessRunning(const std::string& exportID,
                                                             const std::string& profileID) override {
    return reg_.StoreUnlessRunning(exportID, profileID, Make(exportID, profileID, TransferRunning, {}));
  }

 private:
  api::ProfileExportStatus Make(const std::string& exportID, const std::string& profileID, const char* word,
                                api::ProfileExportStatus r) const {
    r.ExportId = exportID;
    r.ProfileId = profileID;
    r.Status = word;
    return reg_.Stamp(std::move(r));
  }
  api::ProfileExportStatus Put(const std::string& exportID, const std::string& profileID, const char* word,
                               api::ProfileExportStatus r) {
    return reg_.Store(exportID, profileID, Make(exportID, profileID, word, std::move(r)));
  }

  TwoKeyed<api::ProfileExportStatus> reg_;
};

class ImportProfileStatusImpl final : public ImportProfileStatus {
 public:
  explicit ImportProfileStatusImpl(std::shared_ptr<Clock> clock) : reg_(std::move(clock)) {}

  api::ProfileImportStatus GetStatus(const std::string& importID) override { return reg_.ByID(importID); }
  api::ProfileImportStatus GetStatusByExportID(const std::string& exportID) override { return reg_.BySecond(exportID); }
  std::vector<api::ProfileImportStatus> GetStatuses() override { return reg_.All(); }

  api::ProfileImportStatus OnDone(const std::string& importID, const std::string& exportID,
                                  const std::string& newProfileID, const std::string& importPath,
                                  const std::string& extractedPath, const std::string& message) override {
    api::ProfileImportStatus r;
    r.NewProfileId = newProfileID;
    r.ExtractedPath = extractedPath;
    r.Message = message;
    return Put(importID, exportID, importPath, TransferDone, std::move(r));
  }
  api::ProfileImportStatus OnFailed(const std::string& importID, const std::string& exportID,
                                    const std::string& importPath, const std::string& message) override {
    api::ProfileImportStatus r;
    r.Message = message;
    return Put(importID, exportID, importPath, TransferFailed, std::move(r));
  }
  api::ProfileImportStatus OnStart(const std::string& importID, const std::string& exportID,
                                   const std::string& importPath) override {
    return Put(importID, exportID, importPath, TransferRunning, {});
  }
  std::optional<api::ProfileImportStatus> StartUnlessRunning(const std::string& importID, const std::string& exportID,
                                                             const std::string& importPath) override {
    return reg_.StoreUnlessRunning(importID, exportID, Make(importID, exportID, importPath, TransferRunning, {}));
  }

 private:
  api::ProfileImportStatus Make(const std::string& importID, const std::string& exportID, const std::string& importPath,
                                const char* word, api::ProfileImportStatus r) const {
    r.ImportId = importID;
    r.ExportId = exportID;
    r.ImportPath = importPath;
    r.Status = word;
    return reg_.Stamp(std::move(r));
  }
  api::ProfileImportStatus Put(const std::string& importID, const std::string& exportID, const std::string& importPath,
                               const char* word, api::ProfileImportStatus r) {
    return reg_.Store(importID, exportID, Make(importID, exportID, importPath, word, std::move(r)));
  }

  TwoKeyed<api::ProfileImportStatus> reg_;
};

class extensionWarningsImpl final : public ExtensionWarnings {
 public:
  explicit extensionWarningsImpl(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

  void Clear(const std::string& profileID) override { warnings_.Delete(profileID); }
  std::optional<ProfileExtensionsWarning> GetStatus(const std::string& profileID) override {
    return warnings_.Load(profileID);
  }
  std::vector<ProfileExtensionsWarning> GetStatuses() override { return Values(warnings_); }
  ProfileExtensionsWarning OnSkipped(const std::string& profileID, std::vector<ExtensionSkip> skipped) override {
    ProfileExtensionsWarning w;
    w.ProfileID = profileID;
    w.Timestamp = clock_->Now().UnixMilli();
    w.Skipped = json::List<ExtensionSkip>(std::move(skipped));
    warnings_.Store(profileID, w);
    return w;
  }

 private:
  common::ConcurrentMap<std::string, ProfileExtensionsWarning> warnings_;
  std::shared_ptr<Clock> clock_;
};

}  // namespace

std::shared_ptr<ExportProfileStatus> NewExportProfileStatus(std::shared_ptr<Clock> clock) {
  return std::make_shared<ExportProfileStatusImpl>(std::move(clock));
}

std::shared_ptr<ImportProfileStatus> NewImportProfileStatus(std::shared_ptr<Clock> clock) {
  return std::make_shared<ImportProfileStatusImpl>(std::move(clock));
}

std::shared_ptr<ExtensionWarnings> NewExtensionWarnings(std::shared_ptr<Clock> clock) {
  return std::make_shared<extensionWarningsImpl>(std::move(clock));
}

}  // namespace tessaro::launcher::status
