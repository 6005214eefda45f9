/*
 * Runs a change set producer inside the hub's callback and encodes its answer there; no set, or
 * one that can't be encoded, becomes a skipped frame.
 */
#include "launcher/internal/browser/status/hub_pusher.h"

#include "launcher/internal/log/log.h"
#include "launcher/internal/rest/wsConnection/hub.h"

namespace tessaro::launcher::status {
namespace {

class hubPusherImpl final : public Pusher {
 public:
  explicit hubPusherImpl(std::shared_ptr<wsConnection::Hub> hub) : hub_(std::move(hub)) {}

  void Send(const ChangeSetProducer& producer) override {
    // The producer is captured by reference, so this callback must have run before Send returns.
    hub_->Send([&producer]() -> wsConnection::Produced {
      std::optional<Changes> set = producer();
      if (!set) return {.payload = "", .skip = true};
      auto text = MarshalChanges(*set);
      if (!text) {
        log::Log().Errorf("can't encode the change set: %v", text.error());
        return {.payload = "", .skip = true};
      }
      return {.payload = std::move(*text)};
    });
  }

 private:
  std::shared_ptr<wsConnection::Hub> hub_;
};

}  // namespace

// Shares ownership of the hub, which therefore lives at least as long as the pusher.
std::shared_ptr<Pusher> NewHubPusher(std::shared_ptr<wsConnection::Hub> hub) {
  return std::make_shared<hubPusherImpl>(std::move(hub));
}

}  // namespace tessaro::launcher::status
