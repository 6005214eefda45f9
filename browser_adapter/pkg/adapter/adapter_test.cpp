/*
 * Checks the text form of the adapter's records and then drives both stubs against each other
 * inside one process. A call goes from the client stub through Loopback to the serving stub and on
 * to TableAdapter, which answers from fixed rules and notes what it was asked; the reply takes the
 * same way back. Tests can therefore look at three places: the value the client returns, the
 * argument the adapter saw and the kind of reply that crossed. Some tests step in halfway, calling
 * the serving stub directly or putting another Caller under the client, to produce messages the
 * normal path does not.
 */
#include "browser_adapter/pkg/adapter/adapter.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "common/format.h"

namespace tessaro::adapter {
namespace {

using plugin::Value;

// Compares whole strings, so key order, key spelling and the way absent values are written are all
// fixed here, not just the content. Renaming a key or moving a row in a JsonTable fails this test.
TEST(AdapterRecords, JsonFormsAreTheContracts) {
  struct Case {
    const char* name;
    // Kept as a Result so that a record that fails to marshal is reported under its case name in
    // the loop below.
    Result<std::string> got;
    const char* want;
  };
  // Left untouched: the empty FpRaw and the missing Overrides must both come out as null, while
  // the empty strings and false flags are still written.
  StartRequest bare;
  StartRequest full;
  full.ProfileID = "p1";
  full.ProfileDirPath = "/profiles/p1";
  full.Headless = true;
  // Bytes travel as base64 inside JSON: the two bytes of "fp" become "ZnA=".
  full.FpRaw = json::Bytes(std::string_view("fp"));
  // The latitude is a float literal on purpose: the expected text is 0.1, not the longer digits
  // that 0.1f shows once widened to double. The altitude of 0 must still be written.
  full.Overrides = LauncherOverrides{"Europe/Lisbon", "127.0.0.2", Geo{0.1f, -9.5f, 0, 20},
                                     Proxy{"socks5", "127.0.0.1", 1080, "u", "p", true}};
  MoveWindowRequest move;
  move.ProfileID = "p1";
  move.ScreenID = "s";
  move.X = 1;
  move.Y = 2;
  move.Width = 3;
  move.Height = 4;
  // Key case differs by record: start requests use "ProfileID" and window requests "profileId". An
  // empty window error drops its key and gives {}, whereas an empty hash map keeps its key and
  // gives null.
  const Case cases[] = {
      {"start without overrides or fingerprint", json::Marshal(bare),
       R"({"ProfileID":"","ProfileDirPath":"","Selenium":false,"Puppeteer":false,"Headless":false,"FpRaw":null,"Overrides":null})"},
      {"full start", json::Marshal(full),
       R"({"ProfileID":"p1","ProfileDirPath":"/profiles/p1","Selenium":false,"Puppeteer":false,"Headless":true,"FpRaw":"ZnA=","Overrides":{"Timezone":"Europe/Lisbon","PublicIP":"127.0.0.2","Coordinate":{"Latitude":0.1,"Longitude":-9.5,"Altitude":0,"Accuracy":20},"Proxy":{"Type":"socks5","Host":"127.0.0.1","Port":1080,"Username":"u","Password":"p","SaveTraffic":true}}})"},
      {"move window keys in lower case", json::Marshal(move),
       R"({"profileId":"p1","screenId":"s","x":1,"y":2,"width":3,"height":4})"},
      {"window request", json::Marshal(MinimizeWindowRequest{{"p1"}}), R"({"profileId":"p1"})"},
      {"window answer without error", json::Marshal(WindowActionResponse{}), R"({})"},
      {"window answer with error", json::Marshal(WindowActionResponse{"no window"}), R"({"error":"no window"})"},
      {"bookmarks", json::Marshal(ExportBookmarksResponse{json::List<Bookmark>{{"A", "https://a.test/", "bar"}}}),
       R"({"Bookmarks":[{"name":"A","url":"https://a.test/","path":"bar"}]})"},
      {"no hashes", json::Marshal(HashResponse{}), R"({"Hashes":null})"},
      {"data items",
       json::Marshal(
           LoadProfileDataRequest{"p", "/d", DataItems{{"Cookies", json::Bytes(std::string_view("\x01\x02"))}}}),
       R"({"ProfileID":"p","ProfileDirPath":"/d","Data":{"Cookies":"AQI="}})"},
  };
  // The assertion comes before the dereference, because *c.got is valid only when marshalling
  // succeeded.
  for (const auto& c : cases) {
    ASSERT_TRUE(c.got) << c.name << ": " << c.got.error().Text();
    EXPECT_EQ(*c.got, c.want) << c.name;
  }
  // The full record must survive writing and reading unchanged, including the nested overrides and
  // proxy. Unmarshal returns an Error that tests true on failure, hence ASSERT_FALSE for success.
  StartRequest back;
  ASSERT_FALSE(json::Unmarshal(*json::Marshal(full), back));
  EXPECT_EQ(back, full);
}

// Fixes how tolerant reading is: unknown keys, a bare null and a different key case pass, while a
// value of the wrong JSON type or text that breaks off is an error.
TEST(AdapterRecords, ReadingIgnoresUnknownKeysAndNull) {
  WindowActionResponse w;
  EXPECT_FALSE(json::Unmarshal(R"({"error":"busy","extra":[1,2]})", w));
  EXPECT_EQ(w.Error, "busy");
  StartResponse s;
  EXPECT_FALSE(json::Unmarshal("null", s));  // an empty record: success without data
  EXPECT_EQ(s.Value, "");
  EXPECT_FALSE(json::Unmarshal(R"({"value":"9222"})", s));  // keys match regardless of case
  EXPECT_EQ(s.Value, "9222");
  // A number where the field is a string is refused; 9222 is not turned into "9222".
  EXPECT_TRUE(json::Unmarshal(R"({"Value":9222})", s));
  // The text ends before the value, so it must fail instead of giving a partly read record.
  EXPECT_TRUE(json::Unmarshal(R"({"Value":)", s));

  // Individual bookmark errors cross as {} with no text, so only their number can be checked: two
  // go in, two are read, and writing them again gives the same two empty objects.
  ImportBookmarksResponse errs;
  ASSERT_FALSE(json::Unmarshal(R"({"Errors":[{"Name":"bar","Errors":[{},{}]}]})", errs));
  ASSERT_EQ(errs.Errors.size(), 1u);
  EXPECT_EQ(errs.Errors[0].Name, "bar");
  EXPECT_EQ(errs.Errors[0].Errors.size(), 2u);
  EXPECT_EQ(*json::Marshal(errs), R"({"Errors":[{"Name":"bar","Errors":[{},{}]}]})");
}

// An adapter that answers from tables and records what it was asked.
class TableAdapter final : public BrowserAdapterV1 {
 public:
  Result<WindowActionResponse> BringToFrontWindow(const Ctx&, const BringToFrontWindowRequest& r) override {
    return Window("BringToFrontWindow", r.ProfileID);
  }
  Result<ExportBookmarksResponse> ExportBookmarks(const Ctx&, const ExportBookmarksRequest& r) override {
    Saw("ExportBookmarks", r.ProfileID);
    // Puts the folder path into the bookmark's Path, so the caller can tell from the reply that
    // the second request field arrived too.
    return ExportBookmarksResponse{json::List<Bookmark>{{"n", "u", r.ProfileDirPath}}};
  }
  Result<ExportCookiesResponse> ExportCookies(const Ctx&, const ExportCookiesRequest& r) override {
    Saw("ExportCookies", r.ProfileID);
    return ExportCookiesResponse{r.Format + ":" + r.ProfileID};
  }
  Result<GetProfileDataResponse> GetBrowserData(const Ctx&, const GetProfileDataRequest& r) override {
    Saw("GetBrowserData", r.ProfileID);
    GetProfileDataResponse resp;
    // The length 2 is needed: without it the string_view would end at the leading NUL and be
    // empty. NUL and 0xff also show that binary data passes through unharmed.
    resp.Data = DataItems{{"Local State", json::Bytes(std::string_view("\0\xff", 2))}};
    return resp;
  }
  Result<HashResponse> GetHash(const Ctx&, const HashRequest& r) override {
    Saw("GetHash", r.ProfileID);
    return HashResponse{json::Map<std::string>{{"Cookies", "h-" + r.ProfileDirPath}}};
  }
  std::string ID(const Ctx&) override { return "verdin"; }
  Result<ImportBookmarksResponse> ImportBookmarks(const Ctx&, const ImportBookmarksRequest& r) override {
    // Folds three fields into one string, for example "p1/append/1" for one bookmark list, so a
    // single comparison covers them.
    Saw("ImportBookmarks", r.ProfileID + "/" + r.Operation + "/" + std::to_string(r.Bookmarks.size()));
    return ImportBookmarksResponse{};
  }
  Result<ImportCookiesResponse> ImportCookies(const Ctx&, const ImportCookiesRequest& r) override {
    // Records the cookie text instead of the profile id, since that is the field the test wants to
    // see arrive.
    Saw("ImportCookies", r.Cookies);
    return ImportCookiesResponse{};
  }
  Result<void> Init(const Ctx&, const std::string& folder) override {
    Saw("Init", folder);
    // "/bad" is the folder name that makes Init fail; any other folder succeeds.
    if (folder == "/bad") return Fail(NewError("no browser in /bad"));
    return {};
  }
  Result<bool> IsActive(const Ctx&, const std::string& id) override {
    Saw("IsActive", id);
    // "boom" gives an error, which is a different outcome from a plain false for a profile that is
    // not running.
    if (id == "boom") return Fail(NewError("cannot tell"));
    return id == "running";
  }
  Result<void> LoadBrowserData(const Ctx&, const LoadProfileDataRequest& r) override {
    Saw("LoadBrowserData", r.ProfileID);
    // An empty data map is refused here by the adapter itself, so the test can see an error that
    // arose behind both stubs.
    if (r.Data.empty()) return Fail(NewError("nothing to load"));
    return {};
  }
  Result<WindowActionResponse> MaximizeWindow(const Ctx&, const MaximizeWindowRequest& r) override {
    return Window("MaximizeWindow", r.ProfileID);
  }
  Result<WindowActionResponse> MinimizeWindow(const Ctx&, const MinimizeWindowRequest& r) override {
    return Window("MinimizeWindow", r.ProfileID);
  }
  Result<WindowActionResponse> MoveWindow(const Ctx&, const MoveWindowRequest& r) override {
    // Adds the position to the id, so X 5 and Y 6 for p1 are recorded as "p1@5,6".
    return Window("MoveWindow", r.ProfileID + Sprintf("@%d,%d", r.X, r.Y));
  }
  Result<WindowActionResponse> RestoreWindow(const Ctx&, const RestoreWindowRequest& r) override {
    return Window("RestoreWindow", r.ProfileID);
  }
  Result<WindowActionResponse> SendToBackWindow(const Ctx&, const SendToBackWindowRequest& r) override {
    return Window("SendToBackWindow", r.ProfileID);
  }
  Result<StartResponse> Start(const Ctx&, const StartRequest& r) override {
    Saw("Start", r.ProfileID);
    // Missing overrides and overrides without a proxy are told apart: the first fails, the second
    // answers "0".
    if (!r.Overrides) return Fail(NewError("overrides missing"));
    return StartResponse{std::to_string(r.Overrides->Proxy ? r.Overrides->Proxy->Port : 0)};
  }
  Result<void> Stop(const Ctx&, const std::string& id) override {
    Saw("Stop", id);
    if (id == "stuck") return Fail(NewError("will not die"));
    return {};
  }
  std::string Version(const Ctx&) override { return "120.0.1"; }

  // The last argument noted for each method, by method name; a later call of the same method
  // replaces the earlier entry. Tests read it after the call has returned.
  std::map<std::string, std::string> seen;

 private:
  // Takes the lock because the interface promises that calls may run concurrently.
  void Saw(const std::string& call, std::string arg) {
    std::lock_guard lock(mu_);
    seen[call] = std::move(arg);
  }
  // Shared by the window calls. The id "gone" yields a successful Result whose record carries an
  // error text; for other ids the text is empty, which means success.
  Result<WindowActionResponse> Window(const std::string& call, const std::string& id) {
    Saw(call, id);
    return WindowActionResponse{id == "gone" ? "window is gone" : ""};
  }
  std::mutex mu_;
};

// Carries calls straight to a serving side, noting each reply's kind.
class Loopback final : public plugin::Caller {
 public:
  explicit Loopback(std::shared_ptr<plugin::Handler> h) : h_(std::move(h)) {}
  Result<Value> Call(const Ctx& ctx, std::string_view method, const Value& arg) override {
    // Fails before the handler is reached, so a broken connection leaves no trace in the adapter
    // or in kinds.
    if (broken) return Fail(NewError("connection is shut down"));
    auto r = h_->Handle(ctx, method, arg);
    // Only successful replies have a kind to note; a failed call adds no entry.
    if (r) kinds[std::string(method)] = r->kind();
    return r;
  }
  bool broken = false;
  std::map<std::string, Value::Kind> kinds;

 private:
  std::shared_ptr<plugin::Handler> h_;
};

// The members are initialised in the order declared, and each is built from the one before, so
// that order must stay. GoogleTest makes a new fixture for each test, so seen and kinds start out
// empty.
class AdapterStubs : public ::testing::Test {
 protected:
  std::shared_ptr<TableAdapter> impl = std::make_shared<TableAdapter>();
  std::shared_ptr<plugin::Handler> server = NewBrowserAdapterRPCServer(impl);
  std::shared_ptr<Loopback> wire = std::make_shared<Loopback>(server);
  std::shared_ptr<BrowserAdapterV1> client = NewBrowserAdapterRPC(wire);
};

// Makes every call of the interface once or more, then compares the kinds of all replies. A method
// added to BrowserAdapterV1 needs a call and a row here to be covered.
TEST_F(AdapterStubs, EveryCallCrossesWithItsRecordsAndReplyKind) {
  StartRequest start;
  start.ProfileID = "p1";
  start.Overrides = LauncherOverrides{};
  start.Overrides->Proxy = Proxy{"http", "127.0.0.1", 3128, "", "", false};
  // The adapter answers with the proxy port, so "3128" proves that the proxy nested inside the
  // overrides arrived.
  EXPECT_EQ(client->Start(Background(), start)->Value, "3128");
  EXPECT_EQ(client->GetHash(Background(), {{"p1", "/d"}})->Hashes.at("Cookies"), "h-/d");
  EXPECT_EQ(client->GetBrowserData(Background(), {{"p1", "/d"}})->Data.at("Local State"),
            json::Bytes(std::string_view("\0\xff", 2)));
  EXPECT_TRUE(client->ImportCookies(Background(), {"p1", "[{}]", "/d"}));
  EXPECT_EQ(impl->seen["ImportCookies"], "[{}]");
  ImportBookmarksRequest ib{"p1", "/d", "append",
                            json::List<BookmarksList>{{"bar", json::List<Bookmark>{{"a", "b", "c"}}}}};
  EXPECT_TRUE(client->ImportBookmarks(Background(), ib));
  EXPECT_EQ(impl->seen["ImportBookmarks"], "p1/append/1");
  EXPECT_EQ(client->ExportCookies(Background(), {"p1", "/d", "json"})->Cookies, "json:p1");
  EXPECT_EQ(client->ExportBookmarks(Background(), {{"p1", "/d"}})->Bookmarks.at(0).Path, "/d");
  EXPECT_EQ(client->ID(Background()), "verdin");
  EXPECT_EQ(client->Version(Background()), "120.0.1");
  // Compared with a bool on purpose: testing the Result alone would only tell that the call
  // succeeded, which also holds for the "other" profile below.
  EXPECT_EQ(client->IsActive(Background(), "running"), true);
  EXPECT_EQ(client->IsActive(Background(), "other"), false);
  EXPECT_TRUE(client->Stop(Background(), "p1"));
  EXPECT_TRUE(client->Init(Background(), "/cores/verdin_120"));
  EXPECT_TRUE(
      client->LoadBrowserData(Background(), {"p1", "/d", DataItems{{"x", json::Bytes(std::string_view("y"))}}}));
  EXPECT_TRUE(client->MinimizeWindow(Background(), {{"p1"}}));
  EXPECT_TRUE(client->MaximizeWindow(Background(), {{"p1"}}));
  EXPECT_TRUE(client->RestoreWindow(Background(), {{"p1"}}));
  EXPECT_TRUE(client->BringToFrontWindow(Background(), {{"p1"}}));
  EXPECT_TRUE(client->SendToBackWindow(Background(), {{"p1"}}));
  MoveWindowRequest mv;
  mv.ProfileID = "p1";
  mv.X = 5;
  mv.Y = 6;
  EXPECT_TRUE(client->MoveWindow(Background(), mv));
  EXPECT_EQ(impl->seen["MoveWindow"], "p1@5,6");

  // The kinds follow no rule that could be derived from the record types: Start answers in bytes,
  // the window calls in text, IsActive with a flag and Stop with a placeholder. They must match on
  // both sides, since a caller refuses a kind it does not expect.
  const std::map<std::string, Value::Kind> want = {
      {"Plugin.BringToFrontWindow", Value::Kind::kText},
      {"Plugin.ExportBookmarks", Value::Kind::kText},
      {"Plugin.ExportCookies", Value::Kind::kText},
      {"Plugin.GetBrowserData", Value::Kind::kBytes},
      {"Plugin.GetHash", Value::Kind::kBytes},
      {"Plugin.ID", Value::Kind::kText},
      {"Plugin.ImportBookmarks", Value::Kind::kBytes},
      {"Plugin.ImportCookies", Value::Kind::kBytes},
      {"Plugin.Init", Value::Kind::kText},
      {"Plugin.IsActive", Value::Kind::kFlag},
      {"Plugin.LoadBrowserData", Value::Kind::kText},
      {"Plugin.MaximizeWindow", Value::Kind::kText},
      {"Plugin.MinimizeWindow", Value::Kind::kText},
      {"Plugin.MoveWindow", Value::Kind::kText},
      {"Plugin.RestoreWindow", Value::Kind::kText},
      {"Plugin.SendToBackWindow", Value::Kind::kText},
      {"Plugin.Start", Value::Kind::kBytes},
      {"Plugin.Stop", Value::Kind::kErrorPlaceholder},
      {"Plugin.Version", Value::Kind::kText},
  };
  // Comparing the whole map also catches a method that was never called or that went out under
  // another name.
  EXPECT_EQ(wire->kinds, want);
}

// The error text must arrive exactly as the adapter wrote it, with no method name or other prefix
// added by the stubs.
TEST_F(AdapterStubs, AdapterFailuresReachTheCallerUnchanged) {
  auto init = client->Init(Background(), "/bad");
  ASSERT_FALSE(init);
  EXPECT_EQ(init.error().Text(), "no browser in /bad");
  auto load = client->LoadBrowserData(Background(), {"p1", "/d", {}});
  ASSERT_FALSE(load);
  EXPECT_EQ(load.error().Text(), "nothing to load");
  auto stop = client->Stop(Background(), "stuck");
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error().Text(), "will not die");
  auto active = client->IsActive(Background(), "boom");
  ASSERT_FALSE(active);
  EXPECT_EQ(active.error().Text(), "cannot tell");
  // Overrides is null in this request and must reach the adapter as absent, not as an empty
  // record, or Start would succeed with "0".
  auto start = client->Start(Background(), StartRequest{});
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error().Text(), "overrides missing");
  // A window that is gone is not a failed call: the Result holds a value, and the reason stands in
  // its Error field.
  auto win = client->RestoreWindow(Background(), {{"gone"}});
  ASSERT_TRUE(win);
  EXPECT_EQ(win->Error, "window is gone");
}

// ID and Version return a plain string and have no way to report an error, so a lost connection
// shows as an empty one; the other calls tried here return the error.
TEST_F(AdapterStubs, BrokenConnectionGivesEmptyNamesAndErrorsElsewhere) {
  wire->broken = true;
  EXPECT_EQ(client->ID(Background()), "");
  EXPECT_EQ(client->Version(Background()), "");
  EXPECT_FALSE(client->Init(Background(), "/cores/x"));
  EXPECT_FALSE(client->IsActive(Background(), "p"));
  EXPECT_FALSE(client->Stop(Background(), "p"));
  EXPECT_FALSE(client->Start(Background(), StartRequest{}));
}

// Calls the serving stub directly to hand it malformed arguments. Each must come back as an error
// and leave the stub able to serve the next call.
TEST_F(AdapterStubs, ServingSideRefusesRequestsNotInBytesAndGoesOn) {
  const std::pair<const char*, const char*> windowCalls[] = {
      {"Plugin.MinimizeWindow", "expected []byte for MinimizeWindowRequest"},
      {"Plugin.MaximizeWindow", "expected []byte for MaximizeWindowRequest"},
      {"Plugin.RestoreWindow", "expected []byte for RestoreWindowRequest"},
      {"Plugin.BringToFrontWindow", "expected []byte for BringToFrontWindowRequest"},
      {"Plugin.SendToBackWindow", "expected []byte for SendToBackWindowRequest"},
      {"Plugin.MoveWindow", "expected []byte for MoveWindowRequest"},
  };
  // The argument sits under key 0 and its JSON is valid; only its kind is wrong, text instead of
  // bytes.
  const Value asText = Value::Map({{0, Value::Text(R"({"profileId":"p1"})")}});
  for (auto [method, text] : windowCalls) {
    auto r = server->Handle(Background(), method, asText);
    ASSERT_FALSE(r) << method;
    EXPECT_EQ(r.error().Text(), text);
    // A map without key 0 gives the same message as an argument of the wrong kind.
    auto missing = server->Handle(Background(), method, Value::Map({}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Text(), text);
  }
  // Four further ways to fail: text instead of bytes, an argument that is not a map, bytes that
  // are not JSON, and an unknown method name.
  EXPECT_FALSE(server->Handle(Background(), "Plugin.Start", asText));
  EXPECT_FALSE(server->Handle(Background(), "Plugin.GetHash", Value()));
  EXPECT_FALSE(server->Handle(Background(), "Plugin.Start", Value::Map({{0, Value::Bytes("{not json")}})));
  EXPECT_FALSE(server->Handle(Background(), "Plugin.Nope", Value()));
  // And it goes on serving.
  EXPECT_EQ(client->ExportCookies(Background(), {"p2", "/d", "json"})->Cookies, "json:p2");
}

// The counterpart on the calling side: the JSON in the reply would be a valid StartResponse, but
// Start expects bytes, so the stub must refuse it and name the method and both kinds.
TEST_F(AdapterStubs, ReplyOfTheWrongKindIsAnError) {
  class TextStart final : public plugin::Caller {
   public:
    Result<Value> Call(const Ctx&, std::string_view, const Value&) override { return Value::Text(R"({"Value":"1"})"); }
  };
  auto c = NewBrowserAdapterRPC(std::make_shared<TextStart>());
  auto r = c->Start(Background(), StartRequest{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "Plugin.Start: the adapter replied with text, want bytes");
}

}  // namespace
}  // namespace tessaro::adapter
