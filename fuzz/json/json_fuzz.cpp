// The JSON lexer, the checker and the record readers: strict and plain.
// Whatever a reader accepts writes back to text that reads again to the same
// record; what the checker accepts compacts to text it accepts again.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/record.h"
#include "common/json/scan.h"
#include "common/time.h"
#include "fuzz/driver/driver.h"

namespace tessaro::fuzz {
namespace {

struct Inner {
  std::string Name;
  std::optional<int64_t> Count;
  static const json::Table& JsonTable();
};

template <json::Policy P>
struct Outer {
  std::string Host;
  int64_t Port = 0;
  int32_t Small = 0;
  double Ratio = 0;
  bool On = false;
  std::optional<Time> At;
  json::Bytes Blob;
  json::List<std::string> Tags;
  json::Map<int64_t> Counts;
  std::optional<Inner> Child;
  json::List<Inner> Children;
  json::RawMessage Raw;
  static const json::Table& JsonTable();
};

const json::Table& Inner::JsonTable() {
  using R = Inner;
  static const json::Table t = json::Table::Of<R>("Inner", {
                                                               {"name", &R::Name, json::Required},
                                                               {"count", &R::Count, json::Optional},
                                                           });
  return t;
}

template <json::Policy P>
const json::Table& Outer<P>::JsonTable() {
  using R = Outer<P>;
  static const json::Table t = json::Table::Of<R>("Outer",
                                                  {
                                                      {"host", &R::Host, json::Required},
                                                      {"port", &R::Port, json::Required},
                                                      {"small", &R::Small, json::Optional},
                                                      {"ratio", &R::Ratio, json::Optional},
                                                      {"on", &R::On, json::Optional},
                                                      {"at", &R::At, json::Optional},
                                                      {"blob", &R::Blob, json::Optional},
                                                      {"tags", &R::Tags, json::Required},
                                                      {"counts", &R::Counts, json::Optional},
                                                      {"child", &R::Child, json::Optional},
                                                      {"children", &R::Children, json::Optional},
                                                      {"raw", &R::Raw, json::Optional},
                                                  },
                                                  {.policy = P});
  return t;
}

// Text -> record -> text. Bytes that are not UTF-8 are written as
// "\ufffd" and read back as U+FFFD, so the first pass may normalise; from
// then on the text must stay the same.
template <json::Policy P>
Result<std::string> Pass(std::string_view text, bool mustRead) {
  Outer<P> rec;
  if (Error err = json::UnmarshalJSON(text, rec)) {
    if (mustRead) FuzzFail("written text does not read back: " + err.Text() + "\n" + std::string(text));
    return Fail(err);
  }
  auto out = json::MarshalJSON(rec);
  if (!out) FuzzFail("an accepted record does not write: " + out.error().Text());
  return out;
}

template <json::Policy P>
void RoundTrip(std::string_view data) {
  // A top-level null reads as "no record": nothing is read, so nothing is
  // checked, and the empty record need not be valid.
  if (json::Lexer(data).IsNull()) return;
  auto first = Pass<P>(data, false);
  if (!first) return;
  auto second = Pass<P>(*first, true);
  auto third = Pass<P>(*second, true);
  if (*third != *second) FuzzFail("the record changed on a round trip:\n" + *second + "\n" + *third);
}

void FuzzJson(std::string_view data) {
  bool valid = json::IsValid(data);
  if (auto compact = json::Compact(data, false)) {
    if (!valid) FuzzFail("Compact took text Valid refused");
    if (!json::IsValid(*compact)) FuzzFail("Compact wrote invalid text");
    auto twice = json::Compact(*compact, false);
    if (!twice || *twice != *compact) FuzzFail("Compact is not stable");
  } else if (valid) {
    FuzzFail("Valid took text Compact refused");
  }
  RoundTrip<json::Policy::Strict>(data);
  RoundTrip<json::Policy::Plain>(data);
  // The general reader checks the whole text first.
  Outer<json::Policy::Plain> plain;
  if (!json::Unmarshal(data, plain) && !valid) FuzzFail("Unmarshal took invalid text");
}

}  // namespace

void FuzzOne(std::string_view data) { FuzzJson(data); }

}  // namespace tessaro::fuzz
