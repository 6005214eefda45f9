// The cloud-phone service of the scenario: one phone with a name and a
// serial number, started (answering its start address) and stopped on
// request, its state kept between the two.
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "common/format.h"
#include "common/strings.h"
#include "testing/fake_cloud/phone.h"
#include "testing/fake_cloud/server/scenario.h"

namespace tessaro::testing::scenario {
namespace {

using nlohmann::json;

constexpr std::string_view kPhone = "e3b1c7a4-6d2f-4a90-8c15-7f4e2b9d0a36";
constexpr std::string_view kPhoneName = "Pixel Fake";
constexpr std::string_view kPhoneSerial = "FAKE0001";

// The ids of a request body's "ids", or null when it has none.
std::optional<std::vector<std::string>> Ids(const RecordedRequest& r) {
  const json body = json::parse(r.body, nullptr, false);
  if (!body.is_object() || !body.contains("ids") || !body["ids"].is_array()) return std::nullopt;
  std::vector<std::string> ids;
  for (const json& id : body["ids"]) {
    if (id.is_string()) ids.push_back(id);
  }
  return ids;
}

json Failure(const std::string& id) {
  return {{"code", 404}, {"error_code", "PHONE_NOT_FOUND"}, {"id", id}, {"msg", "no such phone"}};
}

}  // namespace

class Phones {
 public:
  explicit Phones(const FakeCloud& cloud) : cloud_(cloud) { running_[std::string(kPhone)] = false; }

  Answer Start(const RecordedRequest& r) { return Switch(r, true); }
  Answer Stop(const RecordedRequest& r) { return Switch(r, false); }

  // One page of the phones the query's "ids" name.
  Answer List(const RecordedRequest& r) {
    json items = json::array();
    for (const std::string& part : common::SplitTrimLower(r.Query(), '&')) {
      if (part != "ids=" + std::string(kPhone)) continue;
      items.push_back({{"id", kPhone}, {"serial_name", kPhoneName}, {"serial_no", kPhoneSerial}});
    }
    return Data(json{{"items", items}, {"page", 1}, {"page_size", items.size()}, {"total", items.size()}}.dump());
  }

  // "<id> running|stopped" per phone.
  Answer States(const RecordedRequest&) {
    std::lock_guard lock(mu_);
    std::string out;
    for (const auto& [id, on] : running_) out += Sprintf("%s %s\n", id, on ? "running" : "stopped");
    return Text(200, out);
  }

 private:
  // Starts or stops the phones the body names: the start data with a
  // start address per phone started, or the stop data.
  Answer Switch(const RecordedRequest& r, bool on) {
    auto ids = Ids(r);
    if (!ids) return Refusal(400, "BAD_REQUEST_BODY", "ids expected");
    std::lock_guard lock(mu_);
    json done = json::array(), failed = json::array();
    for (const std::string& id : *ids) {
      auto it = running_.find(id);
      if (it == running_.end()) {
        failed.push_back(Failure(id));
        continue;
      }
      it->second = on;
      done.push_back({{"id", id}, {"proxy_ip_refreshed", false}, {"url", cloud_.URL() + "/fake-phone/" + id}});
    }
    json data = {{"fail_amount", failed.size()},
                 {"fail_details", failed},
                 {"success_amount", done.size()},
                 {"total_amount", ids->size()}};
    if (on) data["success_details"] = done;
    return Data(data.dump());
  }

  const FakeCloud& cloud_;
  std::mutex mu_;
  std::map<std::string, bool> running_;
};

std::shared_ptr<Phones> InstallPhones(FakeCloud& cloud, Facts& facts) {
  auto phones = std::make_shared<Phones>(cloud);
  PhoneRoutes routes = InstallPhoneRoutes(cloud, "");
  Serve(routes.StartMobileProfiles, phones, &Phones::Start);
  Serve(routes.StopMobileProfiles, phones, &Phones::Stop);
  Serve(routes.GetMobileProfiles, phones, &Phones::List);
  // What a phone launcher would open; the fake one opens nothing.
  cloud.On("GET", "/fake-phone/{id}").Reply(Text(200, "a cloud phone's screen\n"));
  Serve(cloud.On("GET", "/fake-cloud/phones"), phones, &Phones::States);
  facts.emplace_back("phone", std::string(kPhone));
  return phones;
}

}  // namespace tessaro::testing::scenario
