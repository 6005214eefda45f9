// The shared client shape, on a small package of its own against the fake
// cloud: construction, request building, editors, sending and parsing.
#include "openapi/runtime/client.h"

#include <gtest/gtest.h>

#include "common/format.h"
#include "testing/fake_cloud/fake_cloud.h"

namespace tessaro::openapi {
namespace demo {

// Serves both as PutItem's request body and as its 200 reply. An unset At leaves no "at" key: a
// record named "n" is written as {"name":"n"}.
struct Item {
  std::string Name;
  std::optional<Time> At{};
  static const json::Table& JsonTable() {
    using R = Item;
    // The table is built on the first call, and later calls return the same object, so the
    // reference handed out stays valid.
    static const json::Table t = json::Table::Of<R>("Item", {
                                                                {"name", &R::Name, json::Required},
                                                                {"at", &R::At, json::Optional},
                                                            });
    return t;
  }
};

// Shared by several reply slots: 202 of PutItem, 201 of Claim and the defaults of List and Upload.
struct Count {
  int64_t N = 0;
  static const json::Table& JsonTable() {
    using R = Count;
    static const json::Table t = json::Table::Of<R>("Count", {{"n", &R::N, json::Required}});
    return t;
  }
};

// A failure reply, as far as these tests look into it.
struct FailureStatus {
  std::string ErrorCode;
  static const json::Table& JsonTable() {
    using R = FailureStatus;
    static const json::Table t = json::Table::Of<R>("FailureStatus", {{"error_code", &R::ErrorCode, json::Required}});
    return t;
  }
};

// Wraps the status record, so a reply needs both "status" and the "error_code" inside it. Keys
// outside the tables, such as "http_code" and "message" in the envelope used below, do not stop
// the decoding.
struct Failure {
  FailureStatus Status;
  static const json::Table& JsonTable() {
    using R = Failure;
    static const json::Table t = json::Table::Of<R>("Failure", {{"status", &R::Status, json::Required}});
    return t;
  }
};

// Mixes plain and optional members on purpose. Limit and Exact are sent even at their defaults, as
// "exact=false&limit=0", while an unset Tag, XMode or XStrict leaves nothing in the request.
struct PutItemParams {
  std::optional<std::string> Tag{};
  int64_t Limit = 0;
  bool Exact = false;
  std::optional<std::string> XMode{};
  std::optional<bool> XStrict{};
  static constexpr auto ParamTable() {
    using R = PutItemParams;
    // The order here is not the order in the URL: tag, limit, exact are sent as exact, limit, tag.
    // The header name "x-mode" is sent as "X-Mode".
    return std::tuple{Query("tag", &R::Tag), Query("limit", &R::Limit), Query("exact", &R::Exact),
                      Header("x-mode", &R::XMode), Header("X-Strict", &R::XStrict)};
  }
};

// Id is a plain list and not an optional one, so it counts as required and shows up as "id=" even
// when nobody set it.
struct ListParams {
  json::List<std::string> Id{};
  std::optional<Time> Since{};
  static constexpr auto ParamTable() {
    using R = ListParams;
    // Since stands before Id although "id" sorts first, so the builder test can tell sorted names
    // from declared order.
    return std::tuple{Query("since", &R::Since), Query("id", &R::Id)};
  }
};

namespace ops {
// Has two exact statuses and a default: a 202 fills the Count slot and a 500 falls through to
// Failure.
struct PutItem : Op {
  static constexpr std::string_view kMethod = "PUT";
  static constexpr std::string_view kPath = "/items/{item_id}";
  using Path = PathArgs<std::string>;
  using Params = PutItemParams;
  using Body = Item;
  using Replies = ReplySlots<At<200, Item>, At<202, Count>, Default<Failure>>;
};
// Has no Body, so its POST goes out with "Content-Length: 0". It has no default slot either, so a
// 200 reply fills neither of its two records.
struct Claim : Op {
  static constexpr std::string_view kMethod = "POST";
  static constexpr std::string_view kPath = "/groups/{group}/claims/{n}";
  using Path = PathArgs<std::string, int64_t>;
  using Replies = ReplySlots<At<201, Count>, At<409, Failure>>;
};
struct List : Op {
  static constexpr std::string_view kMethod = "GET";
  static constexpr std::string_view kPath = "/items";
  using Params = ListParams;
  using Replies = ReplySlots<Default<Count>>;
};
// Declares neither parameters nor replies. Its reply body is handed back undecoded, which the slot
// test shows with the broken JSON "{".
struct Ping : Op {
  static constexpr std::string_view kMethod = "GET";
  static constexpr std::string_view kPath = "/ping";
};
// CallerBody means the caller brings the content type and the bytes, so only the WithBody forms
// exist for this operation.
struct Upload : Op {
  static constexpr std::string_view kMethod = "POST";
  static constexpr std::string_view kPath = "/upload";
  using Body = CallerBody;
  using Replies = ReplySlots<Default<Count>>;
};
}  // namespace ops

#define DEMO_OPERATIONS(X) \
  X(Claim)                 \
  X(List)                  \
  X(Ping)                  \
  X(PutItem)               \
  X(Upload)
// The request builders, response types and both clients that the tests take from demo come out of
// this expansion and the constructors' one below it. An operation struct left out of the list gets
// none of them.
TESSARO_OPENAPI_CLIENT(DEMO_OPERATIONS)
TESSARO_OPENAPI_CLIENT_CONSTRUCTORS()

}  // namespace demo

namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::FakeCloud;
using testing::Json;
using testing::Text;

// Forms an operation does not have cannot be called.
static_assert(std::is_invocable_v<decltype(demo::NewPingRequest), std::string_view>);
// Ping has no body, so the form that takes a content type and a reader must not exist.
static_assert(
    !std::is_invocable_v<decltype(demo::NewPingRequestWithBody), std::string_view, std::string_view, BodyReader>);
// Upload has no record to encode, so the form without a content type and a reader must not exist.
static_assert(!std::is_invocable_v<decltype(demo::NewUploadRequest), std::string_view>);
static_assert(
    std::is_invocable_v<decltype(demo::NewUploadRequestWithBody), std::string_view, std::string_view, BodyReader>);

// The typed client offers every raw form the raw client has, with the same
// arguments and answer, and no other.
template <class C>
concept RawFormsOnTyped = requires(const C& c, const demo::PutItemParams& p, const demo::Item& item) {
  { c.Ping(Background()) } -> std::same_as<Result<Response>>;
  { c.PutItem(Background(), "id", p, item) } -> std::same_as<Result<Response>>;
  {
    c.PutItemWithBody(Background(), "id", p, "text/plain", BodyReader("x"), Editors{})
    } -> std::same_as<Result<Response>>;
  { c.Claim(Background(), "g", int64_t{1}) } -> std::same_as<Result<Response>>;
  { c.UploadWithBody(Background(), "text/plain", BodyReader("x")) } -> std::same_as<Result<Response>>;
};
// The client is a template parameter so that a missing method makes the concept false. Written
// against a concrete type, the same expression would be a compile error.
template <class C>
concept PingWithBodyOn = requires(const C& c) {
  c.PingWithBody(Background(), "text/plain", BodyReader("x"));
};
// Asks for the form of Upload without a body, which neither client may offer.
template <class C>
concept RecordUploadOn = requires(const C& c) {
  c.Upload(Background());
};
static_assert(RawFormsOnTyped<demo::Client> && RawFormsOnTyped<demo::ClientWithResponses>);
static_assert(!PingWithBodyOn<demo::Client> && !PingWithBodyOn<demo::ClientWithResponses>);
static_assert(!RecordUploadOn<demo::Client> && !RecordUploadOn<demo::ClientWithResponses>);

// GoogleTest builds a new fixture for each test, so each starts with its own cloud and no recorded
// requests. Tests that count requests from zero rely on this.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = cloud.Start();
    // A fatal failure in SetUp keeps the test body from running, so the tests may take a running
    // cloud for granted.
    ASSERT_TRUE(started) << started.error().Text();
  }

  // Uses EXPECT because a fatal assertion needs a function that returns void. If construction
  // fails, the caller gets null along with the recorded failure.
  std::shared_ptr<demo::ClientWithResponses> Typed(const std::string& path = "/gw") {
    auto c = demo::NewClientWithResponses(cloud.URL() + path);
    EXPECT_TRUE(c) << c.error().Text();
    return c ? *c : nullptr;
  }
  // The Host value a request to the fake cloud must carry. It includes the port, so it is of use
  // only once the cloud has started.
  std::string Host() const { return Sprintf("127.0.0.1:%d", cloud.Port()); }

  FakeCloud cloud;
};

// The header fields expected of a JSON request with a body of n bytes, in wire order. For
// {"name":"n"} that is Fields(12).
std::string Fields(size_t n) { return Sprintf("Content-Type: application/json\r\nContent-Length: %d\r\n", n); }

TEST(ClientConstruction, ServerAndOptions) {
  // The final slash is added only where it is missing, so an address that already ends in one is
  // unchanged, and an empty address becomes "/".
  struct Case {
    std::string in, want;
  } cases[] = {{"", "/"}, {"http://h/api", "http://h/api/"}, {"http://h/api/", "http://h/api/"}};
  for (const auto& c : cases) {
    auto client = demo::NewClient(c.in);
    ASSERT_TRUE(client) << client.error().Text();
    EXPECT_EQ((*client)->Server, c.want);
    EXPECT_TRUE((*client)->Doer) << "a default doer";
  }

  // Options run in order on the address as given; the first failure ends
  // construction and later options do not run.
  std::vector<std::string> seen;
  const Error boom = NewError("boom");
  auto fails = demo::NewClientWithResponses("http://h", {
                                                            [&](ClientFields& c) {
                                                              seen.push_back("a:" + c.Server);
                                                              c.Server = "http://other";
                                                              return Error();
                                                            },
                                                            [&](ClientFields& c) {
                                                              seen.push_back("b:" + c.Server);
                                                              return boom;
                                                            },
                                                            [&](ClientFields&) {
                                                              seen.push_back("c");
                                                              return Error();
                                                            },
                                                        });
  ASSERT_FALSE(fails);
  EXPECT_EQ(fails.error(), boom);
  EXPECT_EQ(seen, (std::vector<std::string>{"a:http://h", "b:http://other"}));

  // An option may replace the address (it still gains its "/") and install
  // the doer, which is kept.
  auto doer = *common::http::NewHttpClient({});
  auto set = demo::NewClient("http://h", {[&](ClientFields& c) {
                                            c.Server = "http://other/x";
                                            c.Doer = doer;
                                            return Error();
                                          },
                                          WithRequestEditorFn([](const Ctx&, Request&) { return Error(); })});
  ASSERT_TRUE(set);
  EXPECT_EQ((*set)->Server, "http://other/x/");
  EXPECT_EQ((*set)->Doer, doer);
  // One call of WithRequestEditorFn leaves one editor on the client, beside the fields the other
  // option has set.
  EXPECT_EQ((*set)->RequestEditors.size(), 1u);
}

// Builders resolve the operation's path below the base address's path; the
// base's query and fragment are dropped. A base without its final "/"
// (only possible when a builder is called directly) loses its last segment.
TEST(ClientBuilders, PathsStayBelowTheBase) {
  // The first two rows differ only in the final slash: "/gw/" is kept as a directory, while in
  // "/gw" the segment "gw" is replaced by "ping".
  struct Case {
    std::string server, want;
  } cases[] = {
      {"http://h:1/gw/", "http://h:1/gw/ping"},
      {"http://h:1/gw", "http://h:1/ping"},
      {"http://h:1", "http://h:1/ping"},
      {"http://h/a/b/?q=1#frag", "http://h/a/b/ping"},
      {"/", "/ping"},
  };
  for (const auto& c : cases) {
    auto req = demo::NewPingRequest(c.server);
    ASSERT_TRUE(req) << c.server << ": " << req.error().Text();
    EXPECT_EQ(req->url, c.want) << c.server;
    EXPECT_EQ(req->method, "GET");
    EXPECT_TRUE(req->headers.empty());
    // Neither a body held as text nor a streamed source may be set for an operation without a
    // body.
    EXPECT_FALSE(req->body || req->bodySource);
  }
  // The bracket of the IPv6 host is never closed, so the address cannot be parsed. Only the start
  // of the message is compared, up to the quoted address.
  auto bad = demo::NewPingRequest("http://[::1/");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Text().starts_with("parse \"http://[::1/\": ")) << bad.error().Text();
}

TEST(ClientBuilders, Parameters) {
  struct Case {
    std::string name;
    Result<Request> req;
    std::string url;
  };
  // Each value here needs escaping in a query: the space becomes "+", the ampersand "%26" and the
  // colons of the time "%3A". The fraction .12 keeps its two digits and is not padded.
  demo::ListParams all;
  all.Id = {"a b", "c&d"};
  all.Since = *ParseRFC3339("2024-05-01T10:00:00.12Z");
  demo::ListParams emptyList;
  // A list set to empty is a different state from one never set, as in the last row, yet both must
  // give "id=".
  emptyList.Id = json::List<std::string>::Empty();
  // The requests are built right here in the table, and the loop only checks them. In the row with
  // "%2e%2E" only the percent signs are escaped, giving "%252e%252E", so a server that decodes
  // once gets the caller's text back and not two dots.
  Case cases[] = {
      {"a path text is one segment", demo::NewClaimRequest("http://h/", "x/y z?#", 7),
       "http://h/groups/x%2Fy%20z%3F%23/claims/7"},
      {"integers in decimal", demo::NewClaimRequest("http://h/", "$&+:=@", -3), "http://h/groups/$&+:=@/claims/-3"},
      {"a percent sign is escaped", demo::NewClaimRequest("http://h/", "%2e%2E", 0),
       "http://h/groups/%252e%252E/claims/0"},
      {"three dots are a name", demo::NewClaimRequest("http://h/", "...", 1), "http://h/groups/.../claims/1"},
      {"lists and times, names in byte order", demo::NewListRequest("http://h/", all),
       "http://h/items?id=a+b&id=c%26d&since=2024-05-01T10%3A00%3A00.12Z"},
      {"an empty list sends its name once", demo::NewListRequest("http://h/", emptyList), "http://h/items?id="},
      {"a required list never set too", demo::NewListRequest("http://h/", demo::ListParams{}), "http://h/items?id="},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(c.req) << c.name << ": " << c.req.error().Text();
    EXPECT_EQ(c.req->url, c.url) << c.name;
  }
  // Dots need no escaping, so these two values would enter the path as they are. Resolving
  // "/groups/../claims/1" would then give "/claims/1", another resource, so the builder refuses
  // them and names the parameter.
  for (std::string dot : {".", ".."}) {
    auto refused = demo::NewClaimRequest("http://h/", dot, 1);
    ASSERT_FALSE(refused) << dot;
    EXPECT_TRUE(Is(refused.error(), ErrDotPathSegment));
    EXPECT_EQ(refused.error().Text(), R"(parameter 'group': a path parameter may not be "." or "..")");
  }
}

TEST(ClientBuilders, BodiesAndHeaders) {
  // Exact is not named and is sent as false. XStrict holds false, which is a set value and not an
  // absent one, so its header is sent too. XMode shows that header text stays unescaped.
  demo::PutItemParams p{.Tag = "t", .Limit = 2, .XMode = "a b&c", .XStrict = false};
  auto req = demo::NewPutItemRequest("http://h/", "i", p, demo::Item{.Name = "n"});
  ASSERT_TRUE(req) << req.error().Text();
  EXPECT_EQ(req->url, "http://h/items/i?exact=false&limit=2&tag=t");
  EXPECT_EQ(req->headers,
            (common::http::Headers{{"Content-Type", "application/json"}, {"X-Mode", "a b&c"}, {"X-Strict", "false"}}));
  EXPECT_EQ(req->body, R"({"name":"n"})");

  // The body form sends the caller's type and stream, also an empty type.
  auto raw = demo::NewPutItemRequestWithBody("http://h/", "i", demo::PutItemParams{}, "", "<x/>");
  ASSERT_TRUE(raw);
  // An empty type is sent as a header with an empty value; it is neither dropped nor replaced by
  // the JSON type.
  EXPECT_EQ(raw->headers, (common::http::Headers{{"Content-Type", ""}}));
  EXPECT_EQ(raw->body, "<x/>");

  // A record the codec cannot write builds nothing.
  auto far = demo::NewPutItemRequest("http://h/", "i", p, demo::Item{.Name = "n", .At = Time::FromUnix(253402300800)});
  // The time is the first second of the year 10000, one past 9999-12-31T23:59:59Z, and RFC 3339
  // has room for four year digits only. The error names the record type that could not be written.
  ASSERT_FALSE(far);
  EXPECT_TRUE(far.error().Text().starts_with("json: error calling MarshalJSON for type Item: ")) << far.error().Text();
}

// One recording helper makes all the editors, so ran shows which of them ran, in what order, and
// which headers each found.
TEST_F(ClientTest, EditorsRunInOrderAndTheFirstErrorSendsNothing) {
  cloud.On("GET", "/gw/ping").Reply(testing::Status(204));
  std::vector<std::string> ran;
  auto editor = [&](std::string name, Error err = {}) -> RequestEditorFn {
    // Holds ran by reference, so the test sees the entries, but name and err by value, because the
    // returned function outlives this call's arguments.
    return [&ran, name, err](const Ctx&, Request& req) {
      // Takes down the headers before adding its own. The third editor therefore records
      // "C(X-A=1;X-B=1;)", which proves that the earlier changes reach the later editors.
      std::string before;
      for (const auto& [k, v] : req.headers) before += k + "=" + v + ";";
      ran.push_back(name + "(" + before + ")");
      req.headers.emplace_back("X-" + name, "1");
      return err;
    };
  };
  auto c = demo::NewClient(cloud.URL() + "/gw", {WithRequestEditorFn(editor("A")), WithRequestEditorFn(editor("B"))});
  ASSERT_TRUE(c);
  // A and B belong to the client and C to this call; the client's own run first.
  auto ok = (*c)->Ping(Background(), {editor("C")});
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ran, (std::vector<std::string>{"A()", "B(X-A=1;)", "C(X-A=1;X-B=1;)"}));
  ASSERT_EQ(cloud.RequestCount(), 1u);
  EXPECT_EQ(cloud.Requests()[0].Head(),
            "GET /gw/ping HTTP/1.1\r\nHost: " + Host() + "\r\nX-A: 1\r\nX-B: 1\r\nX-C: 1\r\n\r\n");

  const Error stop = NewError("no token");
  // The editors of both clients write to the same list, so the entries of the first call have to
  // go before the next check.
  ran.clear();
  // The failure comes from the client's own editor, so the call's editor C must not run at all.
  auto failing = demo::NewClientWithResponses(cloud.URL() + "/gw", {WithRequestEditorFn(editor("A", stop))});
  ASSERT_TRUE(failing);
  auto r = (*failing)->PingWithResponse(Background(), {editor("C")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), stop);
  EXPECT_EQ(ran, std::vector<std::string>{"A()"});

  // Goes back to the first client, whose A and B succeed, so this time the error arises among the
  // call's own editors.
  auto perCall = (*c)->Ping(Background(), {editor("C", stop), editor("D")});
  ASSERT_FALSE(perCall);
  EXPECT_EQ(perCall.error(), stop);
  // The one request is that of the successful call above; the two failing calls add none.
  EXPECT_EQ(cloud.RequestCount(), 1u) << "nothing more was sent";
}

// No route is registered, because each of these calls has to fail before it reaches the cloud. The
// count at the end covers them all.
TEST_F(ClientTest, RefusedBeforeSending) {
  auto c = Typed();
  // Covers CR LF, a lone LF and a NUL byte. The last string is given its length of 3, since
  // otherwise it would end at the NUL and be just "a".
  for (std::string value : {std::string("a\r\nX-Injected: 1"), std::string("a\nb"), std::string("a\0b", 3)}) {
    auto r = c->PingWithResponse(Background(), {[&](const Ctx&, Request& req) {
                                   req.headers.emplace_back("Authorization", value);
                                   return Error();
                                 }});
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), common::http::ErrInvalidHeader)) << r.error().Text();
  }
  demo::PutItemParams p;
  // The same rule for a header that comes from a parameter and not from an editor, here with a
  // lone CR.
  p.XMode = "x\ry";
  auto header = c->PutItemWithResponse(Background(), "i", p, demo::Item{.Name = "n"});
  ASSERT_FALSE(header);
  EXPECT_TRUE(Is(header.error(), common::http::ErrInvalidHeader));

  // The context is cancelled before the call starts, so the result does not depend on timing.
  auto [cancelled, cancel] = WithCancel(Background());
  cancel();
  auto r1 = c->PingWithResponse(cancelled);
  ASSERT_FALSE(r1);
  EXPECT_TRUE(Is(r1.error(), Canceled)) << r1.error().Text();
  // A negative timeout puts the deadline in the past at once. stop is called only after the call,
  // so the expected error stems from the deadline and not from a cancel.
  auto [late, stop] = WithTimeout(Background(), -1s);
  auto r2 = c->ClaimWithResponse(late, "g", 1);
  ASSERT_FALSE(r2);
  EXPECT_TRUE(Is(r2.error(), DeadlineExceeded)) << r2.error().Text();
  stop();
  EXPECT_EQ(cloud.RequestCount(), 0u);
}

TEST_F(ClientTest, RequestsOnTheWire) {
  // One route takes all methods and paths below /gw, so the four different calls need no routes of
  // their own.
  cloud.On("*", "/gw/*").Reply(testing::Status(200));
  auto c = Typed("/gw");
  ASSERT_TRUE(c->PutItemWithResponse(Background(), "a b", demo::PutItemParams{.Limit = 1}, demo::Item{.Name = "n"}));
  ASSERT_TRUE(c->ClaimWithResponse(Background(), "g", 2));
  ASSERT_TRUE(c->PingWithResponse(Background()));
  std::string streamed = "streamed body";
  ASSERT_TRUE(
      c->UploadWithBodyWithResponse(Background(), "application/octet-stream", common::http::BodyFromView(streamed)));
  auto got = cloud.Requests();
  ASSERT_EQ(got.size(), 4u);
  const std::string host = "Host: " + Host() + "\r\n";
  // The space in the path becomes "%20", and the parameters left unset add neither a query name
  // nor a header.
  EXPECT_EQ(got[0].Head(), "PUT /gw/items/a%20b?exact=false&limit=1 HTTP/1.1\r\n" + host + Fields(12) + "\r\n");
  EXPECT_EQ(got[0].body, R"({"name":"n"})");
  // A POST without a body still states a length of zero, while the GET that follows carries no
  // length field.
  EXPECT_EQ(got[1].Head(), "POST /gw/groups/g/claims/2 HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n");
  EXPECT_EQ(got[2].Head(), "GET /gw/ping HTTP/1.1\r\n" + host + "\r\n");
  // The length is that of "streamed body": 8 letters, a space and 4 letters make 13.
  EXPECT_EQ(got[3].Head(), "POST /gw/upload HTTP/1.1\r\n" + host +
                               "Content-Type: application/octet-stream\r\nContent-Length: 13\r\n\r\n");
  EXPECT_EQ(got[3].body, streamed);
}

// Reply slots are tried in order; a reply that fits none is no error.
TEST_F(ClientTest, ReplySlotsInOrder) {
  // The routes are kept by reference so that each case can give them a new answer before its call.
  auto& put = cloud.On("PUT", "/gw/items/{id}");
  auto& claim = cloud.On("POST", "/gw/groups/{g}/claims/{n}");
  auto& ping = cloud.On("GET", "/gw/ping");
  auto c = Typed();
  enum Slot { kNone, k200, k201, k202, k409, kDefault };
  auto putSlot = [&](const demo::PutItemResponse& r) -> int {
    // Turns each field into 0 or 1 and adds them up. More than one filled field gives -1, which
    // matches no Slot value, so a reply decoded twice fails the comparison.
    int n = !!r.JSON200 + !!r.JSON202 + !!r.JSONDefault;
    if (n > 1) return -1;
    return r.JSON200 ? k200 : r.JSON202 ? k202 : r.JSONDefault ? kDefault : kNone;
  };
  auto claimSlot = [&](const demo::ClaimResponse& r) -> int {
    if (r.JSON201 && r.JSON409) return -1;
    return r.JSON201 ? k201 : r.JSON409 ? k409 : kNone;
  };
  const std::string item = R"({"name":"x"})", count = R"({"n":1})",
                    envelope = R"({"status":{"error_code":"E","http_code":500,"message":"m"}})";
  // One table serves both operations: isPut picks the route to answer and the call to make, and
  // slot is read with that operation's own helper.
  struct Case {
    std::string name;
    bool isPut;
    Answer answer;
    int slot;
  } cases[] = {
      {"200", true, Json(200, item), k200},
      {"202", true, Json(202, count), k202},
      {"another status goes to the default", true, Json(500, envelope), kDefault},
      {"a +json type", true, Answer(Json(200, item)), k200},
      {"text", true, Text(200, item), kNone},
      {"only the first Content-Type counts", true, Answer(Text(200, item)).Header("Content-Type", "application/json"),
       kNone},
      {"no Content-Type", true, testing::Status(200), kNone},
      {"201", false, Json(201, count), k201},
      {"409", false, Json(409, envelope), k409},
      {"200 fits no slot", false, Json(200, count), kNone},
  };
  // Swaps the content type of the "+json" row, which is found by its position. A row put in before
  // it moves the index, and the change would then hit another case.
  cases[3].answer.headers = {{"Content-Type", "application/problem+json; charset=utf-8"}};
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    if (cs.isPut) {
      put.Reply(cs.answer);
      auto r = c->PutItemWithResponse(Background(), "i", demo::PutItemParams{}, demo::Item{});
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(putSlot(*r), cs.slot);
      EXPECT_EQ(r->Body, cs.answer.body);
      EXPECT_EQ(r->StatusCode(), cs.answer.status);
    } else {
      claim.Reply(cs.answer);
      auto r = c->ClaimWithResponse(Background(), "g", 1);
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(claimSlot(*r), cs.slot);
    }
  }

  // A body that does not decode is an error and leaves no record, whatever
  // slot it was meant for.
  for (std::string bad : {"", "{\"name\":\"x\"} trailing", "{\"name\":1}", "{}"}) {
    // The four bodies fail for different reasons: no input, text after a complete value, a number
    // where the name must be a string, and the required name missing.
    put.Reply(Json(200, bad));
    auto r = c->PutItemWithResponse(Background(), "i", demo::PutItemParams{}, demo::Item{});
    EXPECT_FALSE(r) << "'" << bad << "'";
  }
  // Unlike "{}", a JSON null is accepted although the name is required: the slot is filled with a
  // record in its default state.
  put.Reply(Json(200, "null"));
  auto null = c->PutItemWithResponse(Background(), "i", demo::PutItemParams{}, demo::Item{});
  ASSERT_TRUE(null && null->JSON200);
  EXPECT_EQ(null->JSON200->Name, "");

  // An operation without a JSON reply decodes nothing, not even bad JSON.
  ping.Reply(Json(200, "{"));
  auto p = c->PingWithResponse(Background());
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_EQ(p->Body, "{");
  EXPECT_EQ(p->Status(), "200 OK");

  // A response that no call has filled reports an empty status and 0.
  demo::PingResponse none;
  EXPECT_EQ(none.Status(), "");
  EXPECT_EQ(none.StatusCode(), 0);
}

// The default doer follows no redirect: it would replay the caller's
// tokens to another address.
TEST_F(ClientTest, RedirectsAreReplies) {
  // The target lies on the same fake cloud, so a followed redirect would be recorded there as a
  // second request and break the count below.
  cloud.On("GET", "/gw/ping").Reply(testing::Redirect(307, cloud.URL() + "/elsewhere"));
  auto r = Typed()->PingWithResponse(Background(), {[](const Ctx&, Request& req) {
                                       req.headers.emplace_back("Authorization", "Bearer secret");
                                       return Error();
                                     }});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->StatusCode(), 307);
  EXPECT_EQ(cloud.RequestCount(), 1u);
}

// The typed client calls through whatever raw client it holds; a transport
// failure comes back as the error and no reply.
TEST_F(ClientTest, TypedCallsGoThroughTheRawClient) {
  // Only /other/ping has a route, while the typed client is built on /gw. The 202 can therefore
  // come only through the raw client put in its place.
  cloud.On("GET", "/other/ping").Reply(testing::Status(202));
  auto c = Typed("/gw");
  auto other = demo::NewClient(cloud.URL() + "/other");
  ASSERT_TRUE(other);
  c->ClientInterface = *other;
  auto r = c->PingWithResponse(Background());
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->StatusCode(), 202);
  // A typed client made by default holds no raw client and must answer with this error instead of
  // using the empty pointer.
  EXPECT_EQ(demo::ClientWithResponses{}.PingWithResponse(Background()).error(), ErrNoRawClient);

  // Starting and stopping a cloud yields an address that was just in use and has no listener any
  // more. The URL is read before the stop.
  FakeCloud gone;
  ASSERT_TRUE(gone.Start());
  const std::string url = gone.URL();
  gone.Stop();
  auto dead = demo::NewClientWithResponses(url);
  ASSERT_TRUE(dead);
  auto failed = (*dead)->PingWithResponse(Background());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(common::http::AsTransportError(failed.error())) << failed.error().Text();
}

// A raw call on the typed client goes to the raw client it holds, with the
// call's editors after the client's own, and answers the plain response.
TEST_F(ClientTest, RawCallsOnTheTypedClientGoThroughTheRawClient) {
  // Sends the received body back, so the check on the answer also proves what was sent.
  cloud.On("POST", "/gw/upload").Handle([](const testing::RecordedRequest& r) { return Text(201, r.body); });
  cloud.On("GET", "/other/ping").Reply(testing::Status(204));
  auto c = demo::NewClientWithResponses(cloud.URL() + "/gw", {WithRequestEditorFn([](const Ctx&, Request& req) {
                                          req.headers.emplace_back("X-Client", "1");
                                          return Error();
                                        })});
  ASSERT_TRUE(c);
  auto mark = [](const Ctx&, Request& req) {
    req.headers.emplace_back("X-Call", "2");
    return Error();
  };
  auto up = (*c)->UploadWithBody(Background(), "text/plain", BodyReader("abc"), {mark});
  ASSERT_TRUE(up) << up.error().Text();
  EXPECT_EQ(up->status, 201);
  EXPECT_EQ(up->body, "abc");
  ASSERT_EQ(cloud.RequestCount(), 1u);
  // The order shows the steps of a call: the content type from the builder, then the client's
  // editor, then the call's, and the length last.
  EXPECT_EQ(cloud.Requests()[0].Head(), "POST /gw/upload HTTP/1.1\r\nHost: " + Host() +
                                            "\r\nContent-Type: text/plain\r\nX-Client: 1\r\nX-Call: 2\r\n"
                                            "Content-Length: 3\r\n\r\n");

  auto other = demo::NewClient(cloud.URL() + "/other");
  ASSERT_TRUE(other);
  (*c)->ClientInterface = *other;
  // After the swap the call reaches /other/ping, whose 204 sets it apart from the 201 of the
  // upload.
  auto ping = (*c)->Ping(Background());
  ASSERT_TRUE(ping) << ping.error().Text();
  EXPECT_EQ(ping->status, 204);
  EXPECT_EQ(demo::ClientWithResponses{}.Ping(Background()).error(), ErrNoRawClient);
}

}  // namespace
}  // namespace tessaro::openapi
