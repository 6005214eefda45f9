#include "browser_adapter/pkg/plugin/value.h"

#include "browser_adapter/pkg/plugin/wire.h"
#include "common/format.h"

namespace tessaro::adapter::plugin {

Value Value::Text(std::string s) {
  Value v;
  v.kind_ = Kind::Text;
  v.data_ = std::move(s);
  return v;
}

Value Value::Bytes(std::string b) {
  Value v;
  v.kind_ = Kind::Bytes;
  v.data_ = std::move(b);
  return v;
}

Value Value::Flag(bool b) {
  Value v;
  v.kind_ = Kind::Flag;
  v.flag_ = b;
  return v;
}

Value Value::Int(int64_t n) {
  Value v;
  v.kind_ = Kind::Int;
  v.int_ = n;
  return v;
}

Value Value::Map(std::vector<MapEntry> entries) {
  Value v;
  v.kind_ = Kind::Map;
  v.entries_ = std::move(entries);
  return v;
}

Value Value::ErrorPlaceholder() {
  Value v;
  v.kind_ = Kind::ErrorPlaceholder;
  return v;
}

const Value* Value::Find(int64_t key) const {
  if (kind_ != Kind::Map) return nullptr;
  for (const MapEntry& e : entries_) {
    if (e.key == key) return &e.value;
  }
  return nullptr;
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Value::Kind::Text:
    case Value::Kind::Bytes:
      return a.data_ == b.data_;
    case Value::Kind::Flag:
      return a.flag_ == b.flag_;
    case Value::Kind::Int:
      return a.int_ == b.int_;
    case Value::Kind::Map:
      return a.entries_ == b.entries_;
    default:
      return true;
  }
}

std::string_view KindName(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::Empty:
      return "empty";
    case Value::Kind::Text:
      return "text";
    case Value::Kind::Bytes:
      return "bytes";
    case Value::Kind::Flag:
      return "flag";
    case Value::Kind::Int:
      return "int";
    case Value::Kind::Map:
      return "map";
    case Value::Kind::ErrorPlaceholder:
      return "error";
  }
  return "unknown";
}

namespace {

void EncodeAt(const Value& v, std::string& out) {
  out.push_back(static_cast<char>(v.kind()));
  switch (v.kind()) {
    case Value::Kind::Text:
    case Value::Kind::Bytes:
      PutString(out, v.Data());
      break;
    case Value::Kind::Flag:
      out.push_back(v.FlagValue() ? 1 : 0);
      break;
    case Value::Kind::Int:
      PutU64(out, static_cast<uint64_t>(v.IntValue()));
      break;
    case Value::Kind::Map:
      PutU32(out, static_cast<uint32_t>(v.Entries().size()));
      for (const MapEntry& e : v.Entries()) {
        PutU64(out, static_cast<uint64_t>(e.key));
        EncodeAt(e.value, out);
      }
      break;
    case Value::Kind::Empty:
    case Value::Kind::ErrorPlaceholder:
      break;
  }
}

Result<Value> DecodeAt(Reader& r, int depth) {
  if (depth > kMaxDepth) return Fail(NewError("plugin value: maps nested too deep"));
  auto tag = r.U8();
  if (!tag) return Fail(tag.error());
  switch (static_cast<Value::Kind>(*tag)) {
    case Value::Kind::Empty:
      return Value();
    case Value::Kind::ErrorPlaceholder:
      return Value::ErrorPlaceholder();
    case Value::Kind::Text: {
      auto s = r.String();
      if (!s) return Fail(s.error());
      return Value::Text(std::move(*s));
    }
    case Value::Kind::Bytes: {
      auto s = r.String();
      if (!s) return Fail(s.error());
      return Value::Bytes(std::move(*s));
    }
    case Value::Kind::Flag: {
      auto b = r.U8();
      if (!b) return Fail(b.error());
      if (*b > 1) return Fail(Errorf("plugin value: bad flag byte %d", int(*b)));
      return Value::Flag(*b == 1);
    }
    case Value::Kind::Int: {
      auto n = r.U64();
      if (!n) return Fail(n.error());
      return Value::Int(static_cast<int64_t>(*n));
    }
    case Value::Kind::Map: {
      auto count = r.U32();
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
  return Fail(Errorf("plugin value: unknown kind %d", int(*tag)));
}

}  // namespace

void EncodeValue(const Value& v, std::string& out) { EncodeAt(v, out); }

Result<Value> DecodeValue(std::string_view in, size_t* pos) {
  Reader r(in, *pos);
  auto v = DecodeAt(r, 0);
  *pos = r.Pos();
  return v;
}

}  // namespace tessaro::adapter::plugin
