// The start and stop of cloud phones: the cloud starts the phones and
// gives their start URLs, the runner starts one phone-launcher child per
// phone; the stop ends the children and has the cloud stop and bill them.
#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "common/clock.h"
#include "common/format.h"
#include "launcher/internal/context/mobile_runner.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/log/log.h"
#include "launcher/internal/usecase/launcher_service_impl.h"
#include "utils/uuid.h"

namespace tessaro::launcher::usecase {
namespace {

// Kept short because the start waits for this lookup and can do without its result.
constexpr auto kNamesDeadline = std::chrono::seconds(5);
// Shared by both clean-ups of a start and by StopMobileProfiles. All three run on the detached
// ctx, where the caller's end no longer limits the wait, so this has to.
constexpr auto kStopAndBillDeadline = std::chrono::seconds(30);
// The fail detail of a phone the cloud started without a start URL.
constexpr int64_t kNoStartURLStatus = 502;
// The same code is sent for the whole request when no phone could be started; here it marks a
// single phone in the fail details.
constexpr std::string_view kNoStartURLCode = "MOBILE_PROFILE_START_FAILED";
constexpr std::string_view kNoStartURLMessage = "no start url for mobile profile";

// The names a request gave a phone.
struct requestedProfileMeta {
  std::string Name;
  std::string Serial;
};

// names holds only phones that came with a name or a serial, so an id missing from it is one whose
// name may still have to be looked up.
struct RequestedProfiles {
  std::vector<std::string> ids;  // unique, phones first
  std::map<std::string, requestedProfileMeta> names;
};

bool NotEmpty(const std::optional<std::string>& s) { return s && !s->empty(); }

// Phones [{A, name "Shop"}, {B}] with Ids [B, C] give ids A, B, C and one names entry, for A. Both
// lists may be absent, and then ids is empty and the start answers 400.
RequestedProfiles collectRequestedProfiles(const launcherapi::CloudPhones& req) {
  RequestedProfiles out;
  std::set<std::string> seen;
  auto add = [&](const std::string& id) {
    // insert reports true only the first time an id is seen, so a phone named in both lists is
    // asked for once. Empty ids are dropped here.
    if (!id.empty() && seen.insert(id).second) out.ids.push_back(id);
  };
  if (req.Phones) {
    for (const auto& phone : *req.Phones) {
      add(phone.Id);
      // When a phone is listed twice, the last entry that has a name or serial wins; a later entry
      // with neither leaves the earlier names in place.
      if (!phone.Id.empty() && (NotEmpty(phone.SerialName) || NotEmpty(phone.SerialNo))) {
        out.names[phone.Id] = {phone.SerialName.value_or(""), phone.SerialNo.value_or("")};
      }
    }
  }
  if (req.Ids) {
    for (const auto& id : *req.Ids) add(id);
  }
  return out;
}

void logStartURLsFetched(const gen::structs::StartMobileProfilesData& data, std::string_view wsID,
                         std::string_view sessionID) {
  const auto& phoneLog = log::MobileLogger();
  // Single failures are logged only when the count is above zero and the details are there; the
  // summary line below is written in either case.
  if (data.FailAmount.value_or(0) > 0 && data.FailDetails) {
    for (const auto& fail : *data.FailDetails) {
      phoneLog.Error(
          "start url fetch failed for profile",
          {common::F("ws_id", wsID), common::F("session_id", sessionID), common::F("profile_id", fail.Id.value_or("")),
           common::F("code", fail.Code.value_or(0)), common::F("msg", fail.Msg.value_or(""))});
    }
  }
  phoneLog.Info("start urls fetched", {common::F("ws_id", wsID), common::F("session_id", sessionID),
                                       common::F("success_amount", data.SuccessAmount.value_or(0)),
                                       common::F("fail_amount", data.FailAmount.value_or(0))});
}

ResponseWithData Reply(std::string_view code, int status, std::string_view message) {
  return ResponseWithData{ResponseStatus{std::string(code), status, std::string(message)}, {}};
}

template <class D>
ResponseWithData SuccessWith(const D& data) {
  // If the data cannot be put into a response the reply is still a success, only without data: by
  // now the cloud has already acted, and an error would say otherwise.
  if (auto r = NewResponseWithData(Success(), data)) return std::move(*r);
  return ResponseWithData{Success(), {}};
}

// Gives names to the phones that have neither a name nor a serial; on a
// failed lookup they stay unnamed.
void nameUnnamedPhones(context::MobileRunner& runner, const Ctx& ctx, const std::shared_ptr<Clock>& clock,
                       std::string_view wsID, std::vector<context::Profile>& phones) {
  std::vector<std::string> unnamed;
  for (const auto& p : phones) {
    if (p.Name.empty() && p.Serial.empty()) unnamed.push_back(p.ID);
  }
  if (unnamed.empty()) return;
  auto [namesCtx, cancel] = WithTimeout(ctx, kNamesDeadline, clock);
  auto meta = runner.GetMobileProfilesMeta(namesCtx, wsID, unnamed);
  // Called before the result is looked at, so that neither the failure return nor the normal path
  // can skip it.
  cancel();
  if (!meta) {
    log::Log().Warnf("failed to fetch mobile profiles meta for %d profiles, falling back to phone IDs: %v",
                     unnamed.size(), meta.error());
    return;
  }
  for (auto& p : phones) {
    // The same test as above, repeated because unnamed holds ids and not positions. It keeps a
    // name or serial given in the request from being overwritten.
    if (!p.Name.empty() || !p.Serial.empty()) continue;
    if (auto it = meta->find(p.ID); it != meta->end()) {
      p.Name = it->second.Name;
      p.Serial = it->second.Serial;
    }
  }
}

// A phone the cloud started without a start URL can get no launcher: its
// success detail becomes a fail detail, and its id is returned.
std::vector<std::string> failUnaddressed(gen::structs::StartMobileProfilesData& data) {
  std::vector<std::string> ids;
  // SuccessDetails must be present. The only caller makes sure by asking Started() first and reads
  // the list in the same way afterwards.
  auto& details = *data.SuccessDetails;
  // A detail with no id is not matched even when its URL is missing too, as there is no id to stop
  // it by; StartMobileProfiles skips it later.
  auto unaddressed = [](const gen::structs::StartSuccessDetails& d) { return NotEmpty(d.Id) && !NotEmpty(d.Url); };
  for (const auto& detail : details) {
    if (unaddressed(detail)) ids.push_back(*detail.Id);
  }
  if (ids.empty()) return ids;
  // The ids were copied out above, because the details that held them are gone after this line.
  // The remaining phones keep their order.
  details.erase(std::remove_if(details.begin(), details.end(), unaddressed), details.end());
  if (!data.FailDetails) data.FailDetails = json::List<gen::structs::MobileProfileFailDetail>::Empty();
  for (const auto& id : ids) {
    data.FailDetails->push_back({.Code = kNoStartURLStatus,
                                 .ErrorCode = std::string(kNoStartURLCode),
                                 .Id = id,
                                 .Msg = std::string(kNoStartURLMessage)});
  }
  const auto n = static_cast<int64_t>(ids.size());
  // With SuccessAmount 3, no FailAmount and one such phone, the counts become 2 and 1. The max
  // keeps a missing or too low success count from going below zero.
  data.SuccessAmount = std::max<int64_t>(0, data.SuccessAmount.value_or(0) - n);
  data.FailAmount = data.FailAmount.value_or(0) + n;
  return ids;
}

// Stops and bills the phones the cloud started without a start URL, on the
// detached ctx under a deadline of its own: a caller that goes away leaves
// no phone on.
void stopUnaddressed(context::MobileRunner& runner, const Ctx& detached, const std::shared_ptr<Clock>& clock,
                     std::string_view wsID, std::string_view sessionID, const std::vector<std::string>& ids) {
  std::string joined;
  for (const auto& id : ids) joined += (joined.empty() ? "" : ", ") + id;
  log::Log().Errorf("mobile profiles started without a start url, stopping them: %s", joined);
  auto [stopCtx, cancel] = WithTimeout(detached, kStopAndBillDeadline, clock);
  auto stopped = runner.StopAndBillProfiles(stopCtx, wsID, ids);
  cancel();
  // A failed stop is logged and not returned, so the phones that do have a start URL are still
  // launched.
  if (stopped) return;
  log::Log().Errorf("failed to stop mobile profiles started without a start url: %v", stopped.error());
  log::MobileLogger().Error("stop and bill failed",
                            {common::F("ws_id", wsID), common::F("session_id", sessionID),
                             common::F("profile_ids", ids), common::F("error", stopped.error())});
}

// Stops and bills the phones whose launch failed, on the detached ctx under
// the same deadline: the cloud started them, so the caller's end stops
// nothing of it.
Error rollbackMobileProfiles(context::MobileRunner& runner, const Ctx& detached, const std::shared_ptr<Clock>& clock,
                             std::string_view wsID, const std::vector<std::string>& ids) {
  auto [stopCtx, cancel] = WithTimeout(detached, kStopAndBillDeadline, clock);
  if (auto stopped = runner.StopAndBillProfiles(stopCtx, wsID, ids); !stopped) {
    log::Log().Errorf("failed to stop mobile profiles that were not able to start: %v", stopped.error());
    // Names all the ids of the batch, since a failed call does not show which of the phones were
    // stopped.
    return NewProfileStopError(ids);
  }
  return {};
}

}  // namespace

// Ends in one of three ways: phones started and launched, only failures listed by the cloud, or
// neither. The first two reply with success and the details; the last is a 502. An error from the
// cloud call or the launch gives an error reply.
ResponseWithData LauncherServiceImpl::StartMobileProfiles(const Ctx& ctx, std::string_view phoneToken,
                                                          std::string_view workspaceID,
                                                          const launcherapi::CloudPhones& phones) {
  const auto& phoneLog = log::MobileLogger();
  RequestedProfiles req = collectRequestedProfiles(phones);
  // Ties together the log lines and the launched phones of one request. If no UUID can be made the
  // start goes on with an empty session id.
  std::string sessionID = utils::NewRandomUUID().value_or("");
  phoneLog.Info("launch requested", {common::F("ws_id", workspaceID), common::F("session_id", sessionID),
                                     common::F("profile_ids", req.ids)});
  if (req.ids.empty()) {
    log::Log().Error("start mobile profiles bad request: no profiles provided");
    return Reply("BAD_REQUEST_VALUES", 400, "No profiles provided");
  }

  auto urls = f_.mobileRunner->GetProfilesStartURLs(ctx, workspaceID, req.ids);
  if (!urls) {
    log::Log().Errorf("failed to get profiles start urls: %s", urls.error().Text());
    phoneLog.Error("start urls fetch failed", {common::F("ws_id", workspaceID), common::F("session_id", sessionID),
                                               common::F("profile_ids", req.ids), common::F("error", urls.error())});
    ErrorReply m = HandleError(urls.error());
    // Only the text is replaced, so that an error with no mapping of its own at least tells which
    // operation failed; the code and status stay as mapped.
    if (m.Code == "UNMAPPED_CONDITION") m.Message = "failed to get profiles starting urls";
    return ResponseWithData{ToStatus(m), {}};
  }
  const auto& data = *urls;

  if (data && data->Started()) {
    // A copy, because failUnaddressed moves details from one list to the other and the cloud's
    // answer is held as const.
    gen::structs::StartMobileProfilesData answered = *data;
    const std::vector<std::string> unaddressed = failUnaddressed(answered);
    logStartURLsFetched(answered, workspaceID, sessionID);
    if (!unaddressed.empty()) {
      // Runs before any child is started, and the launch of the other phones waits until it
      // returns.
      stopUnaddressed(*f_.mobileRunner, detached(ctx), f_.clock, workspaceID, sessionID, unaddressed);
    }
    std::vector<std::string> started;
    std::vector<context::Profile> toRun;
    for (const auto& detail : *answered.SuccessDetails) {
      if (!NotEmpty(detail.Id)) {
        // Its start URL may carry a secret: it stays out of the log.
        log::Log().Warn("mobile profile start detail without id, no process started");
        continue;
      }
      started.push_back(*detail.Id);
      // Reading Url without a check relies on two earlier steps: failUnaddressed removed details
      // that have an id but no URL, and those without an id were skipped just above.
      context::Profile p{.ID = *detail.Id, .URL = *detail.Url, .SessionID = sessionID};
      if (auto it = req.names.find(p.ID); it != req.names.end()) {
        p.Name = it->second.Name;
        p.Serial = it->second.Serial;
      }
      toRun.push_back(std::move(p));
    }
    // Every phone started without a start URL: the reply lists failures only.
    if (toRun.empty() && !unaddressed.empty()) return SuccessWith(answered);
    // Has to come before the launch, as the runner is handed the names inside toRun.
    nameUnnamedPhones(*f_.mobileRunner, ctx, f_.clock, workspaceID, toRun);

    // Still empty here when no success detail had an id. Nothing is launched then, and the cloud's
    // answer goes back as a success.
    if (!toRun.empty()) {
      // One error counts for the whole batch: all phones in started are stopped and billed, not
      // only the one that failed.
      if (auto ran = f_.mobileRunner->RunMobileProfiles(phoneToken, workspaceID, toRun); !ran) {
        log::Log().Errorf("failed to launch mobile profiles: %v", ran.error());
        phoneLog.Error("process spawn failed", {common::F("ws_id", workspaceID), common::F("session_id", sessionID),
                                                common::F("profile_ids", started), common::F("error", ran.error())});
        // If the stop fails too, its error replaces the launch error in the reply, because phones
        // may still be running; the launch error is then found only in the log.
        if (Error rb = rollbackMobileProfiles(*f_.mobileRunner, detached(ctx), f_.clock, workspaceID, started)) {
          return ErrorResponse(rb);
        }
        return ErrorResponse(ran.error());
      }
    }
    phoneLog.Info("processes spawned", {common::F("ws_id", workspaceID), common::F("session_id", sessionID),
                                        common::F("profile_ids", started)});
    return SuccessWith(answered);
  }

  // Reached when nothing started. The cloud's own reasons go back under a success status, so the
  // caller learns the cause for each phone.
  if (data && data->FailDetails && !data->FailDetails->empty()) {
    logStartURLsFetched(*data, workspaceID, sessionID);
    return SuccessWith(*data);
  }

  log::Log().Error("get profiles start urls response has no started profiles");
  phoneLog.Error(
      "start urls response has no started profiles",
      {common::F("ws_id", workspaceID), common::F("session_id", sessionID), common::F("profile_ids", req.ids)});
  return Reply("MOBILE_PROFILE_START_FAILED", 502, "no mobile profile could be started");
}

launcherapi::ShutdownMobileProfilesResponse LauncherServiceImpl::StopMobileProfiles(
    const Ctx& ctx, std::string_view workspaceID, const std::vector<std::string>& phoneIDs, bool quit) {
  // Checked first, so an empty list ends no child and makes no cloud call. The code differs from
  // the BAD_REQUEST_VALUES that a start gives for the same mistake.
  if (phoneIDs.empty()) {
    log::Log().Error("stop mobile profiles bad request: no profiles provided");
    return {std::nullopt, ResponseStatus{"BAD_REQUEST_BODY", 400, "No profiles provided"}};
  }
  log::MobileLogger().Info("stop requested", {common::F("ws_id", workspaceID), common::F("profile_ids", phoneIDs),
                                              common::F("quit_button", quit)});
  // Done before the cloud stop, so a 500 from the step below can come after the children have
  // already been told to end.
  if (!quit) f_.mobileRunner->TerminateMobileProfiles(phoneIDs);

  // The cloud stop must finish even when the caller has gone.
  auto [stopCtx, cancel] = WithTimeout(detached(ctx), kStopAndBillDeadline, f_.clock);
  auto stopped = f_.mobileRunner->StopAndBillProfiles(stopCtx, workspaceID, phoneIDs);
  cancel();
  if (!stopped) {
    log::Log().Errorf("failed to stop and bill mobile profiles: %v", stopped.error());
    log::MobileLogger().Error(
        "stop and bill failed",
        {common::F("ws_id", workspaceID), common::F("profile_ids", phoneIDs), common::F("error", stopped.error())});
    return {std::nullopt, ResponseStatus{"INTERNAL_SERVER_ERROR", 500, "failed to stop and bill mobile profiles"}};
  }
  std::optional<gen::structs::StopMobileProfilesData> data;
  // Two layers: the outer result was checked above, while the inner one may be empty. The reply is
  // then a success without data.
  if (*stopped) data = **stopped;
  return {std::move(data), Success()};
}

}  // namespace tessaro::launcher::usecase
