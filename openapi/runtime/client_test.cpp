// The shared client shape, on a small package of its own against the fake
// cloud: construction, request building, editors, sending and parsing.
#include "openapi/runtime/client.h"

#include <gtest/gtest.h>

#include "common/format.h"
#include "openapi/gen/structs/envelope.h"
#include "testing/fake_cloud/fake_cloud.h"

namespace tessaro::openapi {
namespace demo {

struct Item {
  std::string Name;
  std::optional<Time> At{};
  static const json::Table& JsonTable() {
    using R = Item;
    static const json::Table t = json::Table::Of<R>("Item", {
        {"name", &R::Name, json::Required},
        {"at", &R::At, json::Optional},
    });
    return t;
  }
};

struct Count {
  int64_t N = 0;
  static const json::Table& JsonTable() {
    using R = Count;
    static const json::Table t = json::Table::Of<R>("Count", {{"n", &R::N, json::Required}});
    return t;
  }
};

struct PutItemParams {
  std::optional<std::string> Tag{};
  int64_t Limit = 0;
  bool Exact = false;
  std::optional<std::string> XMode{};
  std::optional<bool> XStrict{};
  static constexpr auto ParamTable() {
    using R = PutItemParams;
    return std::tuple{Query("tag", &R::Tag), Query("limit", &R::Limit), Query("exact", &R::Exact),
                      Header("x-mode", &R::XMode), Header("X-Strict", &R::XStrict)};
  }
};

struct ListParams {
  json::List<std::string> Id{};
  std::optional<Time> Since{};
  static constexpr auto ParamTable() {
    using R = ListParams;
    return std::tuple{Query("since", &R::Since), Query("id", &R::Id)};
  }
};

namespace ops {
struct PutItem : Op {
  static constexpr std::string_view kMethod = "PUT";
  static constexpr std::string_view kPath = "/items/{item_id}";
  using Path = PathArgs<std::string>;
  using Params = PutItemParams;
  using Body = Item;
  using Replies = ReplySlots<At<200, Item>, At<202, Count>, Default<gen::structs::QVXResponse>>;
};
struct Claim : Op {
  static constexpr std::string_view kMethod = "POST";
  static constexpr std::string_view kPath = "/groups/{group}/claims/{n}";
  using Path = PathArgs<std::string, int64_t>;
  using Replies = ReplySlots<At<201, Count>, At<409, gen::structs::QVXResponse>>;
};
struct List : Op {
  static constexpr std::string_view kMethod = "GET";
  static constexpr std::string_view kPath = "/items";
  using Params = ListParams;
  using Replies = ReplySlots<Default<Count>>;
};
struct Ping : Op {
  static constexpr std::string_view kMethod = "GET";
  static constexpr std::string_view kPath = "/ping";
};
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
static_assert(!std::is_invocable_v<decltype(demo::NewPingRequestWithBody), std::string_view, std::string_view,
                                   BodyReader>);
static_assert(!std::is_invocable_v<decltype(demo::NewUploadRequest), std::string_view>);
static_assert(std::is_invocable_v<decltype(demo::NewUploadRequestWithBody), std::string_view, std::string_view,
                                  BodyReader>);

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = cloud.Start();
    ASSERT_TRUE(started) << started.error().Text();
  }

  std::shared_ptr<demo::ClientWithResponses> Typed(const std::string& path = "/gw") {
    auto c = demo::NewClientWithResponses(cloud.URL() + path);
    EXPECT_TRUE(c) << c.error().Text();
    return c ? *c : nullptr;
  }
  std::string Host() const { return Sprintf("127.0.0.1:%d", cloud.Port()); }

  FakeCloud cloud;
};

TEST_F(ClientTest, FirstTry) {
  cloud.On("PUT", "/gw/items/{id}").Reply(Json(200, R"({"name":"back"})"));
  auto c = Typed();
  demo::PutItemParams p{.Limit = 3};
  auto r = c->PutItemWithResponse(Background(), "a/b", p, demo::Item{.Name = "x"});
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_TRUE(r->JSON200);
  EXPECT_EQ(r->JSON200->Name, "back");
  auto got = cloud.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Head(), "PUT /gw/items/a%2Fb?exact=false&limit=3 HTTP/1.1\r\nHost: " + Host() +
                               "\r\nContent-Type: application/json\r\nContent-Length: 12\r\n\r\n");
}

}  // namespace
}  // namespace tessaro::openapi
