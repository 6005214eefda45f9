// The one scenario of the fake cloud program, in parts. Each Install...
// function adds the routes of one road to the cloud (after the generic
// routes of testing/fake_cloud/, so its answers win) and keeps that road's
// state in an object that lives as long as the program: what a road writes
// (an export's password, an imported profile, an object's bytes, a log
// file, a started phone) is what a later call reads back.
//
// Every handler runs on one of the cloud's threads; each state object
// guards itself with its own mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/fake_cloud/fake_cloud.h"

namespace tessaro::testing::scenario {

// The facts the program prints, one "name: value" line each, in order.
using Facts = std::vector<std::pair<std::string, std::string>>;

// The folder of the two saved profiles and their ids.
inline constexpr std::string_view kFolder = "9b2c1d4e-5f6a-4b7c-8d9e-0f1a2b3c4d5e";
inline constexpr std::string_view kLocalProfile = "7d444840-9dc0-11d1-b245-5ffdce74fad2";
inline constexpr std::string_view kCloudProfile = "c0a80101-7e57-4c1d-9a2b-3c4d5e6f7a8b";

// One browser core the cloud offers: its type, major and full version, and
// whether it has a Linux archive (served below /cores).
struct Core {
  std::string_view browserType;
  int64_t major;
  std::string_view version;
  bool linuxArchive;
};
// The newest first within a type. Every profile names the first; the
// second is there to be loaded and deleted; Tarsier has no Linux build.
inline constexpr Core kCores[] = {
    {"verdin", 134, "134.0.6998.35", true},
    {"verdin", 133, "133.0.6943.53", true},
    {"tarsier", 136, "136.0", false},
};
inline constexpr const Core& kProfileCore = kCores[0];
// The core of kCores that has this type and major version, or null.
const Core* FindCore(std::string_view browserType, int64_t major);
// The newest core of a type, or null.
const Core* NewestCore(std::string_view browserType);

// A fresh random (version 4) UUID, canonical and lower case.
std::string NewUUID();
// A fresh random text of 32 hex digits.
std::string RandomHex();
// An envelope with data (raw JSON) and an empty status of httpCode.
Answer Data(std::string_view data, int httpCode = 200);
// An envelope without data whose status carries the error.
Answer Refusal(int httpCode, std::string_view errorCode, std::string_view message);
// The value of key in the request's query, unescaped; "" when absent.
std::string QueryValue(const RecordedRequest& r, std::string_view key);

// Hands the route's requests to a method of a road's state.
template <class State>
void Serve(Route& route, const std::shared_ptr<State>& state, Answer (State::*method)(const RecordedRequest&)) {
  route.Handle([state, method](const RecordedRequest& r) { return ((*state).*method)(r); });
}

// The saved profiles, the profile data of the cloud profile, imports
// (profiles created from an export) and quick profiles, with the export
// and import records.
class Profiles;
std::shared_ptr<Profiles> InstallProfiles(FakeCloud& cloud);

// The browser core service and the core archives.
void InstallCores(FakeCloud& cloud);

// The object storage service with its presigned storage.
class Objects;
std::shared_ptr<Objects> InstallObjects(FakeCloud& cloud, Facts& facts);

// The logs service's upload addresses and the storage behind them.
class Logs;
std::shared_ptr<Logs> InstallLogs(FakeCloud& cloud);

// The cloud-phone service with one phone.
class Phones;
std::shared_ptr<Phones> InstallPhones(FakeCloud& cloud, Facts& facts);

// The distribution server below /qvx-dist: version texts and the helper
// programs (the phone launcher as a wrapper that keeps running until it is
// signalled and records each start below recordDir), and the scripts.
void InstallDistribution(FakeCloud& cloud, const std::string& recordDir);

// The IP lookups: the direct one on the gateway, and the one through a
// user's proxy, which answers only over TLS with another exit address.
void InstallIpLookups(FakeCloud& cloud);

}  // namespace tessaro::testing::scenario
