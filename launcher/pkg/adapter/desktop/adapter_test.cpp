/*
 * Drives the desktop adapter through its by-name dispatch table: a test passes JSON texts as
 * arguments, then compares the JSON reply and the use-case call noted by a recording service. The
 * fixture builds the auth object and the adapter over a fake token store, a fake browser service
 * and that recorder, and holds all three by shared pointer, so a test can alter a fake between
 * calls. Failures show at two levels: a dispatch failure is an error in the Result, while a
 * refusal by the adapter is a successful reply whose status carries the code. The import tests
 * also redirect TMPDIR and inspect the saved file from a hook that runs inside the use case.
 */
#include "launcher/pkg/adapter/desktop/adapter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "common/format.h"
#include "launcher/internal/auth/auth.h"
#include "launcher/internal/auth/test_support.h"
#include "launcher/internal/cfg/values.h"
#include "launcher/internal/rest/restmw/restmw.h"
#include "launcher/pkg/adapter/desktop/test_support.h"
#include "testing/temp_dir.h"
#include "utils/jwt.h"
#include "utils/path.h"

namespace tessaro::launcher::desktop {
namespace {

using testing::RecordingService;

// ---- Fakes ----

// The token store over unchecked claims; it counts every call.
class FakeJwtToken final : public gateway::JwtToken {
 public:
  // Atomic, so it can be read and raised without taking mu_. GetMachineID and ServerNow leave it
  // alone; a test that expects zero says nothing about those two.
  std::atomic<int> calls{0};

  Error ForceRefresh(std::string_view) override { return ++calls, Error(); }
  // Fails instead of inventing a token, so a code path that starts to depend on the stored token
  // shows up as an error.
  Result<std::string> Get(std::string_view) override { return ++calls, Fail(NewError("unused")); }
  std::string GetMachineID() const override { return "machine-1"; }
  Result<std::pair<std::string, std::string>> GetMetaFromToken(std::string_view token) override {
    ++calls;
    auto c = utils::GetTokenClaims(token);
    if (!c) return Fail(c.error());
    return std::pair{Text(*c, "userID"), Text(*c, "workspaceID")};
  }
  // Carries the role as well as the two ids. A claim that is missing or not a string arrives as
  // empty text, not as an error; just undecodable claims fail.
  Result<gateway::TokenClaim> GetTokenClaims(std::string_view token) override {
    ++calls;
    auto c = utils::GetTokenClaims(token);
    if (!c) return Fail(c.error());
    gateway::TokenClaim claim;
    claim.UserID = Text(*c, "userID");
    claim.WorkspaceID = Text(*c, "workspaceID");
    claim.WorkspaceRole = Text(*c, "workspaceRole");
    return claim;
  }
  // A workspace counts as valid once Update has stored a token for it; neither the token's content
  // nor its age is looked at.
  bool IsCurrentTokenValid(std::string_view ws) override {
    ++calls;
    std::lock_guard lock(mu_);
    return sessions_.contains(std::string(ws));
  }
  // The time inside the token plays no part: claims that decode give false, and text that does not
  // decode gives the decoding error.
  Result<bool> IsExpired(std::string_view token) override {
    ++calls;
    auto c = utils::GetTokenClaims(token);
    if (!c) return Fail(c.error());
    return false;
  }
  // True just for an exact text match with the last token that Update stored for this workspace;
  // an unknown workspace gives false.
  bool IsSameToken(std::string_view ws, std::string_view token) override {
    ++calls;
    std::lock_guard lock(mu_);
    auto it = sessions_.find(std::string(ws));
    return it != sessions_.end() && it->second == token;
  }
  // Hands the caller's token straight back as the signed-in one, with a fixed refresh token, so
  // sign-in needs no server.
  Result<gateway::responses_PAM::Signin> LauncherSignin(const Ctx&, std::string_view token) override {
    ++calls;
    gateway::responses_PAM::Signin s;
    s.Token = std::string(token);
    s.RefreshToken = "refresh";
    return s;
  }
  Result<utils::Claims> QVXClaimsFromToken(std::string_view token) override {
    ++calls;
    return utils::GetTokenClaims(token);
  }
  int64_t ServerNow() const override { return SystemClock()->Now().Unix(); }
  // Overwrites the earlier token of the workspace. IsSameToken and IsCurrentTokenValid answer from
  // this entry afterwards.
  Error Update(std::string_view ws, std::string_view token, std::string_view) override {
    ++calls;
    std::lock_guard lock(mu_);
    sessions_[std::string(ws)] = std::string(token);
    return nullptr;
  }

 private:
  static std::string Text(const utils::Claims& c, std::string_view name) {
    auto it = c.find(name);
    // The type is checked before the conversion because get<std::string>() throws on a JSON value
    // that is not a string.
    if (it == c.end() || !it->second.Json().is_string()) return "";
    return it->second.Json().get<std::string>();
  }
  // Guards sessions_, which the overrides may reach from several threads.
  std::mutex mu_;
  std::map<std::string, std::string> sessions_;
};

// Answers the workspace restrictions it is given.
class RestrictionsBrowserService final : public auth::testing::CountingBrowserService {
 public:
  // Starts as a successful lookup with no flag set, which the bookmark methods accept. Tests that
  // do not care about restrictions therefore need no setup; BookmarksCheck overwrites it.
  Result<gen::structs::WorkspaceRestrictions> restrictions = gen::structs::WorkspaceRestrictions{};

  Result<gen::structs::WorkspaceRestrictions> GetWorkspaceRestrictions(const Ctx&, const std::string&) override {
    return restrictions;
  }
};

// ---- Fixture ----

constexpr std::string_view kUUID = "0f8fad5b-d9cb-469f-a165-70867728950e";

// JSON text of a value.
template <class T>
std::string J(const T& v) {
  // The fallback is not valid JSON, so a value that fails to marshal makes the comparison or the
  // dispatch fail instead of passing unnoticed.
  auto text = json::Marshal(v);
  return text ? *text : "<unwritable>";
}
// Gives the quoted and escaped JSON form that the dispatch expects for a text argument: p1 becomes
// "p1" with its quotes.
std::string Q(std::string_view s) { return J(std::string(s)); }

// Builds the complete reply of a call without data. Tests compare it as text, so the key order and
// the lack of spaces matter as much as the values.
std::string Status(std::string_view code, int http, std::string_view message) {
  return Sprintf(R"({"status":{"error_code":%s,"http_code":%d,"message":%s}})", Q(code), http, Q(message));
}

// Replaces each occurrence from left to right. The search resumes behind the inserted text, so a
// replacement that contains the pattern is not expanded again: with "a$Tb$T" and "xyz" the first
// match is at 1, the next search starts at 4 and finds 5, giving "axyzbxyz". The pattern must not
// be empty, since an empty one matches at any position and the loop would not end.
std::string Replace(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// gtest constructs a new fixture for each test, so recorded calls, stored sessions and the token
// counter start fresh.
class AdapterTest : public ::testing::Test {
 protected:
  AdapterTest() {
    // The fakes are ready here because their member initializers run before the constructor body.
    // The adapter gets the same auth object that later issues phone tokens, so those tokens can be
    // authenticated by it.
    authn = auth::NewAuth(jwt, browser, nullptr);
    adapter = NewAdapter(authn, browser, svc, jwt);
    // The trace value "window" is the marker the dispatch test looks for in recorded calls to
    // prove that this context was passed on.
    adapter->AssignDesktopContext(restmw::AddContextMapsValue(Background(), "X-Trace", "window"));
    // Keyed by name, so a repeated name would be dropped and lower the size that the dispatch test
    // checks. The key is copied from m.name before m itself is moved from, as a pair builds its
    // first member first.
    for (AdapterMethod& m : AdapterMethods(adapter)) methods.emplace(m.name, std::move(m));
    signer.SetSecret("caller-key");
  }

  // "Bearer " and a caller token of user u1 in workspace w1.
  std::string Token(std::string_view role = "owner") {
    utils::Claims claims;
    claims["userID"] = utils::TextClaim("u1");
    claims["workspaceID"] = utils::TextClaim("w1");
    claims["workspaceRole"] = utils::TextClaim(role);
    return "Bearer " + signer.GenerateJWTTokenFor(claims, std::chrono::hours(1));
  }
  // Issued by the fixture's auth object rather than by signer, which is what separates a phone-app
  // token from a caller token. QuitMobileProfile accepts the former and answers 401 to the latter.
  std::string PhoneToken() {
    utils::Claims claims;
    claims["userID"] = utils::TextClaim("u1");
    claims["workspaceID"] = utils::TextClaim("w1");
    return "Bearer " + authn->IssuePhoneAppToken(claims);
  }

  // Each argument is one JSON text, in parameter order. An unknown name yields an error instead of
  // an exception, so a misspelt method reads clearly in the test output.
  Result<std::string> Call(const std::string& name, const std::vector<std::string>& args) {
    auto it = methods.find(name);
    if (it == methods.end()) return Fail(Errorf("no method %s", name));
    return it->second.call(args);
  }
  // "OK" covers the dispatch alone: a 401 or 403 from the adapter still comes back here as a
  // normal reply. On a dispatch failure the test is marked failed and empty text returned, so the
  // caller can go on. reply.error() is evaluated just in that case, because gtest skips the
  // streamed message when the check holds.
  std::string CallOK(const std::string& name, const std::vector<std::string>& args) {
    auto reply = Call(name, args);
    EXPECT_TRUE(reply) << name << ": " << reply.error().Text();
    return reply ? *reply : "";
  }
  std::vector<std::string> CallTexts() {
    std::vector<std::string> out;
    for (const auto& c : svc->Calls()) out.push_back(c.text);
    return out;
  }

  std::shared_ptr<FakeJwtToken> jwt = std::make_shared<FakeJwtToken>();
  std::shared_ptr<RestrictionsBrowserService> browser = std::make_shared<RestrictionsBrowserService>();
  std::shared_ptr<RecordingService> svc = std::make_shared<RecordingService>();
  std::shared_ptr<auth::Auth> authn;
  std::shared_ptr<Adapter> adapter;
  std::map<std::string, AdapterMethod> methods;
  utils::JWT signer;
};

// ---- Every method through the dispatch ----

TEST_F(AdapterTest, EveryMethodCallsItsUseCaseWithItsArgumentsInOrder) {
  // The RunScripts row expects this key as the last recorded argument, so it must be set before
  // the rows are run.
  cfg::SetLogsServiceAPIKey("logs-key");
  // A placeholder, since the tokens are made after the table. The quotes around it stay when the
  // token is put in, which works because a bearer JWT has no character that JSON must escape.
  const std::string T = Q("$T");
  launcherapi::DeleteBrowserCoreParams deleteParams;
  // Some parameter objects get a value that differs from the default, so that an adapter passing
  // on an empty object would be noticed in the recorded text.
  deleteParams.Version = 7;
  launcherapi::LoadBrowserCoreParams loadParams;
  loadParams.BrowserType = "verdin";
  launcherapi::StartBrowserProfileParams start;
  start.HeadlessMode = true;
  launcherapi::CloudPhones cloudPhones;
  cloudPhones.Ids = json::List<std::string>{std::vector<std::string>{"ph1"}};
  launcherapi::FileData file;
  file.ObjectPath = "/o";
  file.ObjectTypeId = "t";
  const std::string deleteCore = J(deleteParams);
  const std::string loadCore = J(loadParams);
  const std::string startParams = J(start);
  const std::string startV2 = J(launcherapi_v2::StartBrowserProfileV2Params{});
  const std::string stopAll = J(launcherapi::StopAllParams{});
  const std::string phones = J(cloudPhones);
  const std::string fileData = J(file);
  const std::string quickArray = J(launcherapi::QuickToLocalArray{});
  const std::string quick = J(launcherapi::QuickProfile{});
  const std::string quick3 = J(launcherapi_v3::QuickProfile{});
  const std::string params3 = J(launcherapi_v3::StartQuickBrowserProfileV3Params{});
  const std::string quick4 = J(launcherapi_v4::QuickProfile{});

  struct Row {
    std::string method;
    std::vector<std::string> args;
    std::string call;  // the recorded use-case call; its name is the reply's message
  };
  // The recorded call need not mirror the arguments. InitiateProfileExport takes p1 then pt and
  // records pt before p1; LaunchMobileProfile ends in StartMobileProfiles; QuitMobileProfile and
  // ShutdownMobileProfile share StopMobileProfiles. A dash marks an argument recorded without a
  // value, "aGk=" is base64 for "hi", and PATH and PHONE-TOKEN are fixed words for values that
  // change from run to run.
  const std::vector<Row> rows = {
      // No token.
      {"GetScripts", {}, "GetScripts()"},
      {"GetVersion", {}, "GetVersion()"},
      {"StopScript", {R"({"profile_ids":["p1","p2"]})"}, "StopScript([p1|p2])"},
      {"UploadLocalLogs", {Q("20261216"), R"({"a.log":"aGk="})"}, "UploadLocalLogs(20261216,{a.log=hi})"},
      // Delegated: the token goes to the use case.
      {"BrowserProfileInfo", {T, R"({"profile_id":"p1"})"}, "BrowserProfileInfo($T,p1)"},
      {"DeleteBrowserCore", {T, Q("true"), deleteCore}, "DeleteBrowserCore($T,true," + deleteCore + ")"},
      {"GetBrowserProfileState", {T, Q("p1")}, "GetBrowserProfileState($T,p1)"},
      {"GetBrowserProfileStates", {T}, "GetBrowserProfileStates($T)"},
      {"GetProfileExportStatusByID", {T, Q("e1")}, "GetProfileExportStatusByID($T,e1)"},
      {"GetProfileExportStatuses", {T}, "GetProfileExportStatuses($T)"},
      {"GetProfileImportStatusByID", {T, Q("i1")}, "GetProfileImportStatusByID($T,i1)"},
      {"GetProfileImportStatuses", {T}, "GetProfileImportStatuses($T)"},
      {"GetQuickBrowserProfileStates", {T}, "GetQuickBrowserProfileStates($T)"},
      {"InitiateProfileExport", {T, Q("p1"), Q("pt")}, "InitiateProfileExport($T,pt,p1)"},
      {"LoadBrowserCore", {T, Q("s"), loadCore}, "LoadBrowserCore($T,s," + loadCore + ")"},
      {"LoadedBrowserCores", {T}, "LoadedBrowserCores($T)"},
      {"ObjStoreDownload",
       {T, Q(kUUID), R"({"builtin":true})"},
       "ObjStoreDownload($T," + std::string(kUUID) + ",true)"},
      {"OpenObjectByID", {T, Q(kUUID), "{}"}, "OpenObjectByID($T,-," + std::string(kUUID) + ")"},
      {"ProfileBookmarksExport", {T, Q("p1")}, "ProfileBookmarksExport($T,p1)"},
      {"RemoveBrowserProfileLocalData", {T, Q("p1")}, "RemoveBrowserProfileLocalData($T,p1)"},
      {"RemoveBrowserProfiles", {T, R"({"ids":["a","b"],"permanently":true})"}, "RemoveBrowserProfiles($T,[a|b],true)"},
      {"StartBrowserProfile",
       {T, Q("pt"), Q("f1"), Q("p1"), startParams},
       "StartBrowserProfile($T,pt,f1,p1," + startParams + ")"},
      {"StartBrowserProfileV2",
       {T, Q("pt"), Q("true"), Q("f1"), Q("p1"), startV2},
       "StartBrowserProfileV2($T,pt,true,f1,p1," + startV2 + ")"},
      {"StopAll", {T, Q("true"), stopAll}, "StopAll($T,true," + stopAll + ")"},
      {"StopBrowserProfile", {T, Q("p1")}, "StopBrowserProfile($T,p1)"},
      {"SyncBrowserProfileData", {T, Q("p1")}, "SyncBrowserProfileData($T,p1)"},
      // Up-front: the caller's user u1 and workspace w1 go to the use case.
      {"ChangeProfileWindowMode",
       {T, R"({"mode":"maximized","profile_id":"p1"})"},
       "ChangeProfileWindowMode(maximized,p1)"},
      {"ConvertProfileStorage",
       {T, Q("p1"), R"({"convert_to_local":true,"workspace_id":"other"})"},
       "ConvertProfileStorage(u1,p1,true,other,w1)"},
      {"CreateExtensionFromURL",
       {T, R"({"browser_type":"verdin","storage_type":"cloud","url":"https://x.example/e"})"},
       "CreateExtensionFromURL(w1,verdin,cloud,https://x.example/e)"},
      {"ExportCookies", {T, Q("pt"), R"({"profile_id":"p1"})"}, "ExportCookies(pt,u1,w1,p1)"},
      {"ImportCookies",
       {T, Q("pt"), Q("true"), R"({"cookies":"[]","import_advanced_cookies":true,"profile_id":"p1"})", "{}"},
       "ImportCookies($T,pt,true,u1,w1,[],true,p1)"},
      {"InitiateProfileImport",
       {T, R"({"import_path":"/a.zip","is_local":true})"},
       "InitiateProfileImport(u1,w1,/a.zip,true)"},
      {"InitiateProfileImportWithFile",
       {T, Q("a.zip"), Q("aGk="), "false"},
       "InitiateProfileImportWithFile(u1,w1,PATH,false,true)"},
      {"LaunchMobileProfile", {T, phones}, "StartMobileProfiles(PHONE-TOKEN,w1," + phones + ")"},
      {"ObjCloudToLocal", {T, R"({"object_id":"o1"})"}, "ObjCloudToLocal(w1,o1)"},
      {"ObjCreateAndUpload",
       {T, R"({"object_body":"b","object_extension":"js","object_name":"n","object_type_id":"t"})"},
       "ObjCreateAndUpload(w1,-,b,js,-,n,t)"},
      {"ObjLocalToCloud", {T, R"({"object_id":"o1","object_path":"/p"})"}, "ObjLocalToCloud(w1,o1,/p)"},
      {"ObjStoreUpload", {T, fileData}, "ObjStoreUpload(w1," + fileData + ")"},
      {"ProfileBookmarksCopy",
       {T, Q("p1"), Q("p2"), R"({"operation":"append"})"},
       "ProfileBookmarksCopy(u1,w1,p1,p2,append)"},
      {"ProfileBookmarksImport",
       {T, Q("p1"), R"({"operation":"override","paths":["/b"]})"},
       "ProfileBookmarksImport(u1,w1,p1,override,[/b])"},
      {"QuitMobileProfile", {Q("$P"), R"({"id":"ph1"})"}, "StopMobileProfiles(w1,[ph1],false)"},
      {"RunScripts", {T, R"({"profile_ids":[],"script_file":"s.js"})"}, "RunScripts($T,u1,w1,-,-,0,s.js,0,logs-key)"},
      {"SaveQuickToLocal", {T, quickArray}, "SaveQuickToLocal(w1," + quickArray + ")"},
      {"ShutdownMobileProfile", {T, R"({"ids":["ph1","ph2"]})"}, "StopMobileProfiles(w1,[ph1|ph2],false)"},
      {"StartQuickBrowserProfile", {T, quick}, "StartQuickBrowserProfile($T,u1,w1," + quick + ")"},
      {"StartQuickBrowserProfileV2", {T, quick}, "StartQuickBrowserProfileV2($T,u1,w1," + quick + ")"},
      {"StartQuickBrowserProfileV3",
       {T, Q("true"), quick3, params3},
       "StartQuickBrowserProfileV3($T,true,u1,w1," + quick3 + "," + params3 + ")"},
      {"StartQuickBrowserProfileV4", {T, quick4}, "StartQuickBrowserProfileV4($T,u1,w1," + quick4 + ")"},
      {"ValidateProxy",
       {T, Q("true"), "{}", R"({"host":"h","port":8080,"type":"socks5","username":"us"})"},
       "ValidateProxy(true,w1,h,-,-,8080,-,socks5,us)"},
  };
  // The one method without a row is GetMachineID, checked after the loop. A new adapter method
  // changes both numbers and the size of covered, and needs a row of its own.
  EXPECT_EQ(rows.size(), 49u);
  EXPECT_EQ(methods.size(), 50u);

  const std::string token = Token();
  const std::string phoneToken = PhoneToken();
  // Collects distinct names: together with the row count, its size proves that no method is listed
  // twice while another is left out.
  std::set<std::string> covered;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.method);
    covered.insert(row.method);
    // Must stop the test on failure, because at() on the next line throws for an unknown name.
    ASSERT_TRUE(methods.contains(row.method));
    EXPECT_EQ(methods.at(row.method).arity, static_cast<int>(row.args.size()));
    std::vector<std::string> args;
    for (const auto& a : row.args) args.push_back(Replace(Replace(a, "$T", token), "$P", phoneToken));
    // The recorder keeps earlier calls, so a row is judged by the growth of the list: exactly one
    // more, neither none nor two.
    const size_t before = svc->Calls().size();
    const std::string reply = CallOK(row.method, args);
    auto calls = svc->Calls();
    // An assertion rather than an expectation, because back() on an empty list is undefined.
    ASSERT_EQ(calls.size(), before + 1) << "one use-case call";
    const auto& call = calls.back();
    EXPECT_EQ(call.text, Replace(row.call, "$T", token));
    // Cuts the use-case name from the recorded call, not from the method:
    // "StartMobileProfiles(PHONE-TOKEN,..." gives StartMobileProfiles, the message
    // LaunchMobileProfile replies with.
    const std::string useCase = row.call.substr(0, row.call.find('('));
    EXPECT_EQ(reply, Status("", 200, useCase));
    // These two use cases record an empty trace; for the other rows the marker set in the
    // fixture's constructor must arrive.
    const bool hasCtx = useCase != "GetScripts" && useCase != "GetVersion";
    EXPECT_EQ(call.trace, hasCtx ? "window" : "") << "the assigned context reaches the use case";
    const bool start = row.method == "StartBrowserProfile" || row.method == "StartBrowserProfileV2";
    EXPECT_EQ(call.origin, start ? "DESKTOP" : "") << "only the two starts carry the origin";
  }
  EXPECT_EQ(covered.size(), 49u);
  // The fiftieth answers from the token store, without the use case.
  const size_t before = svc->Calls().size();
  EXPECT_EQ(CallOK("GetMachineID", {}),
            R"({"data":{"machine_id":"machine-1"},"status":{"error_code":"","http_code":200,"message":""}})");
  EXPECT_EQ(svc->Calls().size(), before);
  // The value was left by the LaunchMobileProfile row, whose recorded text holds just a fixed
  // word. It is kept without the "Bearer " prefix, which is why the prefix is added for both
  // checks.
  EXPECT_FALSE(svc->lastPhoneToken.empty());
  EXPECT_NE("Bearer " + svc->lastPhoneToken, token) << "the phone launcher gets a phone-app token, not the caller's";
  EXPECT_TRUE(authn->AuthenticatePhoneAppToken("Bearer " + svc->lastPhoneToken));
}

// Such mistakes fail in the dispatch itself: Call returns an error, not a reply with a status, and
// no use case runs.
TEST_F(AdapterTest, DispatchRejectsWrongArityAndUndecodableArguments) {
  auto few = Call("StopBrowserProfile", {Q(Token())});
  ASSERT_FALSE(few);
  EXPECT_EQ(few.error().Text(), "StopBrowserProfile takes 2 arguments, got 1");

  // The arity is right in both rows, so it is the decoding of the second argument that fails.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {Q(Token()), "17"},    // a number where a text goes
           {Q(Token()), "\"p1"},  // broken JSON
       }) {
    auto bad = Call("StopBrowserProfile", args);
    ASSERT_FALSE(bad) << args[1];
    EXPECT_FALSE(bad.error().Text().empty());
  }
  // The text is valid JSON but holds a space and an exclamation mark, which are outside the base64
  // alphabet, so it fails when the bytes are decoded.
  auto badBytes = Call("InitiateProfileImportWithFile", {Q(Token()), Q("a.zip"), Q("not base64!"), "false"});
  EXPECT_FALSE(badBytes);
  EXPECT_TRUE(svc->Calls().empty());
}

// ---- Authentication and the checks before the use case ----

TEST_F(AdapterTest, OpenObjectByIDRefusesANonUUIDBeforeAuthenticating) {
  // The token is a good one, so the id "abc" is the sole reason for the refusal.
  const std::string reply = CallOK("OpenObjectByID", {Q(Token()), Q("abc"), "{}"});
  EXPECT_EQ(reply,
            R"({"status":{"error_code":"BAD_REQUEST_VALUES","http_code":400,"message":"the id is not a valid UUID"}})");
  // Zero counted calls to the token store shows the order: the id is checked first. It also relies
  // on the fixture's constructor making no counted call.
  EXPECT_EQ(jwt->calls, 0);
  EXPECT_TRUE(svc->Calls().empty());
}

// Covers an empty token, a text that is no JWT, and a well-formed JWT of the wrong kind. The other
// arguments decode properly, so the calls get past the dispatch.
TEST_F(AdapterTest, UpFrontMethodsAnswerAFailedAuthenticationWithoutTheUseCase) {
  struct Case {
    std::string method;
    std::vector<std::string> args;
  };
  for (const Case& c : std::vector<Case>{
           {"SaveQuickToLocal", {Q(""), R"({"data":[]})"}},
           {"ObjCloudToLocal", {Q("Bearer not-a-jwt"), R"({"object_id":"o1"})"}},
           {"QuitMobileProfile", {Q(Token()), R"({"id":"ph1"})"}},  // a caller token is no phone-app token
       }) {
    SCOPED_TRACE(c.method);
    const std::string reply = CallOK(c.method, c.args);
    // Matches just the code and the HTTP number; the message may differ between the three causes.
    EXPECT_NE(reply.find(R"("error_code":"INVALID_JWT_TOKEN","http_code":401)"), std::string::npos) << reply;
  }
  EXPECT_TRUE(svc->Calls().empty());
}

// Runs three methods for three roles. The owner may do all three, the admin just the conversion
// and the launcher none, so four of the nine calls reach the use case.
TEST_F(AdapterTest, RoleChecksOfTheImportsAndTheConversion) {
  struct Case {
    std::string role;
    bool imports, conversion;
  };
  for (const Case& c : std::vector<Case>{{"launcher", false, false}, {"owner", true, true}, {"admin", false, true}}) {
    SCOPED_TRACE(c.role);
    // The role travels inside the signed token, so a new token is needed for each role.
    const std::string t = Q(Token(c.role));
    const std::map<std::string, std::pair<std::vector<std::string>, bool>> calls = {
        {"InitiateProfileImport", {{t, R"({"import_path":"/a.zip","is_local":false})"}, c.imports}},
        {"InitiateProfileImportWithFile", {{t, Q("a.zip"), Q("aGk="), "false"}, c.imports}},
        {"ConvertProfileStorage", {{t, Q("p1"), R"({"convert_to_local":true,"workspace_id":"w1"})"}, c.conversion}},
    };
    for (const auto& [method, call] : calls) {
      SCOPED_TRACE(method);
      const size_t before = svc->Calls().size();
      const std::string reply = CallOK(method, call.first);
      if (call.second) {
        EXPECT_EQ(svc->Calls().size(), before + 1);
      } else {
        // The call count is compared as well as the reply, since a refusal must come before the
        // use case and not after it.
        EXPECT_EQ(reply, Status("PERMISSIONS_NOT_OK", 403, "restricted permission"));
        EXPECT_EQ(svc->Calls().size(), before);
      }
    }
  }
}

// Just an explicit false blocks bookmarks: an absent flag passes like true. A failed lookup also
// refuses, with 500 instead of 403, so an unknown plan does not open the feature.
TEST_F(AdapterTest, BookmarksCheck) {
  struct Case {
    std::string name;
    Result<gen::structs::WorkspaceRestrictions> restrictions;
    std::string reply;  // empty: the use case runs
  };
  gen::structs::WorkspaceRestrictions off, on;
  off.Restriction.IsBookmarksEnabled = false;
  on.Restriction.IsBookmarksEnabled = true;
  const std::vector<Case> cases = {
      {"disabled", off,
       Status("RESTRICTED_BY_PLAN", 403, "Bookmarks feature is disabled for workspace or restricted by plan")},
      {"lookup fails", Fail(NewError("no plan")),
       Status("INTERNAL_SERVER_ERROR", 500, "Error getting restrictions data for workspace")},
      {"enabled", on, ""},
      {"absent flag", gen::structs::WorkspaceRestrictions{}, ""},
  };
  const std::string t = Q(Token());
  for (const Case& c : cases) {
    // The adapter holds the same browser object, so the new answer takes effect with the next call
    // and the adapter need not be rebuilt.
    browser->restrictions = c.restrictions;
    for (const auto& [method, args] : std::map<std::string, std::vector<std::string>>{
             {"ProfileBookmarksCopy", {t, Q("p1"), Q("p2"), R"({"operation":"append"})"}},
             {"ProfileBookmarksImport", {t, Q("p1"), R"({"operation":"append","paths":[]})"}}}) {
      SCOPED_TRACE(c.name + " " + method);
      const size_t before = svc->Calls().size();
      const std::string reply = CallOK(method, args);
      if (c.reply.empty()) {
        EXPECT_EQ(svc->Calls().size(), before + 1);
      } else {
        EXPECT_EQ(reply, c.reply);
        EXPECT_EQ(svc->Calls().size(), before);
      }
    }
  }
}

// The day must exist in the calendar, not just have eight digits: 20240229 passes as 2024 is a
// leap year, while 20230229, month 13 in 20261332 and day 00 in 20261200 are refused. Dashes,
// other text and an empty day are refused too.
TEST_F(AdapterTest, UploadLocalLogsTakesOnlyARealDay) {
  struct Case {
    std::string day;
    bool passes;
  };
  for (const Case& c : std::vector<Case>{{"20261216", true},
                                         {"20240229", true},
                                         {"Bearer abc", false},
                                         {"2026-12-16", false},
                                         {"20261332", false},
                                         {"20230229", false},
                                         {"20261200", false},
                                         {"", false}}) {
    SCOPED_TRACE(c.day);
    const size_t before = svc->Calls().size();
    const std::string reply = CallOK("UploadLocalLogs", {Q(c.day), "{}"});
    if (c.passes) {
      EXPECT_EQ(svc->Calls().size(), before + 1);
      EXPECT_EQ(svc->Calls().back().text, "UploadLocalLogs(" + c.day + ",{})");
    } else {
      EXPECT_EQ(reply, Status("BAD_REQUEST_VALUES", 400, "day must be YYYYMMDD"));
      EXPECT_EQ(svc->Calls().size(), before) << "nothing reaches the logs service";
    }
  }
}

// ---- Import from file content ----

class ImportFileTest : public AdapterTest {
 protected:
  // The base constructor has already built the adapter when TMPDIR changes, so the tests rely on
  // the variable being read at the time of the import.
  ImportFileTest() {
    const char* old = std::getenv("TMPDIR");
    // Copied into a string at once, because the pointer from getenv may become invalid with the
    // setenv below. Having no value records that the variable was unset, which differs from being
    // set to empty text.
    oldTmp = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("TMPDIR", tmp.Path().c_str(), 1);
    // Looks at the file while the use case is running, because after a refused import the adapter
    // has removed it again.
    svc->onImportFile = [this](const std::string& path) {
      Saved s{path, -1, -1, -1, ""};
      struct stat st {};
      // lstat describes the path itself, so a symbolic link would show its own mode and size
      // instead of those of its target. The mask drops the file type and keeps the permission bits
      // along with setuid, setgid and sticky.
      if (::lstat(path.c_str(), &st) == 0) {
        s.mode = st.st_mode & 07777;
        s.size = st.st_size;
      }
      if (::stat(utils::DirPath(path).c_str(), &st) == 0) s.dirMode = st.st_mode & 07777;
      // Reads small files only; the lower bound skips a path whose lstat failed and left the size
      // at -1.
      if (s.size >= 0 && s.size < 1024) s.content = tessaro::testing::ReadFile(path);
      saved.push_back(s);
    };
  }
  // Restores the environment for later tests in the same process. The destructor body runs before
  // the members are destroyed, so TMPDIR no longer names the folder when tmp goes away.
  ~ImportFileTest() override {
    if (oldTmp) {
      ::setenv("TMPDIR", oldTmp->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  // Sends the content as base64 in a JSON text and the flag as a bare JSON boolean, without
  // quotes.
  std::string Import(std::string_view name, std::string_view content, bool asLocal = false) {
    return CallOK("InitiateProfileImportWithFile",
                  {Q(Token()), Q(name), Q(json::Base64Encode(content)), asLocal ? "true" : "false"});
  }
  // The private folders made under TMPDIR.
  size_t Folders() {
    // Counts direct subfolders and ignores plain files. Zero after a refusal means the folder was
    // removed along with the file.
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(tmp.Path())) n += e.is_directory() ? 1 : 0;
    return n;
  }

  struct Saved {
    std::string path;
    // The three numbers stay at -1 when the path could not be examined, so the mode comparisons
    // then fail. The hook fills this struct by position, so the order of the fields matters.
    int64_t size;
    int mode, dirMode;
    std::string content;
  };
  tessaro::testing::TempDir tmp;
  std::optional<std::string> oldTmp;
  std::vector<Saved> saved;
};

// Both names end in x, so "../x" cannot climb out of the folder and "a/b/x" makes no subfolders.
// Two steps up from the saved file must give TMPDIR itself, with one private folder in between.
TEST_F(ImportFileTest, SavesTheLastNameElementInAFreshPrivateFolder) {
  Import("../x", "one");
  Import("a/b/x", "two");
  ASSERT_EQ(saved.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(utils::BasePath(saved[i].path), "x");
    EXPECT_EQ(utils::DirPath(utils::DirPath(saved[i].path)), tmp.Path());
    // Owner-only access: read and write for the file, plus search for the folder.
    EXPECT_EQ(saved[i].mode, 0600);
    EXPECT_EQ(saved[i].dirMode, 0700);
  }
  EXPECT_EQ(saved[0].content, "one");
  EXPECT_EQ(saved[1].content, "two");
  EXPECT_NE(utils::DirPath(saved[0].path), utils::DirPath(saved[1].path)) << "two saves of one name, two folders";
  // Also shows that the adapter leaves the file in place after a successful import.
  EXPECT_EQ(tessaro::testing::ReadFile(saved[0].path), "one") << "the second save replaced nothing";
}

TEST_F(ImportFileTest, ANameWithoutAFileIsRefusedAndLeavesNothing) {
  // The last element of these names is empty, "." or "..", none of which can name a file; "a/.."
  // is refused for its ending despite the folder before it.
  for (const std::string name : {"", ".", "..", "a/..", "/"}) {
    SCOPED_TRACE(name);
    const std::string reply = Import(name, "x");
    EXPECT_NE(
        reply.find(R"("error_code":"FILE_UPLOAD_FAILED","http_code":500,"message":"Failed to save temporary file: )"),
        std::string::npos)
        << reply;
  }
  EXPECT_TRUE(svc->Calls().empty());
  EXPECT_EQ(Folders(), 0u);
}

TEST_F(ImportFileTest, ARefusedImportRemovesTheSavedFile) {
  // Makes the recorder answer with an error code, so the import is refused after the file was
  // saved.
  svc->importFileErrorCode = "IMPORT_FAILED";
  Import("a.zip", "x");
  // One entry proves that the hook ran, so the use case was reached and the absence checked below
  // comes from a later removal.
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(saved[0].path));
  EXPECT_EQ(Folders(), 0u);
}

TEST_F(ImportFileTest, SizeLimitDependsOnTheAsLocalFlag) {
  // One byte over the limit: 100 * 1024 * 1024 is 104,857,600, so the content has 104,857,601
  // bytes.
  const std::string content(100 * 1024 * 1024 + 1, 'z');
  EXPECT_EQ(Import("big.zip", content, false),
            Status("FILE_TOO_LARGE", 413, "File size exceeds the maximum limit of 100 MB"));
  // The fixture's hook saw nothing, so the size is refused before the use case is called.
  EXPECT_TRUE(saved.empty());
  // Replaces the fixture's hook, so saved stays empty from here on. It holds content by reference
  // and must not be called after this test body ends.
  svc->onImportFile = [&](const std::string& path) {
    std::error_code ec;
    // With an error code passed in, file_size does not throw; on failure it returns the largest
    // value, which cannot equal the content size.
    EXPECT_EQ(std::filesystem::file_size(path, ec), content.size());
    std::filesystem::remove(path, ec);  // the import would; keeps the disk free
  };
  EXPECT_EQ(Import("big.zip", content, true), Status("", 200, "InitiateProfileImportWithFile"));
}

}  // namespace
}  // namespace tessaro::launcher::desktop
