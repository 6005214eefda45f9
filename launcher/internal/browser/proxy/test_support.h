// What the tests of the proxy factory and of its users share: a gateway
// whose two IP lookups really go to the fake cloud, the one through a
// user's proxy through that proxy.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/format.h"
#include "common/http/client.h"
#include "launcher/internal/browser/storage/test_support.h"
#include "launcher/internal/errors.h"
#include "openapi/gen/proxyapi/client.h"
#include "openapi/gen/responses_PROXY/ip.h"

namespace tessaro::launcher::proxy::testing {

// The gateway's two IP lookups, played against the fake cloud: the direct
// one on "/gw" without a proxy, the one through the user's proxy on
// "/check" through that proxy. Records the order of the calls.
class LookupGateway : public storage::testing::StubGateway {
 public:
  explicit LookupGateway(std::string cloudURL) : cloudURL_(std::move(cloudURL)) {}

  Result<std::shared_ptr<gen::responses_PROXY::IpResponseData>> DirectConnectionIP(const Ctx &ctx,
                                                                                   std::string_view) override {
    Note("direct");
    auto doer = common::http::NewHttpClient({.timeout = std::chrono::seconds(10)});
    if (!doer) return Fail(doer.error());
    return Lookup(ctx, cloudURL_ + "/gw", *doer);
  }

  Result<std::shared_ptr<gen::responses_PROXY::IpResponseData>> ProxyIP(const Ctx &ctx, std::string_view,
                                                                        const adapter::Proxy &p) override {
    Note("proxy");
    auto doer = common::http::NewHttpClient(
        {.timeout = std::chrono::seconds(10),
         .proxyMode = common::http::ProxyMode::kUrl,
         .proxyUrl = common::http::ProxyURL(p.Type, p.Host, static_cast<uint16_t>(p.Port), p.Username, p.Password)});
    if (!doer) return Fail(doer.error());
    auto got = Lookup(ctx, cloudURL_ + "/check", *doer);
    if (!got && common::http::AsTransportError(got.error()))
      return Fail(Errorf("%w: %w", ErrProxyConnectionIPData, got.error()));
    return got;
  }

  std::vector<std::string> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  void Note(std::string what) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(what));
  }

  static Result<std::shared_ptr<gen::responses_PROXY::IpResponseData>> Lookup(
      const Ctx &ctx, const std::string &base, std::shared_ptr<common::http::HttpRequestDoer> doer) {
    auto client = gen::proxyapi::NewClientWithResponses(base, {[doer](openapi::ClientFields &c) -> Error {
                                                          c.Doer = doer;
                                                          return {};
                                                        }});
    if (!client) return Fail(client.error());
    auto reply = (*client)->ConnectionIpWithResponse(ctx);
    if (!reply) return Fail(reply.error());
    if (reply->StatusCode() != 200 || !reply->JSONDefault || !reply->JSONDefault->Data) {
      return Fail(Errorf("ip check returned %d", reply->StatusCode()));
    }
    return std::make_shared<gen::responses_PROXY::IpResponseData>(*reply->JSONDefault->Data);
  }

  std::string cloudURL_;
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

}  // namespace tessaro::launcher::proxy::testing
