// The values that remote calls carry: text, byte string, flag, integer, an
// integer-keyed map of values, the empty value and an error placeholder.
// Text and byte strings are distinct kinds: a call's reply must be the kind
// the contract names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace tessaro::adapter::plugin {

struct MapEntry;

class Value {
 public:
  enum class Kind : uint8_t { kEmpty = 0, kText = 1, kBytes = 2, kFlag = 3, kInt = 4, kMap = 5, kErrorPlaceholder = 6 };

  Value() = default;

  static Value Text(std::string s);
  static Value Bytes(std::string b);
  static Value Flag(bool b);
  static Value Int(int64_t n);
  static Value Map(std::vector<MapEntry> entries);
  static Value ErrorPlaceholder();

  Kind kind() const { return kind_; }
  bool IsText() const { return kind_ == Kind::kText; }
  bool IsBytes() const { return kind_ == Kind::kBytes; }
  // The text or the bytes; empty for other kinds.
  const std::string& Data() const { return data_; }
  bool FlagValue() const { return flag_; }
  int64_t IntValue() const { return int_; }
  const std::vector<MapEntry>& Entries() const { return entries_; }
  // The value under key in a map; null when absent or not a map.
  const Value* Find(int64_t key) const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  Kind kind_ = Kind::kEmpty;
  std::string data_;
  bool flag_ = false;
  int64_t int_ = 0;
  std::vector<MapEntry> entries_;
};

struct MapEntry {
  int64_t key = 0;
  Value value;
  friend bool operator==(const MapEntry& a, const MapEntry& b) = default;
};

// The kind's name as error texts show it ("text", "bytes", ...).
std::string_view KindName(Value::Kind kind);

// Binary form, appended to out. Maps nest at most kMaxDepth deep.
inline constexpr int kMaxDepth = 32;
void EncodeValue(const Value& v, std::string& out);
// Reads one value from in at *pos, advancing it.
Result<Value> DecodeValue(std::string_view in, size_t* pos);

}  // namespace tessaro::adapter::plugin
