// Tables that drive a generated client against the fake cloud: wire cases
// (the whole request head and the body, byte for byte) and the reply-slot
// scenarios every operation must pass.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/ctx.h"
#include "common/error.h"
#include "common/format.h"
#include "openapi/runtime/client.h"
#include "testing/fake_cloud/fake_cloud.h"

namespace tessaro::openapi::testing {

// What a typed call gave: whether a JSON field was filled, the status and
// the body.
struct Outcome {
  bool filled = false;
  int status = 0;
  std::string body;
};

template <class R>
bool Filled(const R& r) {
  if constexpr (requires { r.JSON200; }) {
    if (r.JSON200) return true;
  }
  if constexpr (requires { r.JSON201; }) {
    if (r.JSON201) return true;
  }
  if constexpr (requires { r.JSONDefault; }) {
    if (r.JSONDefault) return true;
  }
  return false;
}

template <class R>
Result<Outcome> Out(Result<R> r) {
  if (!r) return Fail(r.error());
  return Outcome{Filled(*r), r->StatusCode(), r->Body};
}

// An editor that appends one header, as the gateway's editors do.
inline RequestEditorFn AddHeader(std::string name, std::string value) {
  return [name = std::move(name), value = std::move(value)](const Ctx&, Request& req) {
    req.headers.emplace_back(name, value);
    return Error();
  };
}

// A started fake cloud with one service's routes below "/gw", and a typed
// client C on that base whose own editor sets TenantID, as the gateway's.
template <class C, class Routes, auto Install, auto New>
class GatewayClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = cloud.Start();
    ASSERT_TRUE(started) << started.error().Text();
    routes.emplace(Install(cloud, "/gw"));
    auto c = New(cloud.URL() + "/gw", std::vector<ClientOption>{WithRequestEditorFn(AddHeader("TenantID", "qvx"))});
    ASSERT_TRUE(c) << c.error().Text();
    client = *c;
  }

  ::tessaro::testing::FakeCloud cloud;
  std::optional<Routes> routes;
  std::shared_ptr<C> client;
};

// One typed call of client C with the given per-call editors.
template <class C>
using Call = std::function<Result<Outcome>(const C& client, const Ctx& ctx, const Editors& editors)>;

// The header fields after Host of a request with a JSON body of n bytes,
// extra being the fields the editors add.
inline std::string JsonFields(size_t n, std::string_view extra = "") {
  return Sprintf("Content-Type: application/json\r\n%sContent-Length: %d\r\n", extra, n);
}

// One request as it must arrive.
template <class C>
struct WireCase {
  std::string name;
  Call<C> call;
  Editors editors;
  std::string method, target;
  std::string fields;  // after Host, each ending in CRLF
  std::string body;
};

// Sends each case alone and compares what the fake cloud received.
template <class C>
void RunWireCases(::tessaro::testing::FakeCloud& cloud, const C& client, std::span<const WireCase<C>> cases) {
  const std::string host = Sprintf("127.0.0.1:%d", cloud.Port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud.ClearRequests();
    auto out = c.call(client, Background(), c.editors);
    ASSERT_TRUE(out) << out.error().Text();
    EXPECT_TRUE(out->filled) << "the route's answer fills the reply field";
    auto got = cloud.Requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Head(), c.method + " " + c.target + " HTTP/1.1\r\nHost: " + host + "\r\n" + c.fields + "\r\n");
    EXPECT_EQ(got[0].body, c.body);
  }
}

// One operation for the slot scenarios.
template <class C>
struct SlotOp {
  std::string name;
  ::tessaro::testing::Route route;
  Call<C> call;
  int slot = 0;             // the status its reply is decoded at; 0: any status
  std::string data{};       // what a complete envelope's "data" holds; empty: none
  std::string emptyErr{"key 'status' is required"};  // reading {}
};

// Eight answers per operation: JSON at and beside its slot's status, text,
// an upper-case JSON type, null, broken JSON and {}.
template <class C>
void RunSlotScenarios(const C& client, std::span<const SlotOp<C>> ops, std::string_view envelope) {
  using ::tessaro::testing::Answer;
  using ::tessaro::testing::Json;
  using ::tessaro::testing::Text;
  for (const auto& op : ops) {
    const int at = op.slot ? op.slot : 200;
    std::string body(envelope);
    if (!op.data.empty()) body = "{\"data\":" + op.data + "," + body.substr(1);
    struct Scenario {
      std::string name;
      Answer answer;
      bool filled;
      std::string err;  // expected error text; empty: none
    } scenarios[] = {
        {"JSON at the slot's status", Json(at, body), true, ""},
        {"JSON at another status", Json(op.slot ? 404 : 500, body), op.slot == 0, ""},
        {"JSON at a neighbouring status", Json(op.slot == 200 ? 201 : 200, body), op.slot == 0, ""},
        {"text at the slot's status", Text(at, body), false, ""},
        {"JSON type in capitals", Answer{.status = at, .headers = {{"Content-Type", "APPLICATION/JSON"}}, .body = body},
         false, ""},
        {"null", Json(at, "null"), true, ""},
        {"not JSON", Json(at, "{\"status\":"), false, "unexpected end of JSON input"},
        {"empty object", Json(at, "{}"), false, op.emptyErr},
    };
    for (const auto& s : scenarios) {
      SCOPED_TRACE(op.name + ": " + s.name);
      ::tessaro::testing::Route route = op.route;
      route.Reply(s.answer);
      auto out = op.call(client, Background(), {});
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

}  // namespace tessaro::openapi::testing
