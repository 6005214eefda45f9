// Reply records of the callback, group, limit, ready-made account and
// location operations, and Country, an entry of the phone configuration's
// country list. The group, limit and account replies require "data".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/record.h"
#include "openapi/gen/responses_PHONE/envelope.h"
#include "openapi/gen/structs/envelope.h"

namespace tessaro::gen::responses_PHONE {

struct GroupData {
  std::string Id{};
  std::string Name{};

  static const json::Table& JsonTable();
};
// The reply of ReceiveCallback (GetOrCreateGroup answers a QVXResponse).
using GetOrCreateGroupResponse = DataReply<GroupData>;

// One usage limit.
struct LimitStat {
  int64_t CurrentUsedValue = 0;
  std::string MetricCode{};
  int64_t MetricLimit = 0;
  int64_t RemainingLimit = 0;

  static const json::Table& JsonTable();
};
using MetricLimitsResponse = DataReply<LimitStat>;

struct CheckReadyMadeAccountData {
  bool Available = false;
  int64_t Count = 0;

  static const json::Table& JsonTable();
};
// The reply of both the check and the transfer of a ready-made account.
using CheckReadyMadeAccountResponse = DataReply<CheckReadyMadeAccountData>;

// Ready-made accounts per platform.
struct ReadyMadeAccountsCount {
  int64_t Instagram = 0;
  int64_t Reddit = 0;
  int64_t Tiktok = 0;
  int64_t Youtube = 0;

  static const json::Table& JsonTable();
};
using CountReadyMadeAccountResponse = DataReply<ReadyMadeAccountsCount>;

struct StatesByCountryData {
  std::optional<std::string> Country{};
  std::optional<json::List<std::string>> States{};

  static const json::Table& JsonTable();
};
using GetStatesByCountryResponse = structs::Envelope<StatesByCountryData>;

// The list comes first here.
struct CitiesByStateData {
  std::optional<json::List<std::string>> Cities{};
  std::optional<std::string> State{};

  static const json::Table& JsonTable();
};
using GetCitiesByStateResponse = structs::Envelope<CitiesByStateData>;

struct SyncCountriesResponse {
  structs::ResponseStatus Status{};

  static const json::Table& JsonTable();
};

struct Country {
  std::optional<std::string> Id{};
  std::optional<std::string> Value{};

  static const json::Table& JsonTable();
};

}  // namespace tessaro::gen::responses_PHONE

// The envelopes' tables are made once, in groups.cpp.
extern template struct tessaro::gen::responses_PHONE::DataReply<tessaro::gen::responses_PHONE::GroupData>;
extern template struct tessaro::gen::responses_PHONE::DataReply<tessaro::gen::responses_PHONE::LimitStat>;
extern template struct tessaro::gen::responses_PHONE::DataReply<
    tessaro::gen::responses_PHONE::CheckReadyMadeAccountData>;
extern template struct tessaro::gen::responses_PHONE::DataReply<tessaro::gen::responses_PHONE::ReadyMadeAccountsCount>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PHONE::StatesByCountryData>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PHONE::CitiesByStateData>;
