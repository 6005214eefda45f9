// Pre-made cookies: the cookie service's reply, its cookie list and items,
// and the quick start's option that asks for them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/record.h"
#include "common/time.h"
#include "openapi/gen/structs/envelope.h"

namespace tessaro::gen::structs {

// One stored set of cookies. Each entry of "data" is one cookie object,
// passed on unchanged; a null entry and an empty object are both an entry
// without value (written null).
struct CookiesItem {
  std::optional<Time> CreatedAt;
  std::optional<json::List<json::Map<json::Any>>> Data;
  std::optional<int64_t> Id;

  static const json::Table& JsonTable();
};

// The cookie list; no "cookies" is a valid, empty answer.
struct Cookies {
  std::optional<json::List<CookiesItem>> Cookies;

  static const json::Table& JsonTable();
};

// The cookie service's reply to both list requests.
using ListCookiesResponse = Envelope<structs::Cookies>;

// The quick start's pre-made-cookie option ("advanced_cookies").
struct AdvancedCookies {
  bool Import = false;
  std::string TargetWebsite;

  static const json::Table& JsonTable();
};

}  // namespace tessaro::gen::structs
