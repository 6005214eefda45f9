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

// A fake cloud with one service's routes below base ("/gw" unless given),
// and the typed client C on that base, followed by suffix (a query, say),
// with TenantEditor() as its own editor.
template <class C, class Routes>
class ClientTest : public ::testing::Test {
 protected:
  using InstallFn = Routes (*)(tessaro::testing::FakeCloud&, std::string_view);
  using NewFn = Result<std::shared_ptr<C>> (*)(std::string, const std::vector<openapi::ClientOption>&);

  void Start(InstallFn install, NewFn newClient, std::string_view base = "/gw", std::string_view suffix = "") {
    auto started = cloud.Start();
    ASSERT_TRUE(started) << started.error().Text();
    routes.emplace(install(cloud, base));
    auto c = newClient(cloud.URL() + std::string(base) + std::string(suffix),
                       {openapi::WithRequestEditorFn(TenantEditor())});
    ASSERT_TRUE(c) << c.error().Text();
    client = *c;
  }

  tessaro::testing::FakeCloud cloud;
  std::optional<Routes> routes;
  std::shared_ptr<C> client;
};

// What a typed call gave: whether a JSON field of its reply (JSONDefault or
// a status slot) was filled, the status and the body as read.
struct Outcome {
  bool filled = false;
  int status = 0;
  std::string body;
};

template <class R>
bool Filled(const R& r) {
  bool filled = false;
  if constexpr (requires { r.JSON200; }) filled |= r.JSON200 != nullptr;
  if constexpr (requires { r.JSON201; }) filled |= r.JSON201 != nullptr;
  if constexpr (requires { r.JSON202; }) filled |= r.JSON202 != nullptr;
  if constexpr (requires { r.JSON409; }) filled |= r.JSON409 != nullptr;
  if constexpr (requires { r.JSONDefault; }) filled |= r.JSONDefault != nullptr;
  return filled;
}

template <class R>
Result<Outcome> Out(Result<R> r) {
  if (!r) return Fail(r.error());
  return Outcome{Filled(*r), r->StatusCode(), r->Body};
}

// One typed call through the client C, with AuthEditor() among its editors.
template <class C>
using Call = std::function<Result<Outcome>(const C&, const Ctx&)>;

// The fields after Host of a request with a JSON body and header
// parameters `params`, or of one without a body when body is empty.
inline std::string Fields(std::string_view body, std::string_view params = "") {
  if (body.empty()) return std::string(params) + std::string(kEditorFields);
  return Sprintf("Content-Type: application/json\r\n%s%sContent-Length: %d\r\n", params, kEditorFields, body.size());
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
// its default answer fills the reply (unless filled is false: a client
// without JSON slots); on an ended Ctx none sends anything.
template <class C>
void RunWireCases(tessaro::testing::FakeCloud& cloud, const C& client, std::span<const WireCase<C>> cases,
                  bool filled = true) {
  const std::string host = Sprintf("127.0.0.1:%d", cloud.Port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud.ClearRequests();
    auto out = c.call(client, Background());
    ASSERT_TRUE(out) << out.error().Text();
    EXPECT_EQ(out->filled, filled) << "the default answer fills the reply";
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

// One scripted answer and what the call then gives: whether a JSON field
// was filled, or exactly the error err (empty: none).
struct ReplyScenario {
  std::string name;
  tessaro::testing::Answer answer;
  bool filled;
  std::string err;
};

// A JSON answer whose Content-Type is written in capitals (no "json" in it).
inline tessaro::testing::Answer JsonInCapitals(int status, std::string body) {
  tessaro::testing::Answer a = tessaro::testing::Json(status, std::move(body));
  a.headers = {{"Content-Type", "APPLICATION/JSON"}};
  return a;
}

// Scripts each scenario's answer on route and checks what call gives.
template <class C>
void RunReplyScenarios(const C& client, std::string_view opName, const tessaro::testing::Route& route,
                       const Call<C>& call, std::span<const ReplyScenario> scenarios) {
  for (const auto& s : scenarios) {
    SCOPED_TRACE(std::string(opName) + ": " + s.name);
    tessaro::testing::Route r = route;
    r.Reply(s.answer);
    auto out = call(client, Background());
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

template <class C>
struct DefaultReplyOp {
  std::string name;
  tessaro::testing::Route route;
  Call<C> call;
  // For a reply whose "data" is required: what a complete envelope carries,
  // and the error of a reply without it.
  std::string data{};
  std::string missing{"key 'status' is required"};
};

// Every operation's reply is one Default slot over a status envelope: any
// JSON reply is decoded whatever its status, nothing else is.
template <class C>
void RunDefaultReplies(const C& client, std::span<const DefaultReplyOp<C>> ops) {
  using tessaro::testing::Json;
  for (const auto& op : ops) {
    const std::string envelope = tessaro::testing::EnvelopeJson(500, "E", "service error", op.data);
    const ReplyScenario scenarios[] = {
        {"JSON at 200", Json(200, envelope), true, ""},
        {"JSON at 500", Json(500, envelope), true, ""},
        {"JSON at 404", Json(404, envelope), true, ""},
        {"text at 200", tessaro::testing::Text(200, envelope), false, ""},
        {"JSON type in capitals", JsonInCapitals(200, envelope), false, ""},
        {"no body at 204", tessaro::testing::Status(204), false, ""},
        {"null", Json(200, "null"), true, ""},
        {"not JSON", Json(200, "{\"status\":"), false, "unexpected end of JSON input"},
        {"no status", Json(200, "{}"), false, op.missing},
        {"status null", Json(200, R"({"status":null})"), false, op.missing},
        {"no envelope", Json(200, "[1]"), false, "parse error: expected { near offset 0 of '['"},
    };
    RunReplyScenarios<C>(client, op.name, op.route, op.call, scenarios);
  }
}

template <class C>
struct SlotReplyOp {
  std::string name;
  tessaro::testing::Route route;
  int slot;  // the one status its reply is decoded at; 0: any status (Default)
  Call<C> call;
  bool statusRequired = true;  // false: the record has no required key, {} decodes
};

// The call of the operation named name among ops.
template <class C>
Call<C> CallOf(std::span<const SlotReplyOp<C>> ops, std::string_view name) {
  for (const auto& op : ops) {
    if (op.name == name) return op.call;
  }
  ADD_FAILURE() << "no operation " << name;
  return [](const C&, const Ctx&) -> Result<Outcome> { return Fail(NewError("no such operation")); };
}

// Operations of one JSON slot each, a status slot or Default: a JSON reply
// fills it at its status only (any status for Default), nothing else does.
template <class C>
void RunSlotReplies(const C& client, std::span<const SlotReplyOp<C>> ops) {
  using tessaro::testing::Json;
  const std::string envelope = tessaro::testing::EnvelopeJson(500, "E", "service error");
  for (const auto& op : ops) {
    const int at = op.slot ? op.slot : 200;
    const ReplyScenario scenarios[] = {
        {"JSON at the slot's status", Json(at, envelope), true, ""},
        {"JSON at another status", Json(op.slot ? 404 : 500, envelope), op.slot == 0, ""},
        {"JSON at a neighbouring status", Json(op.slot == 200 ? 201 : 200, envelope), op.slot == 0, ""},
        {"text at the slot's status", tessaro::testing::Text(at, envelope), false, ""},
        {"JSON type in capitals", JsonInCapitals(at, envelope), false, ""},
        {"null", Json(at, "null"), true, ""},
        {"not JSON", Json(at, "{\"status\":"), false, "unexpected end of JSON input"},
        {"no status", Json(at, "{}"), !op.statusRequired, op.statusRequired ? "key 'status' is required" : ""},
    };
    RunReplyScenarios<C>(client, op.name, op.route, op.call, scenarios);
  }
}

}  // namespace tessaro::gen::structs::testing
