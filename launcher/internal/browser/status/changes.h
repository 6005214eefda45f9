// The change set pushed to every WebSocket client, and the rule by which the
// profile producers turn the registry's pending changes into one.
//
//   pusher->Send([&] { return ProfileChangeSet(*status, isQuick); });
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/error.h"
#include "common/json/record.h"
#include "launcher/internal/browser/status/api_records.h"
#include "launcher/internal/browser/status/profile_status.h"
#include "launcher/internal/browser/status/registries.h"

namespace tessaro::launcher::status {

struct ProfileChange {
  std::string ProfileID;
  bool IsQuick = false;
  std::string Status;
  std::string Message;
  std::string ErrorCode;  // "error_code", left out when empty
  friend bool operator==(const ProfileChange&, const ProfileChange&) = default;
  static const json::Table& JsonTable();
};

struct CoreChange {
  std::string CoreID;
  std::string Status;
  std::string Message;
  int Progress = 0;       // whole percent, 0 to 100
  std::string ErrorCode;  // "error_code", left out when empty
  friend bool operator==(const CoreChange&, const CoreChange&) = default;
  static const json::Table& JsonTable();
};

// "Profiles" and "Cores" are always arrays; the other three are null unless
// the producer fills them.
struct Changes {
  json::List<ProfileChange> Profiles = json::List<ProfileChange>::Empty();
  json::List<CoreChange> Cores = json::List<CoreChange>::Empty();
  json::List<api::ProfileExportStatus> Exports;
  json::List<api::ProfileImportStatus> Imports;
  json::List<ProfileExtensionsWarning> Extensions;
  static const json::Table& JsonTable();
};

// The frame's JSON object, without a line feed: the hub ends every frame
// with one.
Result<std::string> MarshalChanges(const Changes& changes);

// A producer answers the change set to push, or nothing to skip the push.
using ChangeSetProducer = std::function<std::optional<Changes>()>;

// Where change sets go: the WebSocket hub runs the producer under its
// client-list lock (so producers never run at the same time) and queues
// what it answers to every client.
class Pusher {
 public:
  virtual ~Pusher() = default;
  virtual void Send(const ChangeSetProducer& producer) = 0;
};

// Whether a profile is a quick one; an error when the supervisor does not
// know the profile.
using QuickProfileLookup = std::function<Result<bool>(const std::string& profileID)>;

// The profile producers' rule. Each pending profile change (a key that reads
// as a UUID) becomes one entry with the profile's status and message of now
// and the pending change's error code, and is dropped; a profile the lookup
// does not know is dropped without an entry. Pending core changes stay,
// unless the core's download has finished. With warnings (the browser
// service's producer) every warning held goes into "Extensions", and the
// set is pushed when it holds profile entries or warnings.
std::optional<Changes> ProfileChangeSet(ProfileStatus& status, const QuickProfileLookup& isQuick,
                                        ExtensionWarnings* warnings = nullptr);

// True when the key is a profile id (canonical, braced, urn or 32-digit
// UUID text) rather than a core key.
bool IsProfileKey(std::string_view key);

}  // namespace tessaro::launcher::status
