// BrowserAdapterRPCServer: the adapter's side of the remote calls, the
// mirror image of BrowserAdapterRPC over the adapter's own implementation.
#include <functional>
#include <map>

#include "browser_adapter/pkg/adapter/adapter.h"
#include "browser_adapter/pkg/plugin/serve.h"
#include "common/format.h"

namespace tessaro::adapter {
namespace {

using plugin::Value;

// Serves calls by name: the constructor fills table_ with one closure per method, and Handle looks
// the closure up and runs it. The table is written only during construction. The closures capture
// this, so the object has to stay where it was built; copied closures would still point at the
// first object.
class BrowserAdapterRPCServer final : public plugin::Handler {
 public:
  // The closures use Impl without a null check, so impl must be set. BrowserAdapterPlugin::Server
  // makes that check before it builds this object.
  explicit BrowserAdapterRPCServer(std::shared_ptr<BrowserAdapterV1> impl) : Impl(std::move(impl)) {
    auto& t = table_;
    t["Plugin.ID"] = [this](const Ctx& ctx, const Value&) -> Result<Value> { return Value::Text(Impl->ID(ctx)); };
    t["Plugin.Version"] = [this](const Ctx& ctx, const Value&) -> Result<Value> {
      return Value::Text(Impl->Version(ctx));
    };
    t["Plugin.Init"] = [this](const Ctx& ctx, const Value& arg) -> Result<Value> {
      auto folder = TextArg(arg, "Init");
      if (!folder) return Fail(folder.error());
      auto r = Impl->Init(ctx, *folder);
      // A failed Init is still a successful reply, with the error text as its content. The
      // client's Init turns non-empty text back into an error, so this line and that check belong
      // together.
      return Value::Text(r ? std::string() : r.error().Text());
    };
    t["Plugin.Stop"] = [this](const Ctx& ctx, const Value& arg) -> Result<Value> {
      auto id = TextArg(arg, "Stop");
      if (!id) return Fail(id.error());
      if (auto r = Impl->Stop(ctx, *id); !r) return Fail(r.error());
      // The client ignores the content of this reply and looks only at whether the call failed.
      return Value::ErrorPlaceholder();
    };
    t["Plugin.IsActive"] = [this](const Ctx& ctx, const Value& arg) -> Result<Value> {
      auto id = TextArg(arg, "IsActive");
      if (!id) return Fail(id.error());
      auto r = Impl->IsActive(ctx, *id);
      if (!r) return Fail(r.error());
      return Value::Flag(*r);
    };
    t["Plugin.LoadBrowserData"] = [this](const Ctx& ctx, const Value& arg) -> Result<Value> {
      LoadProfileDataRequest req;
      // The request is parsed before Impl is called, so a malformed one never reaches the adapter.
      if (Error err = RequestArg(arg, "LoadProfileDataRequest", req)) return Fail(err);
      // Unlike Init, a failure here travels as the error of the call itself, and the empty text
      // below stands for success.
      if (auto r = Impl->LoadBrowserData(ctx, req); !r) return Fail(r.error());
      return Value::Text("");
    };
    // The record name appears only in the error for a bad argument, as in "expected []byte for
    // StartRequest". The kind has to equal the one the client passes to CallJSON for the same
    // method.
    Json<StartRequest>("Plugin.Start", "StartRequest", Value::Kind::kBytes,
                       [this](const Ctx& ctx, const StartRequest& r) { return Impl->Start(ctx, r); });
    Json<HashRequest>("Plugin.GetHash", "HashRequest", Value::Kind::kBytes,
                      [this](const Ctx& ctx, const HashRequest& r) { return Impl->GetHash(ctx, r); });
    Json<GetProfileDataRequest>(
        "Plugin.GetBrowserData", "GetProfileDataRequest", Value::Kind::kBytes,
        [this](const Ctx& ctx, const GetProfileDataRequest& r) { return Impl->GetBrowserData(ctx, r); });
    Json<ImportCookiesRequest>(
        "Plugin.ImportCookies", "ImportCookiesRequest", Value::Kind::kBytes,
        [this](const Ctx& ctx, const ImportCookiesRequest& r) { return Impl->ImportCookies(ctx, r); });
    Json<ImportBookmarksRequest>(
        "Plugin.ImportBookmarks", "ImportBookmarksRequest", Value::Kind::kBytes,
        [this](const Ctx& ctx, const ImportBookmarksRequest& r) { return Impl->ImportBookmarks(ctx, r); });
    // From here on the replies are text instead of bytes, as the client expects for exports and
    // window actions.
    Json<ExportCookiesRequest>(
        "Plugin.ExportCookies", "ExportCookiesRequest", Value::Kind::kText,
        [this](const Ctx& ctx, const ExportCookiesRequest& r) { return Impl->ExportCookies(ctx, r); });
    Json<ExportBookmarksRequest>(
        "Plugin.ExportBookmarks", "ExportBookmarksRequest", Value::Kind::kText,
        [this](const Ctx& ctx, const ExportBookmarksRequest& r) { return Impl->ExportBookmarks(ctx, r); });
    Json<MinimizeWindowRequest>(
        "Plugin.MinimizeWindow", "MinimizeWindowRequest", Value::Kind::kText,
        [this](const Ctx& ctx, const MinimizeWindowRequest& r) { return Impl->MinimizeWindow(ctx, r); });
    Json<MaximizeWindowRequest>(
        "Plugin.MaximizeWindow", "MaximizeWindowRequest", Value::Kind::kText,
        [this](const Ctx& ctx, const MaximizeWindowRequest& r) { return Impl->MaximizeWindow(ctx, r); });
    Json<RestoreWindowRequest>(
        "Plugin.RestoreWindow", "RestoreWindowRequest", Value::Kind::kText,
        [this](const Ctx& ctx, const RestoreWindowRequest& r) { return Impl->RestoreWindow(ctx, r); });
    Json<BringToFrontWindowRequest>(
        "Plugin.BringToFrontWindow", "BringToFrontWindowRequest", Value::Kind::kText,
        [this](const Ctx& ctx, const BringToFrontWindowRequest& r) { return Impl->BringToFrontWindow(ctx, r); });
    Json<SendToBackWindowRequest>(
        "Plugin.SendToBackWindow", "SendToBackWindowRequest", Value::Kind::kText,
        [this](const Ctx& ctx, const SendToBackWindowRequest& r) { return Impl->SendToBackWindow(ctx, r); });
    Json<MoveWindowRequest>("Plugin.MoveWindow", "MoveWindowRequest", Value::Kind::kText,
                            [this](const Ctx& ctx, const MoveWindowRequest& r) { return Impl->MoveWindow(ctx, r); });
  }

  Result<Value> Handle(const Ctx& ctx, std::string_view method, const Value& arg) override {
    // The map's transparent std::less<> allows a lookup by string_view without building a
    // std::string first.
    auto it = table_.find(method);
    // An unknown name is answered with an error and runs nothing, which is also what a client sees
    // when it calls a method this adapter does not have.
    if (it == table_.end()) return Fail(Errorf("rpc: can't find method %s", method));
    return it->second(ctx, arg);
  }

  std::shared_ptr<BrowserAdapterV1> Impl;

 private:
  using Fn = std::function<Result<Value>(const Ctx&, const Value&)>;

  // Accepts text only. A call to Stop with a flag, for example, fails with "expected string for
  // Stop, got" and the name of the flag kind.
  static Result<std::string> TextArg(const Value& arg, std::string_view call) {
    if (!arg.IsText()) return Fail(Errorf("expected string for %s, got %s", call, plugin::KindName(arg.kind())));
    return arg.Data();
  }

  // Key 0 of the request map, a byte string holding the request's JSON.
  template <class Req>
  static Error RequestArg(const Value& arg, std::string_view recordName, Req& req) {
    const Value* raw = arg.Find(0);
    // A missing key and a value of the wrong kind give the same error; bytes that are not valid
    // JSON give the parser's own error from the next line.
    if (!raw || !raw->IsBytes()) return Errorf("expected []byte for %s", recordName);
    return json::Unmarshal(raw->Data(), req);
  }

  // Builds the handler shared by the struct calls: parse the request, run call, marshal the
  // response, wrap it in the agreed kind. The closure keeps recordName as a bare pointer, so pass
  // a string literal or something else that outlives the table; method is copied into the key.
  template <class Req, class Call>
  void Json(const char* method, const char* recordName, Value::Kind replyKind, Call call) {
    table_[method] = [recordName, replyKind, call](const Ctx& ctx, const Value& arg) -> Result<Value> {
      // A fresh request per call, so fields absent from one JSON text cannot keep values from an
      // earlier call.
      Req req;
      if (Error err = RequestArg(arg, recordName, req)) return Fail(err);
      auto resp = call(ctx, req);
      if (!resp) return Fail(resp.error());
      auto text = json::Marshal(*resp);
      if (!text) return Fail(text.error());
      // Both branches carry the same JSON; only the kind of the wrapper differs, and the client
      // compares that kind before parsing.
      return replyKind == Value::Kind::kBytes ? Value::Bytes(std::move(*text)) : Value::Text(std::move(*text));
    };
  }

  std::map<std::string, Fn, std::less<>> table_;
};

}  // namespace

std::shared_ptr<plugin::Handler> NewBrowserAdapterRPCServer(std::shared_ptr<BrowserAdapterV1> impl) {
  return std::make_shared<BrowserAdapterRPCServer>(std::move(impl));
}

// The launcher's ClientConfig needs the same three values: the client passes the cookie to the
// child through its environment and compares the announced version with its own protocolVersion.
plugin::HandshakeConfig Handshake() { return {ProtocolVersion, MagicCookieKey, MagicCookieValue}; }

Result<std::shared_ptr<plugin::Handler>> BrowserAdapterPlugin::Server() {
  // Only the serving side needs an implementation. Client below does not touch Impl, so a launcher
  // can register the plug-in without one.
  if (!Impl) return Fail(NewError("browser adapter plug-in has no implementation to serve"));
  return NewBrowserAdapterRPCServer(Impl);
}

Result<std::shared_ptr<plugin::PluginInterface>> BrowserAdapterPlugin::Client(std::shared_ptr<plugin::Caller> caller) {
  // The adapter is handed out as the base type that ClientImpl::Dispense returns, which is why the
  // pointer is converted explicitly.
  return std::shared_ptr<plugin::PluginInterface>(NewBrowserAdapterRPC(std::move(caller)));
}

// The set is keyed by PluginName, the name a launcher has to pass to Dispense. A null impl is
// accepted here and refused later by Server.
plugin::PluginSet AdapterPluginSet(std::shared_ptr<BrowserAdapterV1> impl) {
  plugin::PluginSet set;
  set.emplace(PluginName, std::make_shared<BrowserAdapterPlugin>(std::move(impl)));
  return set;
}

// Bundles the stop callback, handshake and plug-in set for Serve and returns Serve's result
// unchanged, so the adapter's main can use it as its exit code.
int ServeAdapter(std::shared_ptr<BrowserAdapterV1> impl, std::function<void()> onStop) {
  plugin::ServeConfig cfg;
  cfg.onStop = std::move(onStop);
  cfg.handshake = Handshake();
  cfg.plugins = AdapterPluginSet(std::move(impl));
  return plugin::Serve(cfg);
}

}  // namespace tessaro::adapter
