// Table-driven round trips of captured record texts.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "common/format.h"
#include "common/json/record.h"

// The fourteen required masking switches, with their contract defaults.
#define FLAGS14                                                                                                     \
  R"({"audio_masking":"natural","fonts_masking":"mask","geolocation_masking":"mask","geolocation_popup":"prompt",)" \
  R"("graphics_masking":"mask","graphics_noise":"natural","localization_masking":"mask",)"                          \
  R"("media_devices_masking":"mask","navigator_masking":"mask","ports_masking":"natural",)"                         \
  R"("proxy_masking":"disabled","screen_masking":"mask","timezone_masking":"mask","webrtc_masking":"mask"})"

namespace tessaro::gen::structs::testing {

using RewriteFn = Result<std::string> (*)(std::string_view);

// Reads the text as an R and writes the record again.
template <class R>
Result<std::string> Rewrite(std::string_view in) {
  R r{};
  if (Error err = json::UnmarshalJSON(in, r)) return Fail(err);
  return json::MarshalJSON(r);
}

// The same through the general reader and writer, as the local API's
// handlers read bodies and write replies.
template <class R>
Result<std::string> GeneralRewrite(std::string_view in) {
  R r{};
  if (Error err = json::Unmarshal(in, r)) return Fail(err);
  return json::Marshal(r);
}

// A captured text: read and written again it gives `out` (the text itself
// when `out` is empty), or reading fails with exactly `err`, or with an
// error containing `errHas`.
struct Case {
  const char* name;
  RewriteFn rewrite;
  std::string_view in;
  std::string_view out = {};
  std::string_view err = {};
  std::string_view errHas = {};
};

inline void RunCases(std::span<const Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = c.rewrite(c.in);
    if (!c.err.empty() || !c.errHas.empty()) {
      if (got) {
        ADD_FAILURE() << "read succeeded: " << *got;
        continue;
      }
      if (!c.err.empty()) {
        EXPECT_EQ(got.error().Text(), c.err);
      }
      if (!c.errHas.empty()) {
        EXPECT_NE(got.error().Text().find(c.errHas), std::string::npos) << got.error().Text();
      }
      continue;
    }
    if (!got) {
      ADD_FAILURE() << got.error().Text();
      continue;
    }
    EXPECT_EQ(*got, c.out.empty() ? c.in : c.out);
  }
}

// Whether a record can be printed with the Go-style formatter: records
// holding secrets must not be, or must print them redacted.
template <class R>
constexpr bool kPrintable = tessaro::detail::HasGoFormat<R> || tessaro::detail::HasString<R>;

// The record's text, or its writer's error text.
template <class R>
std::string Text(const R& r) {
  auto t = json::MarshalJSON(r);
  return t ? *t : "error: " + t.error().Text();
}

}  // namespace tessaro::gen::structs::testing
