// PM against the fake profile manager: what each method sends, how each
// kind of reply comes back, and the reading of profile tokens.
#include "launcher/internal/gateway/pm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/format.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/gateway/cloud_test_support.h"
#include "launcher/internal/rest/restmw/restmw.h"
#include "testing/fake_cloud/profile_manager.h"
#include "testing/temp_dir.h"
#include "utils/jwt.h"

namespace tessaro::launcher::gateway {
namespace {

using tessaro::testing::Answer;
using tessaro::testing::EnvelopeJson;
using tessaro::testing::Json;
using tessaro::testing::RecordedRequest;
using tessaro::testing::Status;
using tessaro::testing::Text;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing::kNoSession;
using testing::kWorkspace;
using testing::Logged;
using ::testing::Not;

namespace structs = gen::structs;

// Drives the profile manager client over HTTP against a fake cloud. SetUp installs the fake's
// routes under "/gw" and builds a client on the same cloud. A test then sets a route's answer,
// calls one PM method, and checks the result, the requests the cloud recorded and the log text.
// Answers, recorded requests and log text last for the whole test unless replaced or cleared, so a
// check may look at the last request or at a line logged by an earlier case. An Error is true when
// it holds a failure, so EXPECT_FALSE on one means success. The token reader is tested without the
// fixture.
class PMTest : public testing::CloudTest {
 protected:
  // The base SetUp runs first, because the routes go onto its cloud and the client takes its
  // Base() and jwt.
  void SetUp() override {
    CloudTest::SetUp();
    routes.emplace(tessaro::testing::InstallProfileManagerRoutes(cloud, "/gw"));
    pm = NewGatewayPMClient(CreatePmClient(Base()), jwt);
  }

  // Optional because the routes are installed in SetUp and not at construction. On each route,
  // Reply sets a fixed answer and Handle computes one from the request.
  std::optional<tessaro::testing::ProfileManagerRoutes> routes;
  std::shared_ptr<PM> pm;
};

TEST_F(PMTest, PermissionCheckSendsBothTokensAndIsGrantedOnlyAt200) {
  // The value put into the context has to come out as a request header of the same name.
  Ctx ctx = restmw::AddContextMapsValue(Background(), "X-Request-Origin", "DESKTOP");
  // The body is HTML on purpose: a 200 grants the permission whatever the body holds.
  routes->ProfilePermissionCheck.Reply(Text(200, "<html>anything</html>"));
  EXPECT_FALSE(pm->CheckProfilePermission(ctx, "P", kWorkspace, "ptok", "profile_start"));

  auto sent = Sent("POST", "/profile/permission_check");
  ASSERT_EQ(sent.size(), 1u);
  // The body holds the action and the profile id. The workspace and the profile token do not go
  // into it.
  EXPECT_EQ(sent[0].body, R"({"action":"profile_start","profile_id":"P"})");
  EXPECT_EQ(*sent[0].Header("Authorization"), "Bearer " + token);
  EXPECT_EQ(*sent[0].Header("X-Profile-Authentication"), "Bearer ptok");
  EXPECT_EQ(*sent[0].Header("X-Request-Origin"), "DESKTOP");
  // The profile token goes out in a header and must not reach the log, even though the check is
  // logged when it fails.
  EXPECT_THAT(Logged().Text(), Not(HasSubstr("ptok")));

  // An empty profile token still goes as "Bearer ".
  EXPECT_FALSE(pm->CheckProfilePermission(ctx, "P", kWorkspace, "", "profile_start"));
  // The raw head is searched, so the space after "Bearer" and the line end are part of the check.
  EXPECT_THAT(cloud.Requests().back().Head(), HasSubstr("\r\nX-Profile-Authentication: Bearer \r\n"));

  struct Case {
    std::string name;
    Answer answer;
    ErrorReply want;
  };
  // Three ways to an ErrorReply. Another success status, such as 201, is refused with a 500 and
  // the status text. An envelope with a code keeps its code, status and message. A 404 without a
  // code gets a general not-found reply.
  const std::vector<Case> cases = {
      {"201 is no grant", Status(201), {"UNMAPPED_CONDITION", 500, "Created"}},
      {"the service's code",
       Json(403, EnvelopeJson(403, "NO_PROFILE_PERMISSION", "denied")),
       {"NO_PROFILE_PERMISSION", 403, "denied"}},
      {"404 without a code", Status(404), {"ENDPOINT_NOT_FOUND", 404, "endpoint not found"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    routes->ProfilePermissionCheck.Reply(c.answer);
    Error err = pm->CheckProfilePermission(ctx, "P", kWorkspace, "ptok", "profile_start");
    EXPECT_EQ(HandleError(err), c.want);
  }
  // The log is not cleared in the loop, so the line of the first case, the 201, is still there.
  EXPECT_THAT(Logged().Text(), HasSubstr("profile P permission check returned 201 http status: UNMAPPED_CONDITION"));
}

TEST_F(PMTest, PermissionCheckWithoutSessionSendsNothing) {
  // The count is taken just before the call, so requests sent by the set-up do not matter.
  const size_t before = cloud.RequestCount();
  Error err = pm->CheckProfilePermission(Background(), "P", kNoSession, "ptok", "profile_start");
  EXPECT_TRUE(Is(err, ErrServiceUnavailable));
  // The caller's text names the failed check but not its cause. The missing token shows up in the
  // log alone.
  EXPECT_EQ(err.Text(), "service is temporarily unavailable: profile permission check failed");
  EXPECT_EQ(cloud.RequestCount(), before);
  EXPECT_THAT(Logged().Text(), HasSubstr("failed to check profile permission P: jwt token not found"));
}

// A listing reply holding these ids.
Answer IdsPage(const std::vector<std::string>& ids) {
  std::string list;
  // A comma goes before each id but the first: {"a","b"} becomes "a","b". Even an empty id adds
  // two quotes, so list is empty just before the first one. No ids give an empty JSON array, which
  // is a valid last page.
  for (const auto& id : ids) list += (list.empty() ? "" : ",") + Sprintf("%q", id);
  return Json(200, EnvelopeJson(200, "", "", Sprintf(R"({"ids":[%s]})", list)));
}

// Answers the listings from ids per (is_local, is_removed), 100 at a time
// as asked, and records the queries.
Answer Listing(const RecordedRequest& r, const std::map<std::string, std::vector<std::string>>& ids) {
  // Reads one query parameter. The query is wrapped in "&" on both sides, so the first and last
  // parameters are found like the others and a name matches as a whole. The name must be in the
  // query.
  auto param = [&](std::string_view name) {
    std::string q = "&" + r.Query() + "&";
    size_t at = q.find("&" + std::string(name) + "=");
    // The 2 skips the "&" before the name and the "=" after it. For "limit" that is 7 characters
    // from at, where the value 100 begins.
    size_t start = at + name.size() + 2;
    return q.substr(start, q.find('&', start) - start);
  };
  // Keys look like "true,false". A listing without a key is answered as empty, so a test names
  // just the listings that hold ids.
  auto it = ids.find(param("is_local") + "," + param("is_removed"));
  std::vector<std::string> all = it == ids.end() ? std::vector<std::string>{} : it->second;
  size_t offset = std::stoul(param("offset")), limit = std::stoul(param("limit"));
  std::vector<std::string> page;
  // Stops at the end of the ids or of the page. With 250 ids and a limit of 100, offset 200 gives
  // the last 50, and an offset of 250 or more gives an empty page.
  for (size_t i = offset; i < all.size() && i < offset + limit; ++i) page.push_back(all[i]);
  return IdsPage(page);
}

// Ids("l", 3) gives l000, l001, l002. The running number keeps ids distinct, so a lost, repeated
// or moved page shows up in a comparison.
std::vector<std::string> Ids(std::string_view prefix, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(Sprintf("%s%03d", prefix, i));
  return out;
}

// Keeps the order in which the requests were recorded, so a test can check the sequence of pages
// and not just their set.
std::vector<std::string> Queries(const std::vector<RecordedRequest>& sent) {
  std::vector<std::string> out;
  for (const auto& r : sent) out.push_back(r.Query());
  return out;
}

TEST_F(PMTest, ListingWalksFourListingsPageByPage) {
  // 250 ids make two full pages and one of 50. The short page ends the listing, so offset 300 is
  // not asked for.
  const auto local = Ids("l", 250);
  routes->ProfileMetaIDsByWorkspaceFolder.Handle([&](const RecordedRequest& r) {
    return Listing(r, {{"true,false", local}});
  });
  auto ids = pm->ListWorkspaceProfileIDs(Background(), kWorkspace);
  ASSERT_TRUE(ids) << ids.error().Text();
  EXPECT_EQ(*ids, local);
  // Six requests: one for each of the three empty listings and three for the local one. The offset
  // starts again at 0 for every listing.
  EXPECT_THAT(
      Queries(Sent("GET", "/profile/workspace_meta_ids")),
      ElementsAreArray(
          {"is_local=false&is_removed=false&limit=100&offset=0", "is_local=false&is_removed=true&limit=100&offset=0",
           "is_local=true&is_removed=false&limit=100&offset=0", "is_local=true&is_removed=false&limit=100&offset=100",
           "is_local=true&is_removed=false&limit=100&offset=200", "is_local=true&is_removed=true&limit=100&offset=0"}));
  EXPECT_EQ(*Sent("GET", "/profile/workspace_meta_ids")[0].Header("Authorization"), "Bearer " + token);
}

TEST_F(PMTest, ListingOfExactlyAPageAsksForTheNextAndKeepsOrderAndDuplicates) {
  // A full page does not tell whether more follow, so 100 ids need a second request at offset 100,
  // which comes back empty and ends the listing.
  const auto cloudIds = Ids("c", 100);
  // c000 is in the first listing too. It has to appear twice in the result, as the listings are
  // joined without removing duplicates.
  const std::vector<std::string> removed = {"c000", "r1"};
  routes->ProfileMetaIDsByWorkspaceFolder.Handle([&](const RecordedRequest& r) {
    return Listing(r, {{"false,false", cloudIds}, {"false,true", removed}});
  });
  auto ids = pm->ListWorkspaceProfileIDs(Background(), kWorkspace);
  ASSERT_TRUE(ids) << ids.error().Text();
  // The expected result is the 100 cloud ids followed by the two removed ones, 102 in all, in
  // listing order.
  auto want = cloudIds;
  want.insert(want.end(), removed.begin(), removed.end());
  EXPECT_EQ(*ids, want);
  EXPECT_THAT(
      Queries(Sent("GET", "/profile/workspace_meta_ids")),
      ElementsAreArray(
          {"is_local=false&is_removed=false&limit=100&offset=0", "is_local=false&is_removed=false&limit=100&offset=100",
           "is_local=false&is_removed=true&limit=100&offset=0", "is_local=true&is_removed=false&limit=100&offset=0",
           "is_local=true&is_removed=true&limit=100&offset=0"}));
}

// A page that may hide profiles fails the whole listing, whichever page it is.
TEST_F(PMTest, ListingFailsOnAnyPageWithoutUsableData) {
  struct Case {
    std::string name;
    Answer answer;
    Error want;
  };
  // The overlong reply is served from a file in this directory, which stays until the test ends
  // and so outlives the last request.
  tessaro::testing::TempDir dir;
  testing::WriteOverlongReply(dir.Join("reply.json"));
  Answer overlong = Json(200, "");
  overlong.body_file = dir.Join("reply.json");
  // A success status is not enough: without readable data the page counts as unusable. The
  // error-code case carries a valid empty list and must still fail, and 101 ids break the limit of
  // 100 that was asked for. A 500 keeps its own kind of error.
  const std::vector<Case> cases = {
      {"an HTML page", Text(200, "<html>maintenance</html>").Header("Content-Type", "text/html"), ErrExtData},
      {"a reply past the cap", overlong, ErrExtData},
      {"204", Status(204), ErrExtData},
      {"an error code", Json(200, EnvelopeJson(200, "DB_ERROR", "try later", R"({"ids":[]})")), ErrExtData},
      {"no data", Json(200, EnvelopeJson(200)), ErrExtData},
      {"more ids than the limit", IdsPage(Ids("x", 101)), ErrExtData},
      {"500", Status(500), ErrServiceUnavailable},
  };
  // 150 ids put the bad answer on the second page of the third listing. Two listings and 100 local
  // ids have been read by then, and the call must give an error instead of those ids.
  const auto local = Ids("l", 150);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case expects the same log text, so without clearing, a line from an earlier case would
    // satisfy the later ones.
    Logged().Clear();
    routes->ProfileMetaIDsByWorkspaceFolder.Handle([&](const RecordedRequest& r) {
      // Just this one page gets the case's answer. The pages before it are answered normally, or
      // the call would fail too early.
      if (r.Query() == "is_local=true&is_removed=false&limit=100&offset=100") return c.answer;
      return Listing(r, {{"true,false", local}});
    });
    auto ids = pm->ListWorkspaceProfileIDs(Background(), kWorkspace);
    ASSERT_FALSE(ids);
    EXPECT_TRUE(Is(ids.error(), c.want)) << ids.error().Text();
    EXPECT_THAT(Logged().Text(), HasSubstr("is_local=true is_removed=false offset=100"));
  }
}

// A service that answers every offset with a full page never ends a
// listing: past the page bound the listing fails instead of growing.
TEST_F(PMTest, ListingThatNeverEndsFailsAtThePageBound) {
  // A client of its own with a bound of 3 pages keeps the test small. The fixture's pm uses the
  // default bound.
  auto bounded = NewGatewayPMClient(CreatePmClient(Base()), jwt, {.maxListingPages = 3});
  const auto full = Ids("c", 100);
  routes->ProfileMetaIDsByWorkspaceFolder.Handle([&](const RecordedRequest& r) {
    // The offset is ignored here, so each request for this listing gets the same full page and no
    // short page ever comes.
    if (r.Query().starts_with("is_local=false&is_removed=false&")) return IdsPage(full);
    return Listing(r, {});
  });
  auto ids = bounded->ListWorkspaceProfileIDs(Background(), kWorkspace);
  ASSERT_FALSE(ids);
  EXPECT_TRUE(Is(ids.error(), ErrExtData)) << ids.error().Text();
  // The three pages the bound allows, then the one that would have ended them.
  EXPECT_EQ(Sent("GET", "/profile/workspace_meta_ids").size(), 4u);
  // Offset 300 is the fourth page, after offsets 0, 100 and 200. The log names the listing and the
  // offset at which it was given up.
  EXPECT_THAT(Logged().Text(),
              HasSubstr("ProfileMetaIDsByWorkspaceFolder still answered full pages at offset 300 for is_local=false "
                        "is_removed=false"));

  // A listing that ends on the last page the bound allows is whole.
  cloud.ClearRequests();
  // 250 ids fill two pages and half of the third. That short page ends the listing, so the extra
  // request past the bound is not needed.
  const auto cloudIds = Ids("c", 250);
  routes->ProfileMetaIDsByWorkspaceFolder.Handle([&](const RecordedRequest& r) {
    return Listing(r, {{"false,false", cloudIds}});
  });
  ids = bounded->ListWorkspaceProfileIDs(Background(), kWorkspace);
  ASSERT_TRUE(ids) << ids.error().Text();
  EXPECT_EQ(*ids, cloudIds);
}

// The bound's pages all full, ended by an empty page, is a whole listing.
TEST_F(PMTest, ListingOfExactlyThePageBoundsFullPagesIsWhole) {
  // The ids are built from kMaxListingPages, so the test follows the constant when it changes. Six
  // digits keep the ids at one width well past a thousand.
  std::vector<std::string> cloudIds;
  for (int i = 0; i < kMaxListingPages * 100; ++i) cloudIds.push_back(Sprintf("c%06d", i));
  // The queries end in "offset=<n>".
  routes->ProfileMetaIDsByWorkspaceFolder.Handle([&](const RecordedRequest& r) {
    const std::string q = r.Query();
    // The other three listings are empty and take one request each.
    if (!q.starts_with("is_local=false&is_removed=false&")) return IdsPage({});
    // The 7 is the length of "offset=". The offset is cut to the number of ids, so the request
    // after the last full page gets an empty range and not iterators past the end.
    const size_t offset = std::min<size_t>(std::stoul(q.substr(q.rfind("offset=") + 7)), cloudIds.size());
    const size_t end = std::min<size_t>(offset + 100, cloudIds.size());
    return IdsPage(std::vector<std::string>(cloudIds.begin() + offset, cloudIds.begin() + end));
  });
  auto ids = pm->ListWorkspaceProfileIDs(Background(), kWorkspace);
  ASSERT_TRUE(ids) << ids.error().Text();
  EXPECT_EQ(*ids, cloudIds);
  // The full pages, one empty page that ends the first listing, and one empty page for each of the
  // other three listings.
  EXPECT_EQ(Sent("GET", "/profile/workspace_meta_ids").size(), static_cast<size_t>(kMaxListingPages) + 1 + 3);
}

// The smallest metadata the create tests use. CoreMinorVersion is set so that its absence from the
// request body can be checked.
structs::ProfileMetaExport Meta() {
  structs::ProfileMetaExport meta;
  meta.ProfileMetaPAM.FolderId = "F";
  meta.ProfileMetaCore = {.BrowserType = "verdin", .CoreMinorVersion = 5, .CoreVersion = 132, .OsType = "linux"};
  meta.ProfileMetaUpdate.Name = "N";
  return meta;
}

TEST_F(PMTest, CreateSendsTheBodyBuiltFromTheMetadata) {
  auto id = pm->CreateProfile(Background(), Meta(), kWorkspace);
  ASSERT_TRUE(id) << id.error().Text();
  // No answer was set on the route, so this id comes from the fake's default reply. CreateProfile
  // hands back an id from the reply's list.
  EXPECT_EQ(*id, tessaro::testing::kCreatedProfileId);
  auto sent = Sent("POST", "/profile/create");
  ASSERT_EQ(sent.size(), 1u);
  // Empty parameters go as {}; the minor version stays home.
  EXPECT_EQ(
      sent[0].body,
      R"({"browser_type":"verdin","core_version":132,"folder_id":"F","name":"N","os_type":"linux","parameters":{}})");
  // Sent as "false" in so many words. RemoveProfiles, by contrast, leaves this header out.
  EXPECT_EQ(*sent[0].Header("X-Strict-Mode"), "false");

  // The second request sets optional fields. One value in a group is enough to bring the group
  // into the body: a single flag makes the whole flags object appear.
  auto meta = Meta();
  meta.AutoUpdateCore = true;
  meta.ProfileMetaUpdate.Notes = "n";
  meta.ProfileMetaUpdate.Tags = json::List<std::string>{"t"};
  auto& params = meta.ProfileMetaUpdate.Parameters;
  params.Flags.AudioMasking = "mask";
  // An explicit false has to arrive as false and not be dropped like an unset value.
  params.Storage.SaveServiceWorker = false;
  params.Proxy = structs::Proxy{};
  // The password is there for the log check at the end of the test.
  params.Proxy->Password = "proxy-secret";
  ASSERT_TRUE(pm->CreateProfile(Background(), meta, kWorkspace));
  const std::string body = Sent("POST", "/profile/create").back().body;
  // The body's keys are in alphabetical order, so each fragment also shows that no other key
  // stands between the ones it names.
  EXPECT_THAT(body, HasSubstr(R"({"auto_update_core":true,"browser_type":"verdin",)"));
  EXPECT_THAT(body, HasSubstr(R"("notes":"n","os_type":"linux","parameters":{"fingerprint":{)"));
  // Every flag present, the empty ones too; the storage always with is_local.
  EXPECT_THAT(body, HasSubstr(R"("flags":{"audio_masking":"mask","fonts_masking":"","geolocation_masking":"",)"
                              R"("geolocation_popup":"","graphics_masking":"","graphics_noise":"",)"
                              R"("localization_masking":"","media_devices_masking":"","navigator_masking":"",)"
                              R"("ports_masking":"","proxy_masking":"","screen_masking":"",)"
                              R"("timezone_masking":"","webrtc_masking":""})"));
  EXPECT_THAT(body, HasSubstr(R"("storage":{"is_local":false,"save_service_worker":false}},"tags":["t"]})"));
  EXPECT_THAT(Logged().Text(), Not(HasSubstr("proxy-secret")));
}

TEST_F(PMTest, CreateAnswers) {
  struct Case {
    std::string name;
    Answer answer;
    std::string wantText;
  };
  // A success status without an id counts as a failure, whether the list is empty, the data is
  // missing or there is no JSON. The three share one text. A refusal gives the service's own code
  // and message instead.
  const std::vector<Case> cases = {
      {"no ids", Json(200, EnvelopeJson(200, "", "", R"({"ids":[]})")),
       "ProfileCreate request failed, there is no profile created"},
      {"no data", Json(200, EnvelopeJson(200)), "ProfileCreate request failed, there is no profile created"},
      {"no JSON", Status(201), "ProfileCreate request failed, there is no profile created"},
      {"refused", Json(400, EnvelopeJson(400, "BAD_NAME", "name taken")), "BAD_NAME: name taken"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    routes->ProfileCreate.Reply(c.answer);
    auto id = pm->CreateProfile(Background(), Meta(), kWorkspace);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().Text(), c.wantText);
  }
  EXPECT_THAT(Logged().Text(), HasSubstr("ProfileCreate request returned 400 http status, message: name taken"));
}

TEST_F(PMTest, RemoveSendsIdsAndTheFlagOnlyWhenThereAreIds) {
  // An empty list is a success without a request, even with permanently set to true.
  EXPECT_FALSE(pm->RemoveProfiles(Background(), {}, true, kWorkspace));
  EXPECT_TRUE(Sent("POST", "/profile/remove").empty());

  EXPECT_FALSE(pm->RemoveProfiles(Background(), {"a", "b"}, false, kWorkspace));
  auto sent = Sent("POST", "/profile/remove");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"ids":["a","b"],"permanently":false})");
  // Header gives null for a header that was not sent, so this checks its absence and not an empty
  // value.
  EXPECT_EQ(sent[0].Header("X-Strict-Mode"), nullptr);

  // A 200 whose envelope carries a code is still a failure, and its text holds the code and
  // message.
  routes->ProfileRemove.Reply(Json(200, EnvelopeJson(200, "IN_USE", "profile a runs")));
  EXPECT_EQ(pm->RemoveProfiles(Background(), {"a"}, true, kWorkspace).Text(),
            "RemoveProfiles request returned IN_USE: profile a runs");
  // A 403 without a code becomes ErrRestrictedPermission. The service's message goes to the log
  // together with the ids and the flag.
  routes->ProfileRemove.Reply(Json(403, EnvelopeJson(403, "", "not yours")));
  EXPECT_TRUE(Is(pm->RemoveProfiles(Background(), {"a"}, true, kWorkspace), ErrRestrictedPermission));
  EXPECT_THAT(
      Logged().Text(),
      HasSubstr("RemoveProfiles request returned 403 http status for ids=[a] permanently=true, message: not yours"));
  // A 204 without JSON is a success here, because removal has no data to read. The same status
  // fails a listing.
  routes->ProfileRemove.Reply(Status(204));
  EXPECT_FALSE(pm->RemoveProfiles(Background(), {"a"}, true, kWorkspace));
}

TEST_F(PMTest, DataReadsNeverGiveARecordWithoutData) {
  // The same record is used for the good reply and for the one with an error code, so the latter
  // shows that complete data is withheld when a code comes with it.
  const std::string record = R"({"encryption_key":"archive-pass","export_id":"E","has_error":false,"profile_id":"P"})";
  routes->GetProfileExportData.Reply(Json(200, EnvelopeJson(200, "", "", record)));
  auto got = pm->GetProfileExportData(Background(), "E", kWorkspace);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->EncryptionKey, "archive-pass");
  EXPECT_EQ(Sent("GET", "/profile/exports/E/data").size(), 1u);

  struct Case {
    std::string name;
    Answer answer;
    Error want;
    std::string wantLog;
  };
  // The first three have a success status but no usable record and give ErrInternalServer. The log
  // tells them apart: by the code and message if there is a code, else by the status. A 400 keeps
  // its own kind.
  const std::vector<Case> cases = {
      {"no data", Json(200, EnvelopeJson(200)), ErrInternalServer,
       "GetProfileExportData request for exportID E returned 200 http status"},
      {"an error code", Json(200, EnvelopeJson(200, "GONE", "expired", record)), ErrInternalServer,
       "GetProfileExportData request for exportID E returned GONE: expired"},
      {"no JSON", Status(204), ErrInternalServer,
       "GetProfileExportData request for exportID E returned 204 http status"},
      {"400", Json(400, EnvelopeJson(400)), ErrBadRequest,
       "GetProfileExportData request for exportID E returned 400 http status"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so the expected line must come from this call.
    Logged().Clear();
    routes->GetProfileExportData.Reply(c.answer);
    auto r = pm->GetProfileExportData(Background(), "E", kWorkspace);
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), c.want)) << r.error().Text();
    EXPECT_THAT(Logged().Text(), HasSubstr(c.wantLog));
  }
  EXPECT_THAT(Logged().Text(), Not(HasSubstr("archive-pass")));

  // GetProfileData follows the same rule: a 200 without data is an error and not an empty record.
  routes->ProfileData.Reply(Json(200, EnvelopeJson(200)));
  auto data = pm->GetProfileData(Background(), "P", kWorkspace);
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error(), ErrInternalServer);
  EXPECT_EQ(Sent("GET", "/profile/P/data").size(), 1u);
}

TEST_F(PMTest, ExportAndImportRecords) {
  const structs::ExportRecord exp{
      .EncryptionKey = "archive-pass", .ExportId = "E", .HasError = false, .ProfileId = "P"};
  const structs::ImportRecord imp{.ExportId = "E", .HasError = true, .ImportId = "I", .NewProfileId = ""};
  EXPECT_FALSE(pm->CreateProfileExportRecord(Background(), exp, kWorkspace));
  EXPECT_EQ(Sent("POST", "/profile/exports")[0].body,
            R"({"encryption_key":"archive-pass","export_id":"E","has_error":false,"profile_id":"P"})");

  // A success status without JSON is success; a 201 with a code is not.
  routes->CreateProfileImportRecord.Reply(Status(200));
  EXPECT_FALSE(pm->CreateProfileImportRecord(Background(), imp, kWorkspace));
  routes->CreateProfileImportRecord.Reply(Json(201, EnvelopeJson(201, "DUPLICATE", "seen")));
  // The import error prints the record it sent. The export error further down stops after the code
  // and message, as its record holds the encryption key.
  EXPECT_EQ(pm->CreateProfileImportRecord(Background(), imp, kWorkspace).Text(),
            "CreateProfileImportRecord request returned DUPLICATE: seen, request body: "
            "{ExportId:E HasError:true ImportId:I NewProfileId:}");
  routes->CreateProfileExportRecord.Reply(Json(201, EnvelopeJson(201, "DUPLICATE", "seen")));
  EXPECT_EQ(pm->CreateProfileExportRecord(Background(), exp, kWorkspace).Text(),
            "CreateProfileExportRecord request returned DUPLICATE: seen");
  routes->CreateProfileExportRecord.Reply(Status(503));
  // Unlike a refusal with a code, a plain 503 is reported as the general unavailable error.
  EXPECT_TRUE(Is(pm->CreateProfileExportRecord(Background(), exp, kWorkspace), ErrServiceUnavailable));

  // The transport error itself comes back.
  Error err = pm->CreateProfileExportRecord(Background(), exp, kNoSession);
  EXPECT_EQ(err.Text(), "jwt token not found");
  EXPECT_THAT(Logged().Text(), HasSubstr("failed to CreateProfileExportRecord: jwt token not found"));
  // The log is not cleared in this test, so this covers each export call above, including the
  // failed ones.
  EXPECT_THAT(Logged().Text(), Not(HasSubstr("archive-pass")));
}

TEST(ExtractProfileAuthHeader, PrefixesAndExpiry) {
  // The signer and the reader share one clock that stands still, so expiry can be tested to the
  // second without waiting.
  auto clock = std::make_shared<ManualClock>(Time::FromUnix(1'700'000'000));
  testing::Signer signer(clock);
  const std::string live = signer.Sign(testing::FirstPartyClaims("u", "w"), std::chrono::seconds(60));
  // A lifetime of -1 second puts the expiry at 1'699'999'999, one second before the clock's time.
  const std::string dead = signer.Sign(testing::FirstPartyClaims("u", "w"), std::chrono::seconds(-1));
  const std::string now = signer.Sign(testing::FirstPartyClaims("u", "w"), std::chrono::seconds(0));

  // No header gives an empty token and not an error.
  EXPECT_EQ(ExtractProfileAuthHeader("", clock).value(), "");
  // Repeated prefixes are all stripped, here one in lower case and one capitalised. A bare token
  // passes unchanged.
  EXPECT_EQ(ExtractProfileAuthHeader("bearer Bearer " + live, clock).value(), live);
  EXPECT_EQ(ExtractProfileAuthHeader("Bearer " + live, clock).value(), live);
  EXPECT_EQ(ExtractProfileAuthHeader(live, clock).value(), live);
  // A token that expires at this very second is still accepted. It counts as expired from the next
  // second on.
  EXPECT_EQ(ExtractProfileAuthHeader("Bearer " + now, clock).value(), now);
  EXPECT_EQ(ExtractProfileAuthHeader("Bearer " + dead, clock).error(), ErrProfileTokenExpired);

  auto bad = ExtractProfileAuthHeader("abc", clock);
  ASSERT_FALSE(bad);
  // Compared with the claims reader's own error instead of a fixed text: the reason a token cannot
  // be read is passed on unchanged.
  EXPECT_EQ(bad.error().Text(), utils::GetTokenClaims("abc").error().Text());
  // The claims can be read but hold no expiry. That is an error, not a token without a time limit.
  auto noExp = ExtractProfileAuthHeader(testing::UnsignedToken({{"userID", utils::TextClaim("u")}}), clock);
  ASSERT_FALSE(noExp);
  EXPECT_EQ(noExp.error().Text(), "can't get exp from JWT token");
}

}  // namespace
}  // namespace tessaro::launcher::gateway
