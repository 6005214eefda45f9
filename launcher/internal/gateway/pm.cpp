/*
 * Turns the launcher's profile calls into requests of the generated profile manager client, and
 * its replies into a Result or an Error. A request runs under a CallCtx and carries the
 * workspace's Auth editor. The reply is then judged from the outside in: first whether one came at
 * all, then the HTTP status, and in most calls the error code and data of the decoded envelope.
 * Methods share only the client, the token store and the page bound, all fixed at construction.
 * ExtractProfileAuthHeader stands apart: it sends nothing and yields the bare token that
 * CheckProfilePermission expects.
 */
#include "launcher/internal/gateway/pm.h"

#include <utility>

#include "common/format.h"
#include "common/json/record.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/gateway/frame.h"
#include "launcher/internal/gateway/jwt_token.h"
#include "launcher/internal/log/log.h"
#include "utils/jwt.h"
#include "utils/validation.h"

namespace tessaro::launcher::gateway {
namespace {

namespace structs = gen::structs;
namespace requests_PM = gen::requests_PM;

// Profiles asked per page of a listing.
constexpr int64_t kPageSize = 100;

// Stands for an answer below 400 that names no new id, so CreateProfile never reports success with
// an empty id.
const Error ErrNoProfileCreated = NewError("ProfileCreate request failed, there is no profile created");

// The per-call editor of the permission check: the caller's profile token,
// then the propagated headers.
openapi::RequestEditorFn ProfileAuthHeader(std::string profileToken) {
  // The editor owns its token, as it runs after this function has returned. "Bearer " is added
  // here, so the token must come bare: one that kept its prefix would go out as "Bearer Bearer
  // ...".
  return [token = std::move(profileToken)](const Ctx& ctx, openapi::Request& req) -> Error {
    req.headers.emplace_back("X-Profile-Authentication", "Bearer " + token);
    propagatingHeaders(ctx, req);
    return {};
  };
}

// An import record as Go's %+v prints it; it holds no secret.
std::string ImportRecordText(const structs::ImportRecord& r) {
  // Fields are listed by hand: one added to ImportRecord stays out of the logs until it is named
  // here.
  return Sprintf("{ExportId:%s HasError:%t ImportId:%s NewProfileId:%s}", r.ExportId, r.HasError, r.ImportId,
                 r.NewProfileId);
}

// ", message: <message>" when the reply's record carries one.
template <class Rec>
std::string MessageSuffix(const Rec* rec) {
  // A null record or an empty message gives "", so callers can append the result without testing
  // the record first.
  return rec && !rec->Status.Message.empty() ? ", message: " + rec->Status.Message : std::string();
}

// Parameters left at their zero value are sent as the empty record.
bool IsZero(const structs::ProfileMetaUpdateParams& params) {
  // The reference text is built once, on first use, and the language makes that initialisation
  // thread-safe.
  static const std::string zero = json::MarshalJSON(structs::ProfileMetaUpdateParams{}).value_or("");
  auto text = json::MarshalJSON(params);
  // Parameters that fail to marshal count as not zero, so OptionalParams copies them instead of
  // silently dropping them.
  return text && *text == zero;
}

// All or nothing: a single field that differs from its default makes every field below be copied,
// those still at their default included.
structs::ProfileMetaUpdateParamsOptional OptionalParams(const structs::ProfileMetaUpdateParams& params) {
  if (IsZero(params)) return {};
  return {
      .CustomDns = params.CustomDns,
      .CustomStartUrls = params.CustomStartUrls,
      .ExtensionIds = params.ExtensionIds,
      .Fingerprint = params.Fingerprint,
      .Flags = utils::FlagsToOptionalFlags<structs::ProfileMetaFlagsOptional>(params.Flags),
      .Proxy = params.Proxy,
      .Storage = structs::StorageOptional{.IsLocal = params.Storage.IsLocal,
                                          .SaveServiceWorker = params.Storage.SaveServiceWorker},
  };
}

// Flattens the nested parts of an export (core, update, PAM) into one create body. A field that is
// not assigned here does not reach the new profile.
requests_PM::CreateProfile CreateBody(const structs::ProfileMetaExport& meta) {
  const auto& core = meta.ProfileMetaCore;
  const auto& update = meta.ProfileMetaUpdate;
  // allowed_screen_resolutions, core_minor_version, platform and times stay absent.
  requests_PM::CreateProfile body;
  body.AutoUpdateCore = meta.AutoUpdateCore;
  body.BrowserType = core.BrowserType;
  body.CoreVersion = core.CoreVersion;
  body.FolderId = meta.ProfileMetaPAM.FolderId;
  body.Name = update.Name;
  body.Notes = update.Notes;
  body.OsType = core.OsType;
  body.Parameters = OptionalParams(update.Parameters);
  body.Tags = update.Tags;
  return body;
}

// The comparison is strict and in Unix seconds: with exp 1000 a token still passes at 1000 and is
// expired at 1001. A token without readable claims or exp is an error, not "expired".
Result<bool> isExpired(std::string_view token, const Clock& clock) {
  auto claims = utils::GetTokenClaims(token);
  if (!claims) return Fail(claims.error());
  auto exp = utils::GetExpDataFromJWTToken(*claims);
  if (!exp) return Fail(exp.error());
  return *exp < clock.Now().Unix();
}

// Creations of records end in RecordCreated, reads of one object in ReadData, and the listing goes
// page by page through fetchProfileIDsPage. The other methods judge their replies themselves,
// because their rules differ.
class PMImpl final : public PM {
 public:
  // maxListingPages must be above zero, which NewGatewayPMClient sees to: with 0 the first page
  // holding an id would already fail the listing.
  PMImpl(std::shared_ptr<pmapi::ClientWithResponsesInterface> pmClient, std::shared_ptr<JwtToken> jwt,
         int64_t maxListingPages)
      : pmClient_(std::move(pmClient)), jwt_(std::move(jwt)), maxListingPages_(maxListingPages) {}

  Error CheckProfilePermission(const Ctx& ctx, std::string_view profileID, std::string_view workspaceID,
                               std::string_view profileToken, const structs::ProfileRestrictedAction& action) override {
    CallCtx call(ctx);
    auto reply = pmClient_->ProfilePermissionCheckWithResponse(
        call, {.Action = action, .ProfileId = std::string(profileID)},
        {Auth(workspaceID), ProfileAuthHeader(std::string(profileToken))});
    if (!reply) {
      log::Log().Errorf("failed to check profile permission %s: %v", profileID, reply.error());
      // The %w keeps ErrServiceUnavailable matchable for the caller; the transport's own error
      // goes only into the log line above.
      return Errorf("%w: profile permission check failed", ErrServiceUnavailable);
    }
    // An exact match, unlike the >= 400 tests elsewhere: a 204 or a redirect must not count as a
    // grant, so it goes on to StatusError.
    if (reply->StatusCode() == 200) return {};
    Error err = StatusError(*reply);
    log::Log().Errorf("profile %s permission check returned %d http status: %v", profileID, reply->StatusCode(), err);
    return err;
  }

  Result<std::string> CreateProfile(const Ctx& ctx, const structs::ProfileMetaExport& meta,
                                    std::string_view workspaceID) override {
    CallCtx call(ctx);
    auto reply =
        pmClient_->ProfileCreateWithResponse(call, {.XStrictMode = false}, CreateBody(meta), {Auth(workspaceID)});
    if (!reply) {
      log::Log().Errorf("failed to ProfileCreate: %v", reply.error());
      return Fail(reply.error());
    }
    // Taken before the status test because a refusal's log line quotes its message. It may be
    // null.
    const auto* rec = reply->JSONDefault.get();
    if (reply->StatusCode() >= 400) {
      log::Log().Error(Sprintf("ProfileCreate request returned %d http status", reply->StatusCode()) +
                       MessageSuffix(rec));
      return Fail(StatusError(*reply));
    }
    // The order of the tests matters, as each one guards the dereference in the next. A 200 with
    // an empty Ids list ends here too.
    if (!rec || !rec->Data || rec->Data->Ids.empty()) return Fail(ErrNoProfileCreated);
    return rec->Data->Ids.front();
  }

  // The export record holds the archive's password: it is never printed.
  Error CreateProfileExportRecord(const Ctx& ctx, const structs::ExportRecord& record,
                                  std::string_view workspaceID) override {
    CallCtx call(ctx);
    auto reply = pmClient_->CreateProfileExportRecordWithResponse(call, record, {Auth(workspaceID)});
    // The suffix is the only part of the request that RecordCreated prints, so leaving it empty
    // keeps the record out of the logs and of the returned error.
    return RecordCreated(reply, "CreateProfileExportRecord", "");
  }

  Error CreateProfileImportRecord(const Ctx& ctx, const structs::ImportRecord& record,
                                  std::string_view workspaceID) override {
    CallCtx call(ctx);
    auto reply = pmClient_->CreateProfileImportRecordWithResponse(call, record, {Auth(workspaceID)});
    return RecordCreated(reply, "CreateProfileImportRecord", ", request body: " + ImportRecordText(record));
  }

  Result<responses_PM::ProfileDataFields> GetProfileData(const Ctx& ctx, std::string_view profileID,
                                                         std::string_view workspaceID) override {
    CallCtx call(ctx);
    auto reply = pmClient_->ProfileDataWithResponse(call, profileID, {Auth(workspaceID)});
    if (!reply) {
      log::Log().Errorf("failed to GetProfileData %s: %v", profileID, reply.error());
      // The caller learns only that the read failed; the cause stays in the log. The create and
      // remove calls hand the transport error on instead.
      return Fail(ErrInternalServer);
    }
    return ReadData(*reply, "GetProfileData request for profile", profileID);
  }

  Result<structs::ExportRecord> GetProfileExportData(const Ctx& ctx, std::string_view exportID,
                                                     std::string_view workspaceID) override {
    CallCtx call(ctx);
    auto reply = pmClient_->GetProfileExportDataWithResponse(call, exportID, {Auth(workspaceID)});
    if (!reply) {
      log::Log().Errorf("failed to GetProfileExportData %s: %v", exportID, reply.error());
      return Fail(ErrInternalServer);
    }
    return ReadData(*reply, "GetProfileExportData request for exportID", exportID);
  }

  // The result is whole or an error: a page that fails discards the ids gathered so far. Ids are
  // appended in the order they arrive and are not deduplicated.
  Result<std::vector<std::string>> ListWorkspaceProfileIDs(const Ctx& ctx, std::string_view workspaceID) override {
    std::vector<std::string> ids;
    // Each request asks for one definite value of both flags, so covering the workspace takes all
    // four combinations.
    for (auto [isLocal, isRemoved] : {std::pair{false, false}, {false, true}, {true, false}, {true, true}}) {
      // The page count starts anew for each combination. With a bound of 2, pages 0 and 1 may be
      // full and page 2 (offset 200) must be empty; a single id on it fails the call.
      for (int64_t n = 0;; ++n) {
        const int64_t offset = n * kPageSize;
        auto page = fetchProfileIDsPage(ctx, workspaceID, isLocal, isRemoved, offset);
        if (!page) return Fail(page.error());
        // The bound's full pages may be followed by the empty page that ends
        // them; a service that never ends a listing would grow it until the
        // Ctx ends.
        if (n == maxListingPages_ && !page->empty()) {
          log::Log().Errorf(
              "ProfileMetaIDsByWorkspaceFolder still answered full pages at offset %d for is_local=%v is_removed=%v",
              offset, isLocal, isRemoved);
          return Fail(Errorf("%w: workspace profile ids beyond %d pages", ErrExtData, maxListingPages_));
        }
        ids.insert(ids.end(), page->begin(), page->end());
        // A short page ends this combination: 250 ids arrive as 100, 100 and 50, while 200 ids
        // need a third, empty page. kPageSize must therefore not exceed what the service serves at
        // once, or a capped page would pass for the last one.
        if (static_cast<int64_t>(page->size()) < kPageSize) break;
      }
    }
    return ids;
  }

  Error RemoveProfiles(const Ctx& ctx, const std::vector<std::string>& ids, bool permanently,
                       std::string_view workspaceID) override {
    if (ids.empty()) return {};
    CallCtx call(ctx);
    requests_PM::RemoveProfiles body{.Ids = json::List<std::string>(ids), .Permanently = permanently};
    // All ids travel in one request, and one Error answers for the whole batch: a failure does not
    // tell which ids, if any, were removed.
    auto reply = pmClient_->ProfileRemoveWithResponse(call, {}, body, {Auth(workspaceID)});
    if (!reply) {
      log::Log().Errorf("failed to RemoveProfiles ids=%v permanently=%v: %v", ids, permanently, reply.error());
      return reply.error();
    }
    const auto* rec = reply->JSONDefault.get();
    if (reply->StatusCode() >= 400) {
      log::Log().Error(Sprintf("RemoveProfiles request returned %d http status for ids=%v permanently=%v",
                               reply->StatusCode(), ids, permanently) +
                       MessageSuffix(rec));
      return StatusError(*reply);
    }
    // A status below 400 can still carry a refusal in the envelope. A reply without a decoded
    // record counts as success.
    if (rec && !rec->Status.ErrorCode.empty()) {
      std::string text = Sprintf("RemoveProfiles request returned %s: %s", rec->Status.ErrorCode, rec->Status.Message);
      log::Log().Error(text);
      return NewError(std::move(text));
    }
    return {};
  }

 private:
  // Copies the workspace id, so the editor does not depend on the caller's view.
  openapi::RequestEditorFn Auth(std::string_view workspaceID) const {
    return AuthHeader(jwt_, std::string(workspaceID));
  }

  // The outcome of an export or import record's creation; suffix ends
  // every line and text.
  template <class Reply>
  static Error RecordCreated(const Result<Reply>& reply, std::string_view op, std::string_view suffix) {
    if (!reply) {
      log::Log().Error(Sprintf("failed to %s: %v", op, reply.error()) + std::string(suffix));
      return reply.error();
    }
    if (reply->StatusCode() >= 400) {
      log::Log().Error(Sprintf("%s request returned %d http status", op, reply->StatusCode()) + std::string(suffix));
      return StatusError(*reply);
    }
    // With no decoded 201 record there is no error code to read, and a status below 400 alone
    // counts as created.
    const auto* rec = reply->JSON201.get();
    if (rec && !rec->Status.ErrorCode.empty()) {
      std::string text =
          Sprintf("%s request returned %s: %s", op, rec->Status.ErrorCode, rec->Status.Message) + std::string(suffix);
      log::Log().Error(text);
      // The returned error holds the same text as the log line, suffix included, so whatever a
      // caller puts into the suffix can surface wherever the error is shown.
      return NewError(std::move(text));
    }
    return {};
  }

  // The data of a read's reply; what of the reply "<subject> <id>" names in
  // the log lines.
  template <class Reply>
  static auto ReadData(Reply& reply, std::string_view subject, std::string_view id)
      -> Result<std::remove_reference_t<decltype(*reply.JSON200->Data)>> {
    const int status = reply.StatusCode();
    if (status >= 400) {
      log::Log().Errorf("%s %s returned %d http status", subject, id, status);
      return Fail(StatusError(reply));
    }
    auto* rec = reply.JSON200.get();
    if (rec && !rec->Status.ErrorCode.empty()) {
      log::Log().Errorf("%s %s returned %s: %s", subject, id, rec->Status.ErrorCode, rec->Status.Message);
      // The service's code and message stay in the log. Only a status of 400 or more reaches the
      // caller through StatusError.
      return Fail(ErrInternalServer);
    }
    if (!rec || !rec->Data) {
      log::Log().Errorf("%s %s returned %d http status", subject, id, status);
      return Fail(ErrInternalServer);
    }
    // Moves the data out of the caller's reply, which must not be read for it afterwards.
    return std::move(*rec->Data);
  }

  // One page of a listing. Below 400 the page must be a decoded envelope
  // without error code and with data: anything else might hide profiles.
  Result<json::List<std::string>> fetchProfileIDsPage(const Ctx& ctx, std::string_view workspaceID, bool isLocal,
                                                      bool isRemoved, int64_t offset) {
    // Made per page, so a long listing is not squeezed into a single deadline.
    CallCtx call(ctx);
    auto reply = pmClient_->ProfileMetaIDsByWorkspaceFolderWithResponse(
        call,
        {.FolderId = std::nullopt, .Limit = kPageSize, .Offset = offset, .IsLocal = isLocal, .IsRemoved = isRemoved},
        {Auth(workspaceID)});
    if (!reply) {
      log::Log().Errorf("failed to list workspace profile ids (is_local=%v, is_removed=%v, offset=%d): %v", isLocal,
                        isRemoved, offset, reply.error());
      return Fail(reply.error());
    }
    const int status = reply->StatusCode();
    if (status >= 400) {
      log::Log().Errorf("ProfileMetaIDsByWorkspaceFolder returned %d for is_local=%v is_removed=%v offset=%d", status,
                        isLocal, isRemoved, offset);
      return Fail(StatusError(*reply));
    }
    auto* rec = reply->JSONDefault.get();
    // An error envelope taken for an empty page would end the listing early, and the caller would
    // get a shortened list that looks complete.
    if (!rec || !rec->Status.ErrorCode.empty() || !rec->Data) {
      log::Log().Errorf(
          "ProfileMetaIDsByWorkspaceFolder returned %d with an unusable response for is_local=%v is_removed=%v "
          "offset=%d",
          status, isLocal, isRemoved, offset);
      return Fail(UnusableResponse("workspace profile ids"));
    }
    // More than was asked for is no page of this listing.
    if (static_cast<int64_t>(rec->Data->Ids.size()) > kPageSize) {
      log::Log().Errorf(
          "ProfileMetaIDsByWorkspaceFolder returned %d ids for a limit of %d for is_local=%v is_removed=%v offset=%d",
          rec->Data->Ids.size(), kPageSize, isLocal, isRemoved, offset);
      // Offsets advance by 100 whatever arrives: 130 ids at offset 0 would overlap the page asked
      // for at offset 100.
      return Fail(UnusableResponse("workspace profile ids"));
    }
    return std::move(rec->Data->Ids);
  }

  // The pointers are never reseated, so concurrent calls read them without a lock; the objects
  // behind them are shared by those calls.
  const std::shared_ptr<pmapi::ClientWithResponsesInterface> pmClient_;
  const std::shared_ptr<JwtToken> jwt_;
  const int64_t maxListingPages_;
};

}  // namespace

std::shared_ptr<PM> NewGatewayPMClient(std::shared_ptr<pmapi::ClientWithResponsesInterface> pmClient,
                                       std::shared_ptr<JwtToken> jwt, const PMTestOptions& options) {
  // A negative value falls back to the default just as 0 does.
  const int64_t maxPages = options.maxListingPages > 0 ? options.maxListingPages : kMaxListingPages;
  return std::make_shared<PMImpl>(std::move(pmClient), std::move(jwt), maxPages);
}

Result<std::string> ExtractProfileAuthHeader(std::string_view header, const std::shared_ptr<Clock>& clock) {
  // Success with "" means that no token was given, so a caller that requires one must test for it.
  if (header.empty()) return std::string();
  // One pass per spelling, in this order: "bearer Bearer x" becomes "x", but "Bearer bearer x"
  // keeps "bearer x". Other spellings such as "BEARER " are left for the decoder to judge. A
  // header that is only a prefix shrinks to nothing and still goes to isExpired.
  for (std::string_view prefix : {"bearer ", "Bearer "}) {
    if (header.size() > 6 && header.starts_with(prefix)) header.remove_prefix(prefix.size());
  }
  auto expired = isExpired(header, clock ? *clock : *SystemClock());
  if (!expired) return Fail(expired.error());
  if (*expired) return Fail(ErrProfileTokenExpired);
  // Returns an owned copy, since header only views the caller's storage.
  return std::string(header);
}

}  // namespace tessaro::launcher::gateway
