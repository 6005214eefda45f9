// The parameter binder and deep objects. The first byte picks the style,
// explode and destination; the rest is the parameter's text or query. A deep
// object that reads writes back to a query that reads to the same object,
// when its names and values need no escaping (the writer escapes nothing).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/driver/driver.h"
#include "openapi/runtime/bind.h"
#include "openapi/runtime/deep_object.h"
#include "openapi/runtime/escape.h"
#include "openapi/runtime/test_records_test.h"

namespace tessaro::fuzz {
namespace {

using namespace tessaro::openapi;
using namespace tessaro::openapi::testrec;

constexpr std::string_view kStyles[] = {"simple",         "label",         "matrix",     "form",
                                        "spaceDelimited", "pipeDelimited", "deepObject", "other"};

template <class T>
void Bind(std::string_view style, bool explode, bool required, std::string_view value) {
  T styled{};
  (void)BindStyledParameter(style, explode, "p", value, &styled);
  T located{};
  (void)BindStyledParameterWithLocation(style, explode, "p", ParameterLocation(value.size() % 4), value, &located);
  T plain{};
  (void)BindStringToObject(value, &plain);
  if (auto q = ParseQuery(value)) {
    T fromQuery{};
    (void)BindQueryParameter(style, explode, required, "p", *q, &fromQuery);
  }
}

// Every argument of a written query is name=value with a name f[..][..] and
// a value of unreserved characters only, so it reads back as it was written.
bool Unambiguous(std::string_view query) {
  auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == ':';
  };
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view arg = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    size_t eq = arg.find('=');
    if (eq == std::string_view::npos || !arg.starts_with("f[")) return false;
    std::string_view name = arg.substr(1, eq - 1), value = arg.substr(eq + 1);
    while (!name.empty()) {
      size_t close = name.find(']');
      if (name[0] != '[' || close == std::string_view::npos) return false;
      for (char c : name.substr(1, close - 1)) {
        if (!plain(c)) return false;
      }
      name.remove_prefix(close + 1);
    }
    for (char c : value) {
      if (!plain(c)) return false;
    }
  }
  return true;
}

// Query -> object -> query; the first pass may normalise, then it holds.
template <class T>
std::optional<std::string> DeepPass(std::string_view rawQuery, bool mustRead) {
  mustRead = mustRead && Unambiguous(rawQuery);
  auto q = ParseQuery(rawQuery);
  if (!q) {
    if (mustRead) FuzzFail("a written deep object is no query: " + std::string(rawQuery));
    return std::nullopt;
  }
  T v{};
  if (Error err = UnmarshalDeepObject(&v, "f", *q)) {
    if (mustRead) FuzzFail("a written deep object does not read back: " + err.Text() + "\n" + std::string(rawQuery));
    return std::nullopt;
  }
  auto out = MarshalDeepObject(v, "f");
  if (!out) return std::nullopt;
  return *out;
}

template <class T>
void DeepRoundTrip(std::string_view rawQuery) {
  auto first = DeepPass<T>(rawQuery, false);
  if (!first) return;
  auto second = DeepPass<T>(*first, true);
  if (!second) return;
  auto third = DeepPass<T>(*second, true);
  if (third && Unambiguous(*second) && *third != *second)
    FuzzFail("a deep object changed on a round trip:\n" + *second + "\n" + *third);
}

}  // namespace

void FuzzOne(std::string_view data) {
  if (data.empty()) return;
  auto pick = static_cast<uint8_t>(data[0]);
  std::string_view rest = data.substr(1);
  std::string_view style = kStyles[pick & 7];
  bool explode = pick & 8, required = pick & 16;
  switch (pick >> 5) {
    case 0:
      Bind<Query>(style, explode, required, rest);
      break;
    case 1:
      Bind<Filter>(style, explode, required, rest);
      break;
    case 2:
      Bind<std::vector<int64_t>>(style, explode, required, rest);
      break;
    case 3:
      Bind<int32_t>(style, explode, required, rest);
      break;
    case 4:
      Bind<std::optional<Time>>(style, explode, required, rest);
      break;
    case 5:
      Bind<std::map<std::string, std::string>>(style, explode, required, rest);
      break;
    case 6:
      DeepRoundTrip<Filter>(rest);
      break;
    default:
      DeepRoundTrip<std::vector<Pair>>(rest);
      break;
  }
}

}  // namespace tessaro::fuzz
