// BrowserAdapterRPC: the launcher's side of the adapter's remote calls.
#include "browser_adapter/pkg/adapter/adapter.h"
#include "common/format.h"

namespace tessaro::adapter {
namespace {

using plugin::Caller;
using plugin::Value;

class BrowserAdapterRPC final : public BrowserAdapterV1 {
 public:
  explicit BrowserAdapterRPC(std::shared_ptr<Caller> client) : client_(std::move(client)) {}

  Result<WindowActionResponse> BringToFrontWindow(const BringToFrontWindowRequest& req) override {
    return CallJSON<WindowActionResponse>("Plugin.BringToFrontWindow", static_cast<const WindowRequest&>(req),
                                          Value::Kind::Text);
  }
  Result<ExportBookmarksResponse> ExportBookmarks(const ExportBookmarksRequest& req) override {
    return CallJSON<ExportBookmarksResponse>("Plugin.ExportBookmarks", req, Value::Kind::Text);
  }
  Result<ExportCookiesResponse> ExportCookies(const ExportCookiesRequest& req) override {
    return CallJSON<ExportCookiesResponse>("Plugin.ExportCookies", req, Value::Kind::Text);
  }
  Result<GetProfileDataResponse> GetBrowserData(const GetProfileDataRequest& req) override {
    return CallJSON<GetProfileDataResponse>("Plugin.GetBrowserData", req, Value::Kind::Bytes);
  }
  Result<HashResponse> GetHash(const HashRequest& req) override {
    return CallJSON<HashResponse>("Plugin.GetHash", req, Value::Kind::Bytes);
  }
  std::string ID() override { return TextCall("Plugin.ID"); }
  Result<ImportBookmarksResponse> ImportBookmarks(const ImportBookmarksRequest& req) override {
    return CallJSON<ImportBookmarksResponse>("Plugin.ImportBookmarks", req, Value::Kind::Bytes);
  }
  Result<ImportCookiesResponse> ImportCookies(const ImportCookiesRequest& req) override {
    return CallJSON<ImportCookiesResponse>("Plugin.ImportCookies", req, Value::Kind::Bytes);
  }
  Result<void> Init(const std::string& coreFolder) override {
    auto reply = client_->Call("Plugin.Init", Value::Text(coreFolder));
    if (!reply) return Fail(reply.error());
    if (!reply->Data().empty()) return Fail(NewError(reply->Data()));
    return {};
  }
  Result<bool> IsActive(const std::string& profileID) override {
    auto reply = client_->Call("Plugin.IsActive", Value::Text(profileID));
    if (!reply) return Fail(reply.error());
    if (reply->kind() != Value::Kind::Flag) return Fail(WrongKind("Plugin.IsActive", *reply, Value::Kind::Flag));
    return reply->FlagValue();
  }
  Result<void> LoadBrowserData(const LoadProfileDataRequest& req) override {
    auto arg = RequestMap(req);
    if (!arg) return Fail(arg.error());
    auto reply = client_->Call("Plugin.LoadBrowserData", *arg);
    if (!reply) return Fail(reply.error());
    if (!reply->Data().empty()) return Fail(NewError(reply->Data()));
    return {};
  }
  Result<WindowActionResponse> MaximizeWindow(const MaximizeWindowRequest& req) override {
    return CallJSON<WindowActionResponse>("Plugin.MaximizeWindow", static_cast<const WindowRequest&>(req),
                                          Value::Kind::Text);
  }
  Result<WindowActionResponse> MinimizeWindow(const MinimizeWindowRequest& req) override {
    return CallJSON<WindowActionResponse>("Plugin.MinimizeWindow", static_cast<const WindowRequest&>(req),
                                          Value::Kind::Text);
  }
  Result<WindowActionResponse> MoveWindow(const MoveWindowRequest& req) override {
    return CallJSON<WindowActionResponse>("Plugin.MoveWindow", req, Value::Kind::Text);
  }
  Result<WindowActionResponse> RestoreWindow(const RestoreWindowRequest& req) override {
    return CallJSON<WindowActionResponse>("Plugin.RestoreWindow", static_cast<const WindowRequest&>(req),
                                          Value::Kind::Text);
  }
  Result<WindowActionResponse> SendToBackWindow(const SendToBackWindowRequest& req) override {
    return CallJSON<WindowActionResponse>("Plugin.SendToBackWindow", static_cast<const WindowRequest&>(req),
                                          Value::Kind::Text);
  }
  Result<StartResponse> Start(const StartRequest& req) override {
    return CallJSON<StartResponse>("Plugin.Start", req, Value::Kind::Bytes);
  }
  Result<void> Stop(const std::string& profileID) override {
    auto reply = client_->Call("Plugin.Stop", Value::Text(profileID));
    if (!reply) return Fail(reply.error());
    return {};
  }
  std::string Version() override { return TextCall("Plugin.Version"); }

 private:
  static Error WrongKind(std::string_view method, const Value& got, Value::Kind want) {
    return Errorf("%s: the adapter replied with %s, want %s", method, KindName(got.kind()), KindName(want));
  }

  template <class Req>
  static Result<Value> RequestMap(const Req& req) {
    auto text = json::Marshal(req);
    if (!text) return Fail(text.error());
    std::vector<plugin::MapEntry> entries;
    entries.push_back({0, Value::Bytes(std::move(*text))});
    return Value::Map(std::move(entries));
  }

  template <class Resp, class Req>
  Result<Resp> CallJSON(std::string_view method, const Req& req, Value::Kind replyKind) {
    auto arg = RequestMap(req);
    if (!arg) return Fail(arg.error());
    auto reply = client_->Call(method, *arg);
    if (!reply) return Fail(reply.error());
    if (reply->kind() != replyKind) return Fail(WrongKind(method, *reply, replyKind));
    Resp out;
    if (Error err = json::Unmarshal(reply->Data(), out)) return Fail(err);
    return out;
  }

  std::string TextCall(std::string_view method) {
    auto reply = client_->Call(method, Value());
    if (!reply || !reply->IsText()) return "";
    return reply->Data();
  }

  std::shared_ptr<Caller> client_;
};

}  // namespace

std::shared_ptr<BrowserAdapterV1> NewBrowserAdapterRPC(std::shared_ptr<plugin::Caller> client) {
  return std::make_shared<BrowserAdapterRPC>(std::move(client));
}

}  // namespace tessaro::adapter
