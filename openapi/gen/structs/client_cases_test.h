// Table-driven tests of a generated client against the fake cloud: what each
// operation puts on the wire, byte for byte, and how its reply record fills.
// The client under test carries the gateway's two editors: TenantEditor()
// as its own and AuthEditor() on every call.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/format.h"
#include "openapi/runtime/client.h"
#include "testing/fake_cloud/fake_cloud.h"
#include "testing/fake_cloud/profile_manager.h"

namespace tessaro::gen::structs::testing {

inline constexpr std::string_view kEditorFields = "TenantID: qvx\r\nAuthorization: Bearer t0k\r\n";

inline openapi::RequestEditorFn TenantEditor() {
  return [](const Ctx&, openapi::Request& req) {
    req.headers.emplace_back("TenantID", "qvx");
    return Error();
  };
}
inline openapi::RequestEditorFn AuthEditor() {
  return [](const Ctx&, openapi::Request& req) {
    req.headers.emplace_back("Authorization", "Bearer t0k");
    return Error();
  };
}

// A fake cloud with one service's routes below "/gw", and the typed client
// C on that base with TenantEditor() as its own editor.
template <class C, class Routes>
class ClientTest : public ::testing::Test {
 protected:
  using InstallFn = Routes (*)(tessaro::testing::FakeCloud&, std::string_view);
  using NewFn = Result<std::shared_ptr<C>> (*)(std::string, const std::vector<openapi::ClientOption>&);

  void Start(InstallFn install, NewFn newClient) {
    auto started = cloud.Start();
    ASSERT_TRUE(started) << started.error().Text();
    routes.emplace(install(cloud, "/gw"));
    auto c = newClient(cloud.URL() + "/gw", {openapi::WithRequestEditorFn(TenantEditor())});
    ASSERT_TRUE(c) << c.error().Text();
    client = *c;
  }

  tessaro::testing::FakeCloud cloud;
  std::optional<Routes> routes;
  std::shared_ptr<C> client;
};

// What a typed call gave: whether its JSONDefault was filled, the status and
// the body as read.
struct Outcome {
  bool filled = false;
  int status = 0;
  std::string body;
};

template <class R>
Result<Outcome> Out(Result<R> r) {
  if (!r) return Fail(r.error());
  return Outcome{r->JSONDefault != nullptr, r->StatusCode(), r->Body};
}

// One typed call through the client C, with AuthEditor() among its editors.
template <class C>
using Call = std::function<Result<Outcome>(const C&, const Ctx&)>;

// The fields after Host of a request with a JSON body and header
// parameters `params`, or of one without a body when body is empty.
inline std::string Fields(std::string_view body, std::string_view params = "") {
  if (body.empty()) return std::string(params) + std::string(kEditorFields);
  return Sprintf("Content-Type: application/json\r\n%s%sContent-Length: %d\r\n", params, kEditorFields,
                 body.size());
}

template <class C>
struct WireCase {
  std::string name;
  Call<C> call;
  std::string method, target;
  std::string body;
  std::string fields{};  // after Host; empty: Fields(body)
};

// Each case sends exactly one request whose head and body are as given, and
// its default answer fills the reply; on an ended Ctx none sends anything.
template <class C>
void RunWireCases(tessaro::testing::FakeCloud& cloud, const C& client, std::span<const WireCase<C>> cases) {
  const std::string host = Sprintf("127.0.0.1:%d", cloud.Port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud.ClearRequests();
    auto out = c.call(client, Background());
    ASSERT_TRUE(out) << out.error().Text();
    EXPECT_TRUE(out->filled) << "the default answer fills JSONDefault";
    auto got = cloud.Requests();
    ASSERT_EQ(got.size(), 1u);
    const std::string fields = c.fields.empty() ? Fields(c.body) : c.fields;
    EXPECT_EQ(got[0].Head(), c.method + " " + c.target + " HTTP/1.1\r\nHost: " + host + "\r\n" + fields + "\r\n");
    EXPECT_EQ(got[0].body, c.body);
  }

  cloud.ClearRequests();
  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  for (const auto& c : cases) {
    auto out = c.call(client, ctx);
    ASSERT_FALSE(out) << c.name;
    EXPECT_TRUE(Is(out.error(), Canceled)) << c.name << ": " << out.error().Text();
  }
  EXPECT_EQ(cloud.RequestCount(), 0u);
}

template <class C>
struct DefaultReplyOp {
  std::string name;
  tessaro::testing::Route route;
  Call<C> call;
};

// Every operation's reply is one Default slot over a status envelope: any
// JSON reply is decoded whatever its status, nothing else is.
template <class C>
void RunDefaultReplies(const C& client, std::span<const DefaultReplyOp<C>> ops) {
  using tessaro::testing::Answer;
  using tessaro::testing::Json;
  const std::string envelope = tessaro::testing::EnvelopeJson(500, "E", "service error");
  for (const auto& op : ops) {
    struct Scenario {
      std::string name;
      Answer answer;
      bool filled;
      std::string err;  // expected error text; empty: none
    } scenarios[] = {
        {"JSON at 200", Json(200, envelope), true, ""},
        {"JSON at 500", Json(500, envelope), true, ""},
        {"JSON at 404", Json(404, envelope), true, ""},
        {"text at 200", tessaro::testing::Text(200, envelope), false, ""},
        {"JSON type in capitals", Answer(Json(200, envelope)), false, ""},
        {"no body at 204", tessaro::testing::Status(204), false, ""},
        {"null", Json(200, "null"), true, ""},
        {"not JSON", Json(200, "{\"status\":"), false, "unexpected end of JSON input"},
        {"no status", Json(200, "{}"), false, "key 'status' is required"},
        {"status null", Json(200, R"({"status":null})"), false, "key 'status' is required"},
        {"no envelope", Json(200, "[1]"), false, "parse error: expected { near offset 0 of '['"},
    };
    scenarios[4].answer.headers = {{"Content-Type", "APPLICATION/JSON"}};
    for (const auto& s : scenarios) {
      SCOPED_TRACE(op.name + ": " + s.name);
      tessaro::testing::Route route = op.route;
      route.Reply(s.answer);
      auto out = op.call(client, Background());
      if (!s.err.empty()) {
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().Text(), s.err);
        continue;
      }
      ASSERT_TRUE(out) << out.error().Text();
      EXPECT_EQ(out->filled, s.filled);
      EXPECT_EQ(out->status, s.answer.status);
      EXPECT_EQ(out->body, s.answer.body);
    }
  }
}

}  // namespace tessaro::gen::structs::testing
