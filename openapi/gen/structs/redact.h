// Go-style printing of records that hold secrets: "{a b c}" for %v and
// "{Name:a ...}" for %+v, with the secret members shown as "[redacted]".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "common/format.h"

namespace tessaro::gen::structs::detail {

struct Member {
  std::string_view name;
  std::string value;
};

void FormatMembers(FmtState& st, const FmtSpec& sp, std::initializer_list<Member> members);

inline constexpr std::string_view kRedacted = "[redacted]";
inline constexpr std::string_view kNil = "<nil>";

inline std::string Shown(const std::string& v) { return v; }
inline std::string Shown(int64_t v) { return std::to_string(v); }
inline std::string Shown(bool v) { return v ? "true" : "false"; }
template <class T>
std::string Shown(const std::optional<T>& v) {
  return v ? Shown(*v) : std::string(kNil);
}
// A secret shows only whether it is there.
inline std::string Secret(const std::string&) { return std::string(kRedacted); }
inline std::string Secret(const std::optional<std::string>& v) { return std::string(v ? kRedacted : kNil); }

}  // namespace tessaro::gen::structs::detail
