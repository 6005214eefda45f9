// BrowserAdapterRPC: the launcher's side of the adapter's remote calls.
#include "browser_adapter/pkg/adapter/adapter.h"
#include "common/format.h"

namespace tessaro::adapter {
namespace {

using plugin::Caller;
using plugin::Value;

// Each call becomes one named request on the shared Caller, and the reply Value is turned back
// into a typed result. Struct requests go as JSON through RequestMap, plain strings go as text,
// and ID and Version send an empty Value. Method names, argument shapes and reply kinds have to
// agree with the table that BrowserAdapterRPCServer builds, so a change on one side needs the same
// change on the other.
class BrowserAdapterRPC final : public BrowserAdapterV1 {
 public:
  explicit BrowserAdapterRPC(std::shared_ptr<Caller> client) : client_(std::move(client)) {}

  Result<WindowActionResponse> BringToFrontWindow(const Ctx& ctx, const BringToFrontWindowRequest& req) override {
    // The cast makes the template see a WindowRequest, so the JSON is produced from that base type
    // alone. A field added to the derived request would not be sent until this cast is dropped.
    return CallJSON<WindowActionResponse>(ctx, "Plugin.BringToFrontWindow", static_cast<const WindowRequest&>(req),
                                          Value::Kind::kText);
  }
  Result<ExportBookmarksResponse> ExportBookmarks(const Ctx& ctx, const ExportBookmarksRequest& req) override {
    return CallJSON<ExportBookmarksResponse>(ctx, "Plugin.ExportBookmarks", req, Value::Kind::kText);
  }
  Result<ExportCookiesResponse> ExportCookies(const Ctx& ctx, const ExportCookiesRequest& req) override {
    return CallJSON<ExportCookiesResponse>(ctx, "Plugin.ExportCookies", req, Value::Kind::kText);
  }
  Result<GetProfileDataResponse> GetBrowserData(const Ctx& ctx, const GetProfileDataRequest& req) override {
    // The server wraps this reply as bytes, whereas the export and window calls come back as text.
    // Passing the other kind here would reject a good reply before its JSON is read.
    return CallJSON<GetProfileDataResponse>(ctx, "Plugin.GetBrowserData", req, Value::Kind::kBytes);
  }
  Result<HashResponse> GetHash(const Ctx& ctx, const HashRequest& req) override {
    return CallJSON<HashResponse>(ctx, "Plugin.GetHash", req, Value::Kind::kBytes);
  }
  // The signature leaves no room for an error, so a failed call and a non-text reply both come
  // back as an empty string.
  std::string ID(const Ctx& ctx) override { return TextCall(ctx, "Plugin.ID"); }
  Result<ImportBookmarksResponse> ImportBookmarks(const Ctx& ctx, const ImportBookmarksRequest& req) override {
    return CallJSON<ImportBookmarksResponse>(ctx, "Plugin.ImportBookmarks", req, Value::Kind::kBytes);
  }
  Result<ImportCookiesResponse> ImportCookies(const Ctx& ctx, const ImportCookiesRequest& req) override {
    return CallJSON<ImportCookiesResponse>(ctx, "Plugin.ImportCookies", req, Value::Kind::kBytes);
  }
  Result<void> Init(const Ctx& ctx, const std::string& coreFolder) override {
    auto reply = client_->Call(ctx, "Plugin.Init", Value::Text(coreFolder));
    if (!reply) return Fail(reply.error());
    // Two kinds of failure meet here: a failed call arrives as an error, checked above, while a
    // refusal by the adapter's own Init arrives as text in a successful reply. Empty data
    // therefore means success.
    if (!reply->Data().empty()) return Fail(NewError(reply->Data()));
    return {};
  }
  Result<bool> IsActive(const Ctx& ctx, const std::string& profileID) override {
    auto reply = client_->Call(ctx, "Plugin.IsActive", Value::Text(profileID));
    if (!reply) return Fail(reply.error());
    // Checked before FlagValue is read, so a reply of another kind becomes an error instead of a
    // guess at true or false.
    if (reply->kind() != Value::Kind::kFlag) return Fail(WrongKind("Plugin.IsActive", *reply, Value::Kind::kFlag));
    return reply->FlagValue();
  }
  Result<void> LoadBrowserData(const Ctx& ctx, const LoadProfileDataRequest& req) override {
    auto arg = RequestMap(req);
    if (!arg) return Fail(arg.error());
    auto reply = client_->Call(ctx, "Plugin.LoadBrowserData", *arg);
    if (!reply) return Fail(reply.error());
    // The server answers success with empty text, so data of any length counts as an error
    // message.
    if (!reply->Data().empty()) return Fail(NewError(reply->Data()));
    return {};
  }
  Result<WindowActionResponse> MaximizeWindow(const Ctx& ctx, const MaximizeWindowRequest& req) override {
    return CallJSON<WindowActionResponse>(ctx, "Plugin.MaximizeWindow", static_cast<const WindowRequest&>(req),
                                          Value::Kind::kText);
  }
  Result<WindowActionResponse> MinimizeWindow(const Ctx& ctx, const MinimizeWindowRequest& req) override {
    return CallJSON<WindowActionResponse>(ctx, "Plugin.MinimizeWindow", static_cast<const WindowRequest&>(req),
                                          Value::Kind::kText);
  }
  Result<WindowActionResponse> MoveWindow(const Ctx& ctx, const MoveWindowRequest& req) override {
    // Sent as its own type, unlike the other window calls, so that the fields specific to a move
    // reach the adapter.
    return CallJSON<WindowActionResponse>(ctx, "Plugin.MoveWindow", req, Value::Kind::kText);
  }
  Result<WindowActionResponse> RestoreWindow(const Ctx& ctx, const RestoreWindowRequest& req) override {
    return CallJSON<WindowActionResponse>(ctx, "Plugin.RestoreWindow", static_cast<const WindowRequest&>(req),
                                          Value::Kind::kText);
  }
  Result<WindowActionResponse> SendToBackWindow(const Ctx& ctx, const SendToBackWindowRequest& req) override {
    return CallJSON<WindowActionResponse>(ctx, "Plugin.SendToBackWindow", static_cast<const WindowRequest&>(req),
                                          Value::Kind::kText);
  }
  Result<StartResponse> Start(const Ctx& ctx, const StartRequest& req) override {
    return CallJSON<StartResponse>(ctx, "Plugin.Start", req, Value::Kind::kBytes);
  }
  Result<void> Stop(const Ctx& ctx, const std::string& profileID) override {
    auto reply = client_->Call(ctx, "Plugin.Stop", Value::Text(profileID));
    // Only the error counts. The server answers a successful Stop with a placeholder value instead
    // of empty text, so the data check used by Init has no place here.
    if (!reply) return Fail(reply.error());
    return {};
  }
  std::string Version(const Ctx& ctx) override { return TextCall(ctx, "Plugin.Version"); }

 private:
  static Error WrongKind(std::string_view method, const Value& got, Value::Kind want) {
    return Errorf("%s: the adapter replied with %s, want %s", method, KindName(got.kind()), KindName(want));
  }

  template <class Req>
  static Result<Value> RequestMap(const Req& req) {
    auto text = json::Marshal(req);
    if (!text) return Fail(text.error());
    std::vector<plugin::MapEntry> entries;
    // The server looks for exactly this shape: key 0 holding a byte string. Sending the JSON as
    // text or under another key would make its RequestArg refuse the request.
    entries.push_back({0, Value::Bytes(std::move(*text))});
    return Value::Map(std::move(entries));
  }

  // Marshals, calls, checks the reply kind and parses, returning at the first step that fails, so
  // the caller gets a response only after the whole JSON was accepted. Resp needs a default
  // constructor, and Req picks the Marshal overload.
  template <class Resp, class Req>
  Result<Resp> CallJSON(const Ctx& ctx, std::string_view method, const Req& req, Value::Kind replyKind) {
    auto arg = RequestMap(req);
    if (!arg) return Fail(arg.error());
    auto reply = client_->Call(ctx, method, *arg);
    if (!reply) return Fail(reply.error());
    if (reply->kind() != replyKind) return Fail(WrongKind(method, *reply, replyKind));
    Resp out;
    if (Error err = json::Unmarshal(reply->Data(), out)) return Fail(err);
    return out;
  }

  std::string TextCall(const Ctx& ctx, std::string_view method) {
    auto reply = client_->Call(ctx, method, Value());
    if (!reply || !reply->IsText()) return "";
    return reply->Data();
  }

  // Shared ownership keeps the Caller alive for as long as this object is in use.
  std::shared_ptr<Caller> client_;
};

}  // namespace

std::shared_ptr<BrowserAdapterV1> NewBrowserAdapterRPC(std::shared_ptr<plugin::Caller> client) {
  return std::make_shared<BrowserAdapterRPC>(std::move(client));
}

}  // namespace tessaro::adapter
