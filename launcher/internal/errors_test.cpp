/*
 * Pins what a caller sees of each launcher failure: the code, the HTTP status, the message and the
 * log line. Errors are built from sentinels, Wrap, Join, Errorf and the builders for cloud
 * answers, then passed to the mappers, and the whole reply is compared. kRows is a second,
 * handwritten copy of the error table, and several tests walk it to check order, mapping and which
 * sentinels an error matches. The log checks share one process-wide capture, so a test clears it
 * right before the call whose output it counts.
 */
#include "launcher/internal/errors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>

#include "common/format.h"
#include "common/logger.h"
#include "launcher/internal/browser.h"
#include "launcher/internal/response.h"
#include "testing/log_capture.h"

namespace tessaro::launcher {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// The process-wide logger of this test program writes here.
tessaro::testing::CaptureWriter& Logged() {
  // A function-local static is set up on the first call only, so the logger is configured once and
  // later calls return the same writer. The shared pointer held here keeps the writer alive for
  // the references handed out. The first call has to come before the code whose log output is
  // checked, which the leading Logged().Clear() of those tests takes care of.
  static const auto out = [] {
    auto w = std::make_shared<tessaro::testing::CaptureWriter>();
    common::GetOrCreateLoggerFromConfig(false, false, false, "console", "debug", w);
    return w;
  }();
  return *out;
}

// Holds the address of the sentinel, not a copy. Filling kRows therefore reads no sentinel, and
// the order in which globals of different source files are initialized does not matter. The
// address also lets tests ask for the very same object.
struct Row {
  const Error* sentinel;
  std::string_view text;
  int status;
  std::string_view code;
};

// Every row as it must be, in order.
const Row kRows[] = {
    {&ErrServiceUnavailable, "service is temporarily unavailable", 503, "EXT_CONN_ERROR"},
    {&ErrBadRequest, "bad request", 400, "BAD_REQUEST_BODY"},
    {&ErrInvalidProxyType, "invalid proxy type", 400, "PROXY_INVALID_TYPE"},
    {&ErrInvalidProxyHost, "invalid proxy host", 400, "PROXY_INVALID_HOST"},
    {&ErrISPProxyExpired, "isp proxy expired", 410, "ISP_PROXY_EXPIRED"},
    {&ErrISPProxyNotAssigned, "isp proxy is not assigned to this profile", 409, "ISP_PROXY_NOT_ASSIGNED"},
    {&ErrProxyIPEqualsLocal, "proxy ip equals local", 400, "PROXY_IP_EQUALS_LOCAL"},
    {&ErrDirectConnectionIPData, "couldn't get direct connection ip data", 503, "GET_DIRECT_CONNECTION_IP_ERROR"},
    {&ErrCustomProxyConnectionFailed, "custom proxy connection failed", 400, "CUSTOM_PROXY_CONNECTION_FAILED"},
    {&ErrISPProxyConnectionFailed, "isp proxy connection failed", 400, "ISP_PROXY_CONNECTION_FAILED"},
    {&ErrProxyTrafficExhausted, "proxy traffic exhausted", 403, "PROXY_TRAFFIC_EXHAUSTED"},
    {&ErrIPInfoNotFound, "ip information not found for the proxy exit ip", 404, "IP_INFO_NOT_FOUND"},
    {&ErrProxyRefreshIPFailed, "proxy ip is unavailable and the automatic refresh did not help", 502,
     "PROXY_REFRESH_IP_FAILED"},
    {&ErrProxyURLInvalidType, "proxy from URL has invalid type", 400, "PROXY_URL_INVALID_TYPE"},
    {&ErrProxyURLInvalidPort, "proxy from URL has invalid port", 400, "PROXY_URL_INVALID_PORT"},
    {&ErrTLSHandshake, "TLS Handshake error", 400, "PROXY_TLS_HANDSHAKE_FAILED"},
    {&ErrBrowserVersionNotFound, "browser version not found", 400, "BROWSER_VERSION_NOT_FOUND"},
    {&ErrCoreDownloadingAlreadyStarted, "downloading of core already started", 400, "CORE_DOWNLOADING_ALREADY_STARTED"},
    {&ErrCoreDownloadingStarted, "downloading of core started", 500, "CORE_DOWNLOADING_STARTED"},
    {&ErrCoreRepairStarted, "installed core is broken, downloading it again", 500, "CORE_REPAIR_STARTED"},
    {&ErrUnsupportedOS, "unsupported OS", 400, "UNSUPPORTED_OS_ERROR"},
    {&ErrBrowserNotSupported, "browser is not supported in this deployment", 400, "BROWSER_NOT_SUPPORTED"},
    {&ErrInvalidBrowserMetadata, "invalid browser metadata", 400, "INVALID_BROWSER_METADATA"},
    {&ErrProfileAlreadyRunning, "browser process is running", 409, "PROFILE_ALREADY_RUNNING"},
    {&ErrProfileNotRunning, "browser process is not running", 409, "PROFILE_IS_NOT_RUNNING"},
    {&ErrProfileAlreadyStopped, "profile already stopped", 409, "PROFILE_ALREADY_STOPPED"},
    {&ErrStorageTypeUnchanged, "identical storage type conversion conflict", 409, "OBJECT_STORAGE_TYPE_UNCHANGED"},
    {&ErrObjectTypeIDNotFound, "object type ID not found", 400, "BAD_REQUEST_BODY"},
    {&ErrObjectIDNotFound, "object ID not found", 400, "BAD_REQUEST_BODY"},
    {&ErrObjectInTrashbin, "object is in trashbin", 400, "BAD_REQUEST_BODY"},
    {&ErrObjectDeleted, "object is deleted", 400, "BAD_REQUEST_BODY"},
    {&ErrObjectNameExists, "object with the same name already exists", 400, "BAD_REQUEST_BODY"},
    {&ErrObjectAlreadyLocal, "object storage type already in local", 400, "BAD_REQUEST_BODY"},
    {&ErrObjectDownloadNotAvailable, "download not available for this type of object", 400, "BAD_REQUEST_BODY"},
    {&ErrObjectAlreadyCloud, "object storage type already in cloud", 400, "BAD_REQUEST_BODY"},
    {&ErrUnknownWindowMode, "unknown window mode error", 400, "UNKNOWN_WINDOW_MODE"},
    {&ErrImportFileNotFound, "import file not found", 400, "BAD_REQUEST_BODY"},
    {&ErrExportInfoNotFound, "export info not found", 400, "BAD_REQUEST_BODY"},
    {&ErrExportFileIncorrectFormat, "export file has incorrect format", 400, "BAD_REQUEST_BODY"},
    {&ErrProfileNotFound, "profile not found", 400, "BAD_REQUEST_BODY"},
    {&ErrTokenExpired, "token expired", 401, "EXPIRED_JWT_TOKEN"},
    {&ErrInvalidToken, "invalid token", 401, "INVALID_JWT_TOKEN"},
    {&ErrUnauthorized, "unauthorized", 401, "UNAUTHORIZED_REQUEST"},
    {&ErrProfileTokenExpired, "profile token expired", 401, "PROFILE_TOKEN_EXPIRED"},
    {&ErrRestrictedPermission, "restricted permission", 403, "PERMISSIONS_NOT_OK"},
    {&ErrLocalProfileDataNotFound, "local profile data is not on this machine", 404, "LOCAL_PROFILE_DATA_NOT_FOUND"},
    {&ErrEndpointNotFound, "endpoint not found", 404, "ENDPOINT_NOT_FOUND"},
    {&ErrTooManyRequests, "too many request error", 429, "TOO_MANY_REQUESTS"},
    {&ErrInternalCore, "internal core error", 500, "INTERNAL_SERVER_ERROR"},
    {&ErrUnpackingBrowser, "error unpacking browser", 500, "UNPACKING_BROWSER_ERROR"},
    {&ErrDownloadingBrowser, "error downloading browser", 500, "DOWNLOADING_BROWSER_ERROR"},
    {&ErrAdapterNotRunning, "browser adapter not running", 500, "ADAPTER_NOT_RUNNING_ERROR"},
    {&ErrStartingAdapter, "browser adapter failed to start", 500, "STARTING_ADAPTER_ERROR"},
    {&ErrValidateRunningProfile, "error on determining if browser process is running", 500,
     "VALIDATE_RUNNING_PROFILE_ERROR"},
    {&ErrStartingProfile, "browser profile failed to start", 500, "STARTING_PROFILE_ERROR"},
    {&ErrBrowserExitedAfterStart, "browser exited right after start", 500, "BROWSER_EXITED_AFTER_START"},
    {&ErrProfileSyncScheduler, "couldn't schedule profile sync", 500, "PROFILE_SYNC_SCHEDULER_FAILED"},
    {&ErrImportCookies, "unable to import cookies", 500, "IMPORT_COOKIES_ERROR"},
    {&ErrExportCookies, "unable to export cookies", 500, "EXPORT_COOKIES_ERROR"},
    {&ErrLoadProxyFromURL, "couldn't load proxy from URL", 502, "LOAD_PROXY_FROM_URL_ERROR"},
    {&ErrLocalStorageAccess, "can't access local launcher storage", 500, "LOCAL_STORAGE_ACCESS_FAILED"},
    {&ErrProfileDataDecrypt, "can't decrypt profile data", 500, "PROFILE_DATA_DECRYPT_FAILED"},
    {&ErrUnsupportedEncryptionMethod, "workspace encryption method is not supported", 400,
     "UNSUPPORTED_ENCRYPTION_METHOD"},
    {&ErrLockProfile, "can't lock profile", 503, "LOCK_PROFILE_ERROR"},
    {&ErrDownloadProfileData, "can't download profile data", 502, "DOWNLOAD_PROFILE_DATA_ERROR"},
    {&ErrIncreaseProfileLocalVersion, "can't increase profile local version", 500,
     "INCREASE_PROFILE_LOCAL_VERSION_ERROR"},
    {&ErrMissingProxyTimezone, "missing proxy timezone", 502, "MISSING_PROXY_TIMEZONE"},
    {&ErrInternalServer, "internal server error", 500, "INTERNAL_SERVER_ERROR"},
    {&ErrExtData, "service returned unusable data", 502, "EXT_DATA_ERROR"},
    {&ErrEnableProfileCloudSync, "can't enable profile cloud sync", 500, "ENABLE_PROFILE_CLOUD_SYNC_ERROR"},
    {&ErrDisableProfileCloudSync, "can't disable profile cloud sync", 500, "DISABLE_PROFILE_CLOUD_SYNC_ERROR"},
    {&ErrUpdateBrowserVersion, "error updating browser version", 500, "UPDATE_BROWSER_VERSION_VALUE_ERROR"},
    {&ErrSyncProfile, "can't sync profile", 500, "SYNC_PROFILE_ERROR"},
    {&ErrImportBookmarks, "unable to import bookmarks", 500, "IMPORT_BOOKMARKS_ERROR"},
    {&ErrExportBookmarks, "unable to export bookmarks", 500, "EXPORT_BOOKMARKS_ERROR"},
    {&ErrCookieExport, "cookie export error", 500, "EXPORT_COOKIES_ERROR"},
    {&ErrChangeWindowMode, "change window mode error", 500, "CHANGE_WINDOW_MODE_ERROR"},
    {&ErrExportNotCompleted, "export process is not completed", 500, "INTERNAL_SERVER_ERROR"},
    {&ErrProfileStopFailed, "profile stop failed", 500, "PROFILE_STOP_FAILED"},
    {&ErrPhoneLauncherNotFound, "phone launcher executable not found", 500, "PHONE_LAUNCHER_NOT_FOUND"},
};

// Takes its arguments in the field order of ErrorReply, because the braces fill the fields by
// position. Reordering the fields of ErrorReply means changing this line too.
ErrorReply Reply(std::string code, int status, std::string message) {
  return {std::move(code), status, std::move(message)};
}

// A new, moved or removed table row has to be repeated in kRows at the same position, and the
// literal 80 changed when the number of rows does.
TEST(ErrorTable, HoldsEveryRowInOrder) {
  auto table = ErrorTable();
  // Both size checks stop the test on failure, because the loop indexes kRows by table position
  // and would run past its end if the table were longer.
  ASSERT_EQ(table.size(), std::size(kRows));
  // The fixed number catches a row dropped from the table and from kRows together, which the
  // comparison of the two sizes would let pass.
  ASSERT_EQ(table.size(), 80u);
  std::set<const ErrorBase*> distinct;
  for (size_t i = 0; i < table.size(); ++i) {
    const Row& want = kRows[i];
    SCOPED_TRACE(Sprintf("row %d: %s", int(i), want.text));
    // Compares addresses, so a row pointing at another error with the same text does not pass.
    EXPECT_EQ(table[i].Sentinel, want.sentinel);
    EXPECT_EQ(table[i].Sentinel->Text(), want.text);
    EXPECT_EQ(table[i].HTTPStatus, want.status);
    EXPECT_EQ(table[i].Code, want.code);
    // Collects the object behind each Error handle. Two sentinels that share one object would
    // shrink the set below 80, and Is could then not tell their rows apart.
    distinct.insert(table[i].Sentinel->Get());
  }
  EXPECT_EQ(distinct.size(), 80u);  // one sentinel per row, never shared
}

TEST(ErrorTable, EverySentinelMapsToItsRowKeepingTheWholeText) {
  for (const Row& row : kRows) {
    const Error& s = *row.sentinel;
    SCOPED_TRACE(std::string(row.text));
    EXPECT_EQ(HandleError(s), Reply(std::string(row.code), row.status, std::string(row.text)));
    // Buries the sentinel under two layers, one from Wrap and one from the %w verb. For
    // ErrUnauthorized the text becomes "start profile p-1: prepare: unauthorized", and the reply
    // must carry all of it while code and status still come from the row.
    Error wrapped = Errorf("start profile %s: %w", "p-1", Wrap(s, "prepare"));
    EXPECT_EQ(HandleError(wrapped),
              Reply(std::string(row.code), row.status, "start profile p-1: prepare: " + std::string(row.text)));
    EXPECT_EQ(ErrorCode(wrapped), row.code);
  }
}

TEST(ErrorTable, TheEarlierRowWins) {
  // Stops one short of the end because each step uses rows i and i + 1, so 80 rows give 79
  // neighbouring pairs. Neighbours with equal code and status, such as the object rows answering
  // BAD_REQUEST_BODY, look alike here; their order is held by HoldsEveryRowInOrder.
  for (size_t i = 0; i + 1 < std::size(kRows); ++i) {
    // The later row is joined first on purpose. A mapper that walked the causes of the error
    // instead of the rows of the table would meet the wrong sentinel first and fail here.
    Error both = Join({*kRows[i + 1].sentinel, *kRows[i].sentinel});
    ErrorReply r = HandleError(both);
    EXPECT_EQ(r.Code, kRows[i].code) << kRows[i].text;
    EXPECT_EQ(r.HTTPStatus, kRows[i].status) << kRows[i].text;
  }
  // ErrBadRequest is row 2 and ErrTLSHandshake row 16, so the general code wins although the TLS
  // error is named first. Marking an error as a bad request thus costs it the specific code of any
  // row after the second, while its text stays complete.
  Error tls = Errorf("dial: %w, %w", ErrTLSHandshake, ErrBadRequest);
  EXPECT_EQ(HandleError(tls), Reply("BAD_REQUEST_BODY", 400, "dial: TLS Handshake error, bad request"));
}

TEST(ErrorTable, SentinelsOutsideTheTableAreUnmappedAndLogged) {
  // These sentinels need another error around them, or beside them in a Join, to get a code of
  // their own. Giving one of them a table row means taking it out of this list.
  for (const Error& s : {ErrProxyConnectionIPData, ErrReadProxySettingsForRefresh, ErrGenerateRefreshedProxyURL,
                         ErrGetProxyTraffic, ErrImportArchiveIncomplete, ErrProfileDataLocalOnly}) {
    Logged().Clear();
    EXPECT_EQ(HandleError(s), Reply("UNMAPPED_CONDITION", 500, s.Text()));
    ASSERT_EQ(Logged().Lines().size(), 1u);
    // The log line names the source file of the logging call, so moving that call out of
    // internal/errors.cpp changes the expected text.
    EXPECT_THAT(Logged().Lines()[0], HasSubstr("\terror\tinternal/errors.cpp:"));
    EXPECT_THAT(Logged().Text(), HasSubstr("\tunmapped error: " + s.Text() + "\n"));
    // Drops the line HandleError has just written; otherwise the check that ErrorCode stays silent
    // would see it.
    Logged().Clear();
    EXPECT_EQ(ErrorCode(s), "UNMAPPED_CONDITION");
    EXPECT_EQ(Logged().Text(), "");  // ErrorCode logs nothing
  }
  Logged().Clear();
  HandleError(ErrProfileNotFound);
  EXPECT_EQ(Logged().Text(), "");  // a mapped error is not logged
}

TEST(ServiceError, WinsOverEveryRowAndUnwrapsToTheSentinelOfItsStatus) {
  Error se = NewServiceError(503, "WORKSPACE_LOCKED", "workspace is locked");
  EXPECT_EQ(se.Text(), "WORKSPACE_LOCKED: workspace is locked");
  // The service error sits in the second branch and under a Wrap, next to a sentinel that has a
  // row of its own. Its status 503 also makes it match ErrServiceUnavailable, the first row, so
  // consulting the table first would answer EXT_CONN_ERROR. The reply has the bare service
  // message, without the "lock: " prefix.
  Error chain = Join({Wrap(ErrProfileAlreadyRunning, "start"), Wrap(se, "lock")});
  EXPECT_EQ(HandleError(chain), Reply("WORKSPACE_LOCKED", 503, "workspace is locked"));
  EXPECT_EQ(ErrorCode(chain), "WORKSPACE_LOCKED");

  struct Case {
    int status;
    // A null pointer stands for a status without a sentinel. It equals no row address, so the loop
    // below then demands that no row matches at all.
    const Error* sentinel;
  } cases[] = {{400, &ErrBadRequest},
               {401, &ErrUnauthorized},
               {403, &ErrRestrictedPermission},
               {429, &ErrTooManyRequests},
               {500, &ErrInternalServer},
               {503, &ErrServiceUnavailable},
               {404, nullptr},
               {502, nullptr},
               {409, nullptr}};
  for (const Case& c : cases) {
    Error e = NewServiceError(c.status, "CODE", "m");
    for (const Row& row : kRows) {
      // Checks both directions at once: the expected sentinel must match and each of the other
      // rows must not. Status 500 gives ErrInternalServer here, whereas ErrorFromStatus without a
      // code turns 500 into ErrServiceUnavailable.
      EXPECT_EQ(Is(e, *row.sentinel), row.sentinel == c.sentinel) << c.status << " vs " << row.text;
    }
    EXPECT_EQ(HandleError(Wrap(e, "ctx")), Reply("CODE", c.status, "m"));
  }
}

TEST(ErrorFromStatus, WithoutCodeTheStatusChoosesTheSentinel) {
  struct Case {
    int status;
    const Error* want;
  } cases[] = {{400, &ErrBadRequest},         {401, &ErrUnauthorized},       {403, &ErrRestrictedPermission},
               {404, &ErrEndpointNotFound},   {429, &ErrTooManyRequests},    {500, &ErrServiceUnavailable},
               {502, &ErrServiceUnavailable}, {503, &ErrServiceUnavailable}, {599, &ErrServiceUnavailable}};
  for (const Case& c : cases) {
    Logged().Clear();
    // The result must equal the sentinel itself, so the message of the cloud answer is dropped
    // when there is no code.
    EXPECT_EQ(ErrorFromStatus(c.status, "", "ignored"), *c.want) << c.status;
    EXPECT_EQ(Logged().Text(), "");
  }
  EXPECT_EQ(HandleError(ErrorFromStatus(404, "", "")), Reply("ENDPOINT_NOT_FOUND", 404, "endpoint not found"));
  // The status a caller gets comes from the table row, not from the cloud answer: a bare 502
  // becomes ErrServiceUnavailable and is answered with 503.
  EXPECT_EQ(HandleError(ErrorFromStatus(502, "", "")),
            Reply("EXT_CONN_ERROR", 503, "service is temporarily unavailable"));
}

// The reply status is 500 whatever came in, even for 200. An empty message is replaced by the
// reason phrase, so 409 gives "Conflict", and it stays empty for 299, which has none. The log
// keeps the message as received, in quotes and escaped, so for 409 it shows "" and not "Conflict".
TEST(ErrorFromStatus, AnyOtherStatusWithoutCodeIsUnmappedAndLogged) {
  struct Case {
    int status;
    std::string message;
    std::string wantMessage;
    std::string wantLog;
  } cases[] = {
      {409, "", "Conflict", "unmapped 409 answer without an error code, message: \"\""},
      {200, "some \"text\"", "some \"text\"",
       "unmapped 200 answer without an error code, message: \"some \\\"text\\\"\""},
      {299, "", "", "unmapped 299 answer without an error code, message: \"\""},
      {302, "", "Found", "unmapped 302 answer without an error code, message: \"\""},
  };
  for (const Case& c : cases) {
    Logged().Clear();
    Error err = ErrorFromStatus(c.status, "", c.message);
    auto se = As<ServiceError>(err);
    // Ends the test when no ServiceError is found, since the lines below dereference the pointer.
    ASSERT_NE(se, nullptr);
    EXPECT_EQ(se->HTTPStatus, 500);
    EXPECT_EQ(se->Code, "UNMAPPED_CONDITION");
    EXPECT_EQ(se->Message, c.wantMessage);
    ASSERT_EQ(Logged().Lines().size(), 1u) << c.status;
    EXPECT_THAT(Logged().Lines()[0], EndsWith("\t" + c.wantLog));
    EXPECT_THAT(Logged().Lines()[0], HasSubstr("\terror\t"));
  }
}

TEST(ErrorFromStatus, WithCodeIsAServiceError) {
  Error e = ErrorFromStatus(503, "MAINTENANCE", "back soon");
  EXPECT_EQ(HandleError(e), Reply("MAINTENANCE", 503, "back soon"));
  EXPECT_TRUE(Is(e, ErrServiceUnavailable));
  Error nf = ErrorFromStatus(404, "OBJECT_NOT_FOUND", "no such object");
  // With a code, a 404 matches no sentinel, not even ErrEndpointNotFound, which a 404 without a
  // code returns. Code that wants to recognise such an answer has to look at the ServiceError
  // fields.
  for (const Row& row : kRows) EXPECT_FALSE(Is(nf, *row.sentinel)) << row.text;
  EXPECT_EQ(ErrorCode(nf), "OBJECT_NOT_FOUND");
}

// A code under a status that is no HTTP error still fails, and the local
// answer never carries that status.
TEST(ErrorFromStatus, WithCodeOutsideTheErrorStatusesAnswers502) {
  struct Case {
    // Wider than int so that values beyond 32 bits reach the range check uncut. 4294967496 is 2^32
    // + 200 and -4294967096 is 200 - 2^32, so cut to 32 bits both would read as 200. The accepted
    // range includes both its ends, 400 and 599.
    int64_t status;
    int want;
  } cases[] = {
      {400, 400},        {599, 599}, {0, 502},          {200, 502},         {201, 502},
      {302, 502},        {399, 502}, {600, 502},        {999, 502},         {1000, 502},
      {2147483647, 502}, {-1, 502},  {4294967496, 502}, {-4294967096, 502}, {std::numeric_limits<int64_t>::max(), 502}};
  for (const Case& c : cases) {
    EXPECT_EQ(HandleError(ErrorFromStatus(c.status, "CODE", "m")), Reply("CODE", c.want, "m")) << c.status;
  }
  // The same rule holds on the way through the body: the envelope supplies code C and message m,
  // and the status 201 is replaced by 502.
  EXPECT_EQ(HandleError(ErrorFromResponseBody(201, R"({"status":{"error_code":"C","http_code":201,"message":"m"}})")),
            Reply("C", 502, "m"));
}

// http_code is not returned, yet it must be present and a number, or the code and message are
// discarded as well. Key order and unknown keys do not matter, but text after the closing brace
// spoils the whole body. A failure gives two empty texts rather than an error, which leads
// ErrorFromResponseBody to its status rule.
TEST(ParseErrorEnvelope, ReadsTheStatusRecord) {
  using P = std::pair<std::string, std::string>;
  struct Case {
    std::string body;
    P want;
  } cases[] = {
      {R"({"status":{"error_code":"QUOTA","http_code":403,"message":"over quota"},"data":null})",
       {"QUOTA", "over quota"}},
      {R"({"extra":1,"status":{"message":"m","x":[1],"http_code":409,"error_code":"C"}})", {"C", "m"}},
      {R"({"status":{"error_code":"C","message":"m"}})", {}},                    // no http_code
      {R"({"status":{"error_code":"C","http_code":400,"message":null}})", {}},   // null counts as missing
      {R"({"status":{"error_code":"C","http_code":"400","message":"m"}})", {}},  // wrong kind
      {R"({"status":null})", {}},
      {R"({"data":{}})", {}},
      {R"([1,2])", {}},
      {R"({"status":{"error_code":"C","http_code":400,"message":"m"}} trailing)", {}},
      {"<html>Bad Gateway</html>", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseErrorEnvelope(c.body), c.want) << c.body;
}

TEST(ErrorFromResponseBody, UsesTheBodysCodeOrFallsBackToTheStatus) {
  // The code in the body is what makes this a ServiceError; with an empty code a 409 would end as
  // UNMAPPED_CONDITION with status 500.
  Error coded = ErrorFromResponseBody(409, R"({"status":{"error_code":"LOCKED","http_code":409,"message":"held"}})");
  EXPECT_EQ(HandleError(coded), Reply("LOCKED", 409, "held"));
  // A status record without http_code does not count: the status rule answers.
  Error plain = ErrorFromResponseBody(401, R"({"status":{"error_code":"LOCKED","message":"held"}})");
  EXPECT_EQ(plain, ErrUnauthorized);
}

TEST(ProxyConnectionError, TurnsTheIPDataFailureIntoTheProxyKindsFailure) {
  Error other = NewError("dial failed");
  EXPECT_EQ(ProxyConnectionError(true, other), other);
  // Shows why the conversion is needed: on its own the IP data failure has no table row, and only
  // the sentinel added for the proxy kind gives it a code.
  EXPECT_EQ(HandleError(ErrProxyConnectionIPData).Code, "UNMAPPED_CONDITION");

  Error isp = ProxyConnectionError(true, ErrProxyConnectionIPData);
  EXPECT_EQ(HandleError(isp), Reply("ISP_PROXY_CONNECTION_FAILED", 400,
                                    "isp proxy connection failed: couldn't get proxy connection ip data"));
  EXPECT_TRUE(Is(isp, ErrProxyConnectionIPData));

  // The IP data failure is hidden below a Wrap and beside another cause, so it has to be found
  // anywhere in the chain. The conversion adds a sentinel and loses nothing: ErrTooManyRequests
  // still matches and the "check: " context stays in the text.
  Error custom = ProxyConnectionError(false, Wrap(Join({ErrProxyConnectionIPData, ErrTooManyRequests}), "check"));
  EXPECT_TRUE(Is(custom, ErrCustomProxyConnectionFailed));
  EXPECT_TRUE(Is(custom, ErrTooManyRequests));
  EXPECT_FALSE(Is(custom, ErrISPProxyConnectionFailed));
  EXPECT_THAT(custom.Text(), ::testing::StartsWith("custom proxy connection failed: check: "));
  EXPECT_EQ(HandleError(custom).Code, "CUSTOM_PROXY_CONNECTION_FAILED");  // row 9 comes before 429
}

TEST(ProfileStopError, CarriesTheProfileIDsIntoTheEnvelope) {
  Error stop =
      Wrap(NewProfileStopError({"7c9e6679-7425-40de-944b-e07fc1f90ae7", "a1b2c3d4-0000-4000-8000-000000000001"}),
           "stop all");
  // The stop error is found through the Wrap, so callers may add context without losing the list
  // of profiles. The message holds the ids as joined text, and the data record holds them again as
  // a list.
  ErrorReplyWithData r = HandleErrorWithData(stop);
  EXPECT_EQ(r.Reply, Reply("PROFILE_STOP_FAILED", 500,
                           "stop all: profile stop failed: 7c9e6679-7425-40de-944b-e07fc1f90ae7, "
                           "a1b2c3d4-0000-4000-8000-000000000001"));
  // Stops the test before the next line reads an optional that has no value.
  ASSERT_TRUE(r.Data.has_value());
  EXPECT_THAT(r.Data->ProfileIDs,
              ElementsAre("7c9e6679-7425-40de-944b-e07fc1f90ae7", "a1b2c3d4-0000-4000-8000-000000000001"));
  EXPECT_TRUE(Is(stop, ErrProfileStopFailed));

  // Compares the serialized text byte for byte, so the names and the order of the JSON keys are
  // part of what is checked.
  EXPECT_EQ(
      json::Marshal(ErrorResponse(stop)).value_or(""),
      R"({"status":{"error_code":"PROFILE_STOP_FAILED","http_code":500,"message":"stop all: profile stop failed: )"
      R"(7c9e6679-7425-40de-944b-e07fc1f90ae7, a1b2c3d4-0000-4000-8000-000000000001"},)"
      R"("data":{"profile_ids":["7c9e6679-7425-40de-944b-e07fc1f90ae7","a1b2c3d4-0000-4000-8000-000000000001"]}})");

  // The plain sentinel gives the same code but carries no ids, so only a ProfileStopError produces
  // data. In the JSON of an error without data, the "data" key is left out instead of being
  // written as null.
  EXPECT_FALSE(HandleErrorWithData(ErrProfileStopFailed).Data.has_value());
  EXPECT_EQ(json::Marshal(ErrorResponse(ErrProfileNotFound)).value_or(""),
            R"({"status":{"error_code":"BAD_REQUEST_BODY","http_code":400,"message":"profile not found"}})");
}

TEST(UnsupportedBrowserError, NamesTheAllowedTypes) {
  Error e = NewUnsupportedBrowserError("tarsier", {"verdin", "other"});
  EXPECT_EQ(e.Text(), "browser tarsier is not supported in this deployment, supported: verdin, other");
  // The message is the full text with the list of supported browsers, while the code comes from
  // ErrBrowserNotSupported, to which the error unwraps.
  EXPECT_EQ(HandleError(e), Reply("BROWSER_NOT_SUPPORTED", 400, e.Text()));
}

// The joined cases fix the precedence: a ServiceError beats an expired token, and so does
// ErrTooManyRequests, although ErrTokenExpired has the earlier table row. Apart from a
// ServiceError, which keeps its own message, the reply has a fixed text, so "sign in" and "parse"
// do not appear in it. An unknown error ends as 401 here, not as UNMAPPED_CONDITION.
TEST(HandleAuthErrors, DecidesInOrder) {
  struct Case {
    Error err;
    ErrorReply want;
  } cases[] = {
      {Join({ErrTokenExpired, NewServiceError(403, "WORKSPACE_BLOCKED", "blocked")}),
       Reply("WORKSPACE_BLOCKED", 403, "blocked")},
      {Wrap(ErrServiceUnavailable, "sign in"),
       Reply("EXT_CONN_ERROR", 503, "Authorization service is temporarily unavailable")},
      {Join({ErrTokenExpired, ErrTooManyRequests}), Reply("TOO_MANY_REQUESTS", 429, "Authorization error")},
      {Wrap(ErrTokenExpired, "parse"), Reply("EXPIRED_JWT_TOKEN", 401, "Authorization error")},
      {ErrInvalidToken, Reply("INVALID_JWT_TOKEN", 401, "Authorization error")},
      {NewError("anything"), Reply("UNAUTHORIZED_REQUEST", 401, "Authorization error")},
  };
  for (const Case& c : cases) EXPECT_EQ(HandleAuthErrors(c.err), c.want) << c.err.Text();
}

TEST(HandleProfileTokenExtractionError, ExpiredOrInvalid) {
  EXPECT_EQ(HandleProfileTokenExtractionError(Wrap(ErrProfileTokenExpired, "x")),
            Reply("PROFILE_TOKEN_EXPIRED", 401, "Profile token is expired"));
  // ErrTokenExpired is a different sentinel from ErrProfileTokenExpired, so it counts as an
  // invalid profile token. The code PROFILE_PASSWORD_REQUIRED comes from this mapper alone; no
  // table row has it.
  EXPECT_EQ(HandleProfileTokenExtractionError(ErrTokenExpired),
            Reply("PROFILE_PASSWORD_REQUIRED", 401, "Profile token is invalid"));
}

// An empty list means no restriction, so any browser passes. Otherwise one entry must equal the
// whole name after trimming and case folding; "verd" does not match "verdin". The padding in these
// cases is on the list entries, not on the browser argument.
TEST(BrowserSupported, TrimsAndIgnoresCase) {
  struct Case {
    std::string browser;
    std::vector<std::string> list;
    bool want;
  } cases[] = {
      {"verdin", {"  VERDIN\t"}, true},
      {"tarsier", {}, true},
      {"anything", {}, true},
      {"tarsier", {"verdin"}, false},
      {"verdin", {"tarsier", " Verdin "}, true},
      {"verd", {"verdin"}, false},
      {"\xc3\xa9t\xc3\xa9", {"\xc3\x89T\xc3\x89"}, true},  // non-ASCII letters fold too
      {"verdin", {"\xe2\x80\x83verdin\xc2\xa0"}, true},    // Unicode white space is trimmed
  };
  for (const Case& c : cases) EXPECT_EQ(BrowserSupported(c.browser, c.list), c.want) << c.browser;
}

// A default-constructed Error means success, so it must not fall through to UNMAPPED_CONDITION and
// 500, as an error without a matching row would.
TEST(Mappers, AnEmptyErrorIsNoFailure) {
  EXPECT_EQ(HandleError(Error()), Reply("", 200, ""));
  EXPECT_EQ(ErrorCode(Error()), "");
  EXPECT_FALSE(HandleErrorWithData(Error()).Data.has_value());
}

}  // namespace
}  // namespace tessaro::launcher
