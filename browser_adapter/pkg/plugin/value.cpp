/*
 * Builds, compares and serializes the values carried by plug-in calls. Static factories make a
 * value of one kind, and EncodeValue and DecodeValue turn it into bytes and back through the Put
 * helpers and the Reader of wire.h. Both directions recurse into maps, and the tag byte written
 * first tells the decoder which layout follows. Nothing is shared between calls; a decoder works
 * only on its input and the position it is given.
 */
#include "browser_adapter/pkg/plugin/value.h"

#include "browser_adapter/pkg/plugin/wire.h"
#include "common/format.h"

namespace tessaro::adapter::plugin {

// Each factory sets the kind and at most one payload field. The others keep their defaults, so
// IntValue() of a text is 0 rather than an error, and callers must check the kind first.
Value Value::Text(std::string s) {
  Value v;
  v.kind_ = Kind::kText;
  v.data_ = std::move(s);
  return v;
}

Value Value::Bytes(std::string b) {
  Value v;
  v.kind_ = Kind::kBytes;
  v.data_ = std::move(b);
  return v;
}

Value Value::Flag(bool b) {
  Value v;
  v.kind_ = Kind::kFlag;
  v.flag_ = b;
  return v;
}

Value Value::Int(int64_t n) {
  Value v;
  v.kind_ = Kind::kInt;
  v.int_ = n;
  return v;
}

// Order and duplicate keys are kept as given; nothing sorts or merges the entries.
Value Value::Map(std::vector<MapEntry> entries) {
  Value v;
  v.kind_ = Kind::kMap;
  v.entries_ = std::move(entries);
  return v;
}

Value Value::ErrorPlaceholder() {
  Value v;
  v.kind_ = Kind::kErrorPlaceholder;
  return v;
}

// Linear search, so with duplicate keys the first entry wins. The pointer refers into entries_ and
// is good only while this value lives unchanged.
const Value* Value::Find(int64_t key) const {
  if (kind_ != Kind::kMap) return nullptr;
  for (const MapEntry& e : entries_) {
    if (e.key == key) return &e.value;
  }
  return nullptr;
}

bool operator==(const Value& a, const Value& b) {
  // Comparing kinds first keeps Text("a") and Bytes("a") unequal although both hold the same
  // data_.
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Value::Kind::kText:
    case Value::Kind::kBytes:
      return a.data_ == b.data_;
    case Value::Kind::kFlag:
      return a.flag_ == b.flag_;
    case Value::Kind::kInt:
      return a.int_ == b.int_;
    case Value::Kind::kMap:
      // Compares entry by entry, in order: {1, 2} and {2, 1} differ even when each key has the
      // same value. Nested values come back through this operator.
      return a.entries_ == b.entries_;
    default:
      // Empty values and error placeholders carry no payload, so equal kinds are enough.
      return true;
  }
}

std::string_view KindName(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::kEmpty:
      return "empty";
    case Value::Kind::kText:
      return "text";
    case Value::Kind::kBytes:
      return "bytes";
    case Value::Kind::kFlag:
      return "flag";
    case Value::Kind::kInt:
      return "int";
    case Value::Kind::kMap:
      return "map";
    case Value::Kind::kErrorPlaceholder:
      return "error";
  }
  return "unknown";
}

namespace {

void EncodeAt(const Value& v, std::string& out) {
  // The enumerator's number is the tag on the wire, so renumbering Kind breaks peers built with
  // the old numbers. Flag(true) becomes the two bytes 03 01, and an empty value just 00.
  out.push_back(static_cast<char>(v.kind()));
  switch (v.kind()) {
    case Value::Kind::kText:
    case Value::Kind::kBytes:
      PutString(out, v.Data());
      break;
    case Value::Kind::kFlag:
      out.push_back(v.FlagValue() ? 1 : 0);
      break;
    case Value::Kind::kInt:
      // The cast keeps the bit pattern, so -1 travels as eight ff bytes and DecodeAt casts it back
      // to -1.
      PutU64(out, static_cast<uint64_t>(v.IntValue()));
      break;
    case Value::Kind::kMap:
      PutU32(out, static_cast<uint32_t>(v.Entries().size()));
      for (const MapEntry& e : v.Entries()) {
        PutU64(out, static_cast<uint64_t>(e.key));
        EncodeAt(e.value, out);
      }
      break;
    case Value::Kind::kEmpty:
    case Value::Kind::kErrorPlaceholder:
      break;
  }
}

Result<Value> DecodeAt(Reader& r, int depth) {
  // The outermost value has depth 0 and a map's entries one more than the map. The check bounds
  // the recursion, so hostile or broken input cannot exhaust the stack.
  if (depth > kMaxDepth) return Fail(NewError("plugin value: maps nested too deep"));
  auto tag = r.U8();
  if (!tag) return Fail(tag.error());
  switch (static_cast<Value::Kind>(*tag)) {
    case Value::Kind::kEmpty:
      return Value();
    case Value::Kind::kErrorPlaceholder:
      return Value::ErrorPlaceholder();
    case Value::Kind::kText: {
      auto s = r.String();
      if (!s) return Fail(s.error());
      return Value::Text(std::move(*s));
    }
    case Value::Kind::kBytes: {
      auto s = r.String();
      if (!s) return Fail(s.error());
      return Value::Bytes(std::move(*s));
    }
    case Value::Kind::kFlag: {
      auto b = r.U8();
      if (!b) return Fail(b.error());
      if (*b > 1) return Fail(Errorf("plugin value: bad flag byte %d", int(*b)));
      return Value::Flag(*b == 1);
    }
    case Value::Kind::kInt: {
      auto n = r.U64();
      if (!n) return Fail(n.error());
      return Value::Int(static_cast<int64_t>(*n));
    }
    case Value::Kind::kMap: {
      auto count = r.U32();
      // The 9 bytes are an 8-byte key and at least a tag. With 20 bytes left, 20 / 9 = 2, so a
      // count of 3 is refused before reserve allocates for it.
      if (!count) return Fail(count.error());
      // Every entry takes at least 9 bytes; refuse counts the input cannot hold.
      if (*count > r.Remaining() / 9) return Fail(NewError("plugin value: map count exceeds the input"));
      std::vector<MapEntry> entries;
      entries.reserve(*count);
      for (uint32_t i = 0; i < *count; ++i) {
        auto key = r.U64();
        if (!key) return Fail(key.error());
        auto v = DecodeAt(r, depth + 1);
        if (!v) return Fail(v.error());
        entries.push_back(MapEntry{static_cast<int64_t>(*key), std::move(*v)});
      }
      return Value::Map(std::move(entries));
    }
  }
  // Reached when the tag byte matches no enumerator, since the cast above accepts any byte.
  return Fail(Errorf("plugin value: unknown kind %d", int(*tag)));
}

}  // namespace

void EncodeValue(const Value& v, std::string& out) { EncodeAt(v, out); }

Result<Value> DecodeValue(std::string_view in, size_t* pos) {
  Reader r(in, *pos);
  // The position is written back even on failure, where it shows how far the reader got, not the
  // end of a value.
  auto v = DecodeAt(r, 0);
  *pos = r.Pos();
  return v;
}

}  // namespace tessaro::adapter::plugin
