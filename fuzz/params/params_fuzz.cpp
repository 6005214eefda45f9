// The parameter binder and deep objects. The first byte picks the style,
// explode and destination; the rest is the parameter's text or query. A deep
// object that reads writes back to a query that reads to the same object.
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

// Query -> object -> query; the first pass may normalise, then it holds.
template <class T>
std::optional<std::string> DeepPass(std::string_view rawQuery, bool mustRead) {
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
  if (third && *third != *second) FuzzFail("a deep object changed on a round trip:\n" + *second + "\n" + *third);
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
