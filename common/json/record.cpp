/*
 * Moves records between JSON and memory through tables that describe members by key, offset and
 * value operations. Build must run first: it flattens the fields, inlined records included, into
 * slots. Read matches a key to a slot and calls that member's reader; Write walks the same slots
 * in order. Under the Strict policy required keys are checked and null counts as absent; otherwise
 * key case is folded, wrong tokens become type errors and null clears members. The functions in
 * detail handle single values, and MarshalValue and UnmarshalValue use both layers for whole
 * texts.
 */
#include "common/json/record.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/format.h"
#include "common/json/scan.h"

namespace tessaro::json {
namespace {

// Deepest nesting of record readers and writers.
constexpr int kMaxRecordDepth = 512;

// Go's key folding for the general reader: ASCII letters without regard to
// case, and the two non-ASCII letters that fold to ASCII ones.
bool EqualFoldKey(std::string_view input, std::string_view key) {
  // The two indexes move apart because a folded letter takes two or three bytes of input but one
  // of the key. Other non-ASCII input is refused, so a key with such letters matches only through
  // Find.
  size_t i = 0, k = 0;
  while (i < input.size() && k < key.size()) {
    unsigned char c = static_cast<unsigned char>(input[i]);
    char want = key[k];
    if (want >= 'A' && want <= 'Z') want = static_cast<char>(want - 'A' + 'a');
    if (c < 0x80) {
      char got = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      if (got != want) return false;
      ++i;
    } else if (input.substr(i, 2) == "\xC5\xBF") {  // long s
      if (want != 's') return false;
      i += 2;
    } else if (input.substr(i, 3) == "\xE2\x84\xAA") {  // Kelvin sign
      if (want != 'k') return false;
      i += 3;
    } else {
      return false;
    }
    ++k;
  }
  // Both sides must be used up, or a key would match its own prefix.
  return i == input.size() && k == key.size();
}

// Null and End have no word of their own and come out as "value".
std::string TokenWord(Token t) {
  switch (t) {
    case Token::String:
      return "string";
    case Token::Number:
      return "number";
    case Token::Bool:
      return "bool";
    case Token::Object:
      return "object";
    case Token::Array:
      return "array";
    default:
      return "value";
  }
}

// The general reader's type error.
void TypeError(Lexer& in, const ReadCtx& c, const std::string& what, const std::string& goType) {
  // With an error already recorded the message would be dropped anyway, so it is not built. A
  // context without a table, as for a top-level value, is worded "Go value".
  if (!in.Ok()) return;
  std::string where = c.table ? Sprintf("Go struct field %s.%s", c.table->Name(), c.key) : std::string("Go value");
  in.AddError(Errorf("json: cannot unmarshal %s into %s of type %s", what, where, goType));
}

// For the general reader: the next token must be `want`; else the type
// error is recorded and the value skipped.
bool PlainExpect(Lexer& in, const ReadCtx& c, Token want, std::string (*goType)()) {
  // The result is true only when the wanted token is next and no error is recorded. The token is
  // not consumed, so the caller still has to read it.
  Token t = in.Peek();
  if (t == want || !in.Ok()) return in.Ok();
  TypeError(in, c, TokenWord(t), goType());
  return false;
}

}  // namespace

std::string_view KindName(Kind k) {
  switch (k) {
    case Kind::Text:
      return "text";
    case Kind::Int64:
      return "64-bit integer";
    case Kind::Int32:
      return "32-bit integer";
    case Kind::Float32:
      return "32-bit float";
    case Kind::Float64:
      return "64-bit float";
    case Kind::Bool:
      return "boolean";
    case Kind::Time:
      return "point in time";
    case Kind::Bytes:
      return "bytes";
    case Kind::Raw:
      return "raw JSON text";
    case Kind::Any:
      return "any JSON value";
    case Kind::Uuid:
      return "UUID";
    case Kind::Email:
      return "email address";
    case Kind::List:
      return "list";
    case Kind::Map:
      return "map";
    case Kind::Record:
      return "record";
    case Kind::Custom:
      return "custom";
  }
  return "unknown";
}

// ---- Field ---------------------------------------------------------------

std::optional<Kind> Field::ElemKind() const {
  // An element exists for types such as lists and maps; other types have no kind to give.
  if (ops_->elem) return ops_->elem->kind;
  return std::nullopt;
}

// Walks pairs of the form name:"value". For a:"x" b:"y" and the name b, the first pair is read as
// a, its five characters are dropped, the space is skipped and y is returned. Escapes inside a
// value are stepped over but not decoded. A missing name, an empty value and a malformed list all
// give an empty view.
std::string_view Field::Tag(std::string_view name) const {
  std::string_view t = opts_.tags;
  while (!t.empty()) {
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    size_t colon = t.find(':');
    if (colon == std::string_view::npos || colon + 1 >= t.size() || t[colon + 1] != '"') return {};
    std::string_view n = t.substr(0, colon);
    size_t end = colon + 2;
    while (end < t.size() && t[end] != '"') end += t[end] == '\\' ? 2 : 1;
    if (end >= t.size()) return {};
    if (n == name) return t.substr(colon + 2, end - colon - 2);
    t.remove_prefix(end + 1);
  }
  return {};
}

// Follows element types down to the first one with a table, so a list of maps of records yields
// the record's table. Null means that the chain ends without a record.
const Table* Field::Nested() const {
  const ValueOps* o = ops_;
  while (o) {
    if (o->table) return o->table();
    o = o->elem;
  }
  return nullptr;
}

// For a wrapped member this is null when it holds nothing, which IsAbsent and IsEmpty rely on.
const void* Field::Value(const void* rec) const {
  const void* m = Member(rec);
  return wrapped_ ? get_(m) : m;
}

// Gives storage to write into, so an absent wrapped member holds a value afterwards.
void* Field::Emplace(void* rec) const {
  void* m = Member(rec);
  return wrapped_ ? emplace_(m) : m;
}

// An unwrapped member whose type has no nil state is left as it is.
void Field::Reset(void* rec) const {
  void* m = Member(rec);
  if (wrapped_) {
    reset_(m);
  } else if (ops_->setNil) {
    ops_->setNil(m);
  }
}

// A wrapped member that holds a value is present even if that value is zero or empty; IsEmpty
// would count it as empty.
bool Field::IsAbsent(const void* rec) const {
  const void* v = Value(rec);
  if (!v) return true;
  if (wrapped_) return false;
  return ops_->nil && ops_->nil(v);
}

bool Field::IsEmpty(const void* rec) const {
  const void* v = Value(rec);
  return !v || ops_->empty(v);
}

Error Field::SetText(void* rec, std::string_view text) const {
  if (!ops_->setText) {
    return Errorf("cannot set %s field '%s' from text", std::string(KindName(ops_->kind)), key_);
  }
  if (wrapped_) {
    // Parse first so that a failure leaves an absent member absent.
    void* m = Member(rec);
    // Must be asked before emplace_, which gives the member a value. On failure only a member that
    // was absent beforehand is reset.
    bool had = has_(m);
    Error err = ops_->setText(emplace_(m), text);
    if (err && !had) reset_(m);
    return err;
  }
  return ops_->setText(Member(rec), text);
}

// ---- Table ---------------------------------------------------------------

void Table::Build() {
  // Tables of inlined fields must be built before this one, because their finished slots are
  // copied. Slots keep pointers to the Field objects, so those must not move afterwards.
  slots_.clear();
  auto add = [&](const Field& f, int32_t via, size_t offset, uint32_t index) {
    Slot s;
    s.field = index;
    s.via = via;
    s.offset = offset;
    s.f = &f;
    // Both forms of the key text are made once, so Write only picks one. The key goes between the
    // quotes as it stands, without escaping.
    s.prefix.append(1, '"').append(f.key_).append("\":");
    s.commaPrefix.append(1, ',').append(s.prefix);
    // Write casts the member's pointer by this mark, so it may be set only on an exact type match.
    // The optional forms share it because Write unwraps them first.
    if (f.type_ == Field::TypeTag<std::string>() || f.type_ == Field::TypeTag<std::optional<std::string>>()) {
      s.direct = Slot::Direct::Text;
    } else if (f.type_ == Field::TypeTag<int64_t>() || f.type_ == Field::TypeTag<std::optional<int64_t>>()) {
      s.direct = Slot::Direct::Int64;
    } else if (f.type_ == Field::TypeTag<bool>() || f.type_ == Field::TypeTag<std::optional<bool>>()) {
      s.direct = Slot::Direct::Bool;
    }
    slots_.push_back(std::move(s));
  };
  auto addInlined = [&](uint32_t i) {
    const Field& f = fields_[i];
    const Table& it = *f.ops_->table();
    // The inner offset counts from the embedded record, so the two are added: a member at 8 in a
    // record placed at 16 gets 24. Since the inner slots are flat already, deeper inlining needs
    // no recursion here.
    for (const Slot& s : it.slots_) add(*s.f, static_cast<int32_t>(i), f.offset_ + s.offset, s.field);
  };
  std::vector<uint32_t> inlined;
  for (uint32_t i = 0; i < fields_.size(); ++i) {
    const Field& f = fields_[i];
    if (f.presence_ == Presence::Inlined) {
      // The general writer puts an embedded record's keys in its place.
      if (opts_.policy == Policy::Plain) {
        addInlined(i);
      } else {
        // Held back until this record's own fields are in. As Find takes the first match, an own
        // field wins over an inlined one with the same key.
        inlined.push_back(i);
      }
      continue;
    }
    add(f, -1, f.offset_, i);
  }
  if (opts_.inlineOrder == InlineOrder::LastFirst) std::reverse(inlined.begin(), inlined.end());
  for (uint32_t i : inlined) addInlined(i);
  required_.clear();
  // Slot indexes are stored, not field indexes, because the seen bits in ReadImpl count by slot.
  // Their order decides which missing key is reported.
  for (uint32_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].f->presence_ == Presence::Required) required_.push_back(i);
  }
}

const Table::Slot* Table::Find(std::string_view key) const {
  for (const Slot& s : slots_) {
    if (s.f->key_.size() == key.size() && std::memcmp(s.f->key_.data(), key.data(), key.size()) == 0) return &s;
  }
  return nullptr;
}

// Runs only after Find has failed, so the exact spelling wins; among keys that differ just in case
// the first slot is taken.
const Table::Slot* Table::FindFold(std::string_view key) const {
  for (const Slot& s : slots_) {
    if (EqualFoldKey(key, s.f->key_)) return &s;
  }
  return nullptr;
}

void Table::ReadValue(Lexer& in, const Slot& s, void* rec) const {
  const Field& f = *s.f;
  void* m = static_cast<char*>(rec) + s.offset;
  // An absent member is given its value before the read, so it may hold one even when the read
  // then fails.
  void* v = f.wrapped_ ? f.emplace_(m) : m;
  ReadCtx c;
  c.policy = opts_.policy;
  c.required = f.presence_ == Presence::Required;
  // Table and key travel along so that a type error can name the member.
  c.table = this;
  c.key = f.key_;
  f.ops_->read(in, v, c);
}

void Table::Read(Lexer& in, void* rec) const { ReadImpl(in, rec, nullptr); }

// Slot i has bit i % 64 of word i / 64, so slot 70 is bit 6 of word 1. The first missing key ends
// the check, and an earlier read error suppresses it.
void Table::CheckRequired(Lexer& in, const uint64_t* seen) const {
  if (!in.Ok()) return;
  for (uint32_t i : required_) {
    if (!(seen[i / 64] & (uint64_t{1} << (i % 64)))) {
      in.AddError(Errorf("key '%s' is required", slots_[i].f->key_));
      return;
    }
  }
}

// acc is null for an ordinary read. Otherwise the caller owns the seen bits, carries them over
// repeated occurrences of one key and checks the required keys itself afterwards.
void Table::ReadImpl(Lexer& in, void* rec, std::vector<uint64_t>* acc) const {
  // Must be asked before Peek, which marks the input as started. Only the outermost reader may
  // insist that nothing follows its value.
  const bool top = in.IsStart();
  const bool strict = opts_.policy == Policy::Strict;
  Token t = in.Peek();
  // A null leaves the record untouched and skips the check for required keys.
  if (t == Token::Null) {
    in.Null();
    if (top) in.Consumed();
    return;
  }
  // Under the strict policy a wrong token is left to Delim below, which records the expected brace
  // instead of a type error.
  if (!strict && t != Token::Object && in.Ok()) {
    ReadCtx c;
    TypeError(in, c, TokenWord(t), std::string(name_));
    return;
  }
  // Reading a nested record recurses into this method, so the limit bounds the call stack. The
  // counter sits in the lexer because the levels share it.
  if (in.recordDepth >= kMaxRecordDepth) {
    in.AddParseError("exceeded max depth");
    return;
  }
  ++in.recordDepth;
  const size_t n = slots_.size();
  const size_t words = (n + 63) / 64;
  // Four words cover 256 slots without an allocation; larger tables use the vector.
  uint64_t seenSmall[4] = {0, 0, 0, 0};
  std::vector<uint64_t> seenBig;
  uint64_t* seen = seenSmall;
  if (acc) {
    if (acc->size() < words) acc->resize(words, 0);
    seen = acc->data();
  } else if (n > 256) {
    seenBig.assign(words, 0);
    seen = seenBig.data();
  }
  // Nested records whose required keys are checked over repeated keys.
  std::vector<std::pair<uint32_t, std::vector<uint64_t>>> merged;
  in.Delim('{');
  std::string scratch;
  size_t hint = 0;
  while (!in.IsDelim('}')) {
    std::string_view key = in.Key(scratch);
    in.WantColon();
    // Keys are matched by length, then bytes; the member after the last
    // one matched is tried first.
    const Slot* s = nullptr;
    // When keys arrive in slot order this finds each one with a single comparison. After the last
    // slot hint equals n, hence the bound.
    if (hint < n && slots_[hint].f->key_.size() == key.size() &&
        std::memcmp(slots_[hint].f->key_.data(), key.data(), key.size()) == 0) {
      s = &slots_[hint];
    } else {
      s = Find(key);
    }
    if (!s && !strict) s = FindFold(key);
    // Nulls are handled before the member's reader is called and do not set a seen bit, so under
    // the strict policy a required key with a null value still counts as missing.
    if (in.IsNull()) {
      in.Null();
      // The codec treats null as absent; the general reader clears what
      // can hold null (optional members, lists, maps, any values).
      if (s && !strict) {
        void* m = static_cast<char*>(rec) + s->offset;
        if (s->f->wrapped_) {
          s->f->reset_(m);
        } else if (s->f->ops_->kind == Kind::Raw) {
          // Raw text can hold a null as such, so it is stored and not cleared.
          static_cast<RawMessage*>(m)->text = "null";
        } else if (s->f->ops_->setNil) {
          s->f->ops_->setNil(m);
        }
      }
      in.WantComma();
      continue;
    }
    if (!s) {
      // Unknown keys are no error, but their values must still be well-formed.
      in.Skip();
    } else {
      const uint32_t idx = static_cast<uint32_t>(s - slots_.data());
      const Field& f = *s->f;
      const Table* nested = f.ops_->kind == Kind::Record ? f.ops_->table() : nullptr;
      // If a record requires x and y, the input {"a":{"x":1},"a":{"y":2}} satisfies it here,
      // because both occurrences of a add to the same bits. Checking after each occurrence would
      // refuse the first one.
      if (strict && nested && nested->opts_.mergeRepeated && nested->opts_.policy == Policy::Strict) {
        auto it = std::find_if(merged.begin(), merged.end(), [&](const auto& m) { return m.first == idx; });
        if (it == merged.end()) {
          merged.emplace_back(idx, std::vector<uint64_t>());
          it = merged.end() - 1;
        }
        void* m = static_cast<char*>(rec) + s->offset;
        nested->ReadImpl(in, f.wrapped_ ? f.emplace_(m) : m, &it->second);
      } else {
        ReadValue(in, *s, rec);
      }
      // Set even when the read has failed; that does no harm, as CheckRequired does nothing once
      // an error is recorded.
      seen[idx / 64] |= uint64_t{1} << (idx % 64);
      hint = idx + 1;
    }
    in.WantComma();
  }
  in.Delim('}');
  --in.recordDepth;
  // Comes before the checks for missing keys, so trailing text is the error kept if both are
  // wrong.
  if (top) in.Consumed();
  if (!strict) return;
  // Nested records' missing keys come before this record's own.
  std::sort(merged.begin(), merged.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [idx, nestedSeen] : merged) {
    const Table& nested = *slots_[idx].f->ops_->table();
    std::vector<uint64_t> full = nestedSeen;
    // A nested read that stopped early may not have sized its bits, and CheckRequired indexes them
    // without a bound check.
    full.resize((nested.slots_.size() + 63) / 64, 0);
    nested.CheckRequired(in, full.data());
  }
  // With acc given, more occurrences of this record may still come, so the check is left to the
  // caller.
  if (!acc) CheckRequired(in, seen);
}

void Table::Write(Writer& w, const void* rec) const {
  if (w.recordDepth >= kMaxRecordDepth) {
    w.AddError(NewError("json: unsupported value: exceeded max depth"));
    // The caller may already have written a key, so a value is put out even though the error makes
    // the text useless.
    w.Null();
    return;
  }
  ++w.recordDepth;
  w.RawByte('{');
  bool first = true;
  for (const Slot& s : slots_) {
    const Field& f = *s.f;
    const void* v = static_cast<const char*>(rec) + s.offset;
    if (f.wrapped_) {
      v = f.get_(v);
      if (!v) {
        // An absent optional member loses its key altogether; with another presence it is written
        // as null.
        if (f.presence_ == Presence::Optional) continue;
        w.RawString(first ? s.prefix : s.commaPrefix);
        first = false;
        w.Null();
        continue;
      }
    } else if (f.presence_ == Presence::Optional && f.ops_->empty(v)) {
      // Without a wrapper, emptiness stands for absence. A wrapped member that holds an empty
      // value does not come here and is written.
      continue;
    }
    const std::string& prefix = first ? s.prefix : s.commaPrefix;
    first = false;
    switch (s.direct) {
      case Slot::Direct::Text:
        // The casts in this switch rely on Build having marked the slot by exact type; v already
        // points at the bare value, past the optional.
        w.RawThenString(prefix, *static_cast<const std::string*>(v), opts_.policy != Policy::Strict);
        break;
      case Slot::Direct::Int64:
        w.RawThenInt64(prefix, *static_cast<const int64_t*>(v));
        break;
      case Slot::Direct::Bool:
        w.RawString(prefix);
        w.Bool(*static_cast<const bool*>(v));
        break;
      case Slot::Direct::None:
        w.RawString(prefix);
        f.ops_->write(w, v, opts_.policy);
        break;
    }
  }
  w.RawByte('}');
  --w.recordDepth;
}

void Table::NoteSize(size_t n) const {
  // A rare huge text does not make every later buffer huge.
  constexpr size_t kMaxHint = 1 << 20;
  // Relaxed order is enough, since the number is only a hint for reserving memory and a stale one
  // costs at most a reallocation.
  sizeHint_.store(std::min(n, kMaxHint), std::memory_order_relaxed);
}

namespace {

bool OpsNeedCheck(const ValueOps* o, int depth);

bool TableNeedsCheck(const Table& t, int depth) {
  // A record type can contain itself through a list or map, and the walk would not end. Past the
  // limit the answer is yes, which costs an extra check of the text but cannot let unchecked text
  // through.
  if (depth > 64) return true;
  for (const Table::Slot& s : t.Wire()) {
    if (OpsNeedCheck(&s.f->Ops(), depth + 1)) return true;
  }
  return false;
}

bool OpsNeedCheck(const ValueOps* o, int depth) {
  if (depth > 64) return true;
  switch (o->kind) {
    case Kind::Raw:
      // Raw members carry text that came from elsewhere, so their output may not be well-formed
      // JSON.
      return true;
    case Kind::Custom:
      // A custom type counts as needing the check unless it declares its output well-formed.
      return !o->wellFormed;
    case Kind::List:
    case Kind::Map:
      return OpsNeedCheck(o->elem, depth + 1);
    case Kind::Record:
      return TableNeedsCheck(*o->table(), depth + 1);
    default:
      return false;
  }
}

}  // namespace

bool Table::NeedsCheck() const {
  // A negative value means not computed yet. Threads that race here walk the same tables and store
  // the same answer, so no lock is needed.
  int v = needsCheck_.load(std::memory_order_relaxed);
  if (v < 0) {
    v = TableNeedsCheck(*this, 0) ? 1 : 0;
    needsCheck_.store(v, std::memory_order_relaxed);
  }
  return v == 1;
}

// ---- Value readers -------------------------------------------------------

namespace detail {

void ReadText(Lexer& in, std::string& v, const ReadCtx& c) {
  // The general reader refuses a wrong token with a type error and replaces invalid UTF-8; the
  // strict one keeps the bytes and leaves a wrong token to the lexer's own error.
  if (c.policy == Policy::Plain) {
    if (!PlainExpect(in, c, Token::String, &ValueCodec<std::string>::GoType)) return;
    in.StringInto(v, Utf8::Replace);
    return;
  }
  in.StringInto(v);
}

namespace {

// The general reader's numbers: a number token, parsed at the member's
// type; a failure is a type error naming the number.
template <class T, class Parse>
void PlainNumber(Lexer& in, T& v, const ReadCtx& c, std::string (*goType)(), Parse parse) {
  if (!PlainExpect(in, c, Token::Number, goType)) return;
  std::string_view s = in.NumberText();
  if (!in.Ok()) return;
  // Parsed into x first, so v keeps its old value when the number does not fit.
  T x = 0;
  if (!parse(s, x)) {
    TypeError(in, c, Sprintf("number %s", s), goType());
    return;
  }
  v = x;
}

template <class T>
void PlainInt(Lexer& in, T& v, const ReadCtx& c, std::string (*goType)()) {
  PlainNumber(in, v, c, goType, [](std::string_view s, T& x) {
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), x);
    // The whole token must be used up, so 1.0 and 1e3 are refused for an integer member.
    return ec == std::errc() && ptr == s.data() + s.size();
  });
}

template <class T>
void PlainFloat(Lexer& in, T& v, const ReadCtx& c, std::string (*goType)()) {
  PlainNumber(in, v, c, goType, [](std::string_view s, T& x) {
    // A second lexer over the token's text reuses the float rules, such as underflow to zero. Its
    // own error is dropped, as PlainNumber then reports a type error. The four-byte case parses as
    // float directly to avoid rounding twice.
    Lexer sub(s);
    x = sizeof(T) == 4 ? sub.Float32() : static_cast<T>(sub.Float64());
    return sub.Ok();
  });
}

}  // namespace

void ReadInt64(Lexer& in, int64_t& v, const ReadCtx& c) {
  if (c.policy == Policy::Plain) return PlainInt(in, v, c, &ValueCodec<int64_t>::GoType);
  int64_t x = in.Int64();
  // The lexer returns 0 after an error, so storing x without this test would wipe the old value;
  // the other scalar readers below do the same.
  if (in.Ok()) v = x;
}

void ReadInt32(Lexer& in, int32_t& v, const ReadCtx& c) {
  if (c.policy == Policy::Plain) return PlainInt(in, v, c, &ValueCodec<int32_t>::GoType);
  int32_t x = in.Int32();
  if (in.Ok()) v = x;
}

void ReadFloat64(Lexer& in, double& v, const ReadCtx& c) {
  if (c.policy == Policy::Plain) return PlainFloat(in, v, c, &ValueCodec<double>::GoType);
  double x = in.Float64();
  if (in.Ok()) v = x;
}

void ReadFloat32(Lexer& in, float& v, const ReadCtx& c) {
  if (c.policy == Policy::Plain) return PlainFloat(in, v, c, &ValueCodec<float>::GoType);
  float x = in.Float32();
  if (in.Ok()) v = x;
}

void ReadBool(Lexer& in, bool& v, const ReadCtx& c) {
  if (c.policy == Policy::Plain && !PlainExpect(in, c, Token::Bool, &ValueCodec<bool>::GoType)) return;
  bool x = in.Bool();
  if (in.Ok()) v = x;
}

void ReadTime(Lexer& in, Time& v, const ReadCtx&) {
  // The value's exact text goes to the time reader; escapes stay as they are.
  std::string_view raw = in.Raw();
  // A null leaves the old time in place.
  if (!in.Ok() || raw == "null") return;
  // The length test comes first: it guards the subtraction of 2 below and keeps a lone character
  // from passing as both quotes.
  if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') {
    in.AddError(NewError("Time.UnmarshalJSON: input is not a JSON string"));
    return;
  }
  auto t = ParseRFC3339(raw.substr(1, raw.size() - 2));
  if (!t) {
    in.AddError(t.error());
    return;
  }
  v = *t;
}

void ReadBytes(Lexer& in, Bytes& v, const ReadCtx& c) {
  if (c.policy == Policy::Plain) {
    if (!PlainExpect(in, c, Token::String, &ValueCodec<Bytes>::GoType)) return;
    std::string scratch;
    std::string_view s = in.StringView(scratch);
    if (!in.Ok()) return;
    // Decodes here and not through BytesInto, so the base64 error is recorded as it is, without
    // the lexer's offset and excerpt.
    auto d = Base64Decode(s);
    if (!d) {
      in.AddError(d.error());
      return;
    }
    v.MakeEmpty();
    v.assign(d->begin(), d->end());
    return;
  }
  in.BytesInto(v);
}

void ReadRaw(Lexer& in, RawMessage& v, const ReadCtx&) {
  std::string_view raw = in.Raw();
  // The view points into the input, so its text is copied into the member.
  if (in.Ok()) v.text.assign(raw);
}

void WriteRaw(Writer& w, const RawMessage& v, Policy p) {
  // The key has been written by now, so an empty text must still yield a value.
  if (v.text.empty()) {
    w.Null();
    return;
  }
  if (p == Policy::Plain) {
    // The general writer checks and compacts raw text.
    auto c = Compact(v.text, !w.Options().noEscapeHTML);
    if (!c) {
      w.AddError(Wrap(c.error(), "json: error calling MarshalJSON for type json.RawMessage"));
      return;
    }
    w.RawString(*c);
    return;
  }
  // Under the strict policy the text goes out unchanged; a check, where one is wanted, is made
  // later on the finished output.
  w.RawString(v.text);
}

void ReadAny(Lexer& in, Any& v, const ReadCtx& c) {
  in.AnyInto(v, c.policy == Policy::Plain ? Utf8::Replace : Utf8::PassThrough);
}

void ReadUuid(Lexer& in, Uuid& v, const ReadCtx& c) {
  if (c.policy == Policy::Plain && !PlainExpect(in, c, Token::String, &ValueCodec<Uuid>::GoType)) return;
  std::string scratch;
  std::string_view s = in.StringView(scratch);
  if (!in.Ok()) return;
  auto u = Uuid::Parse(s);
  // v is assigned only after a successful parse, so a bad id leaves the old one in place.
  if (!u) {
    in.AddError(u.error());
    return;
  }
  v = *u;
}

void ReadEmail(Lexer& in, Email& v, const ReadCtx& c) {
  if (c.policy == Policy::Plain && !PlainExpect(in, c, Token::String, &ValueCodec<Email>::GoType)) return;
  // Taken as an owned string because it is moved into v once it has passed the check.
  std::string s = in.String(c.policy == Policy::Plain ? Utf8::Replace : Utf8::PassThrough);
  if (!in.Ok()) return;
  if (!EmailValid(s)) {
    in.AddError(ErrEmailValidation);
    return;
  }
  v.value = std::move(s);
}

void ReadRecord(Lexer& in, const Table& t, void* rec, const ReadCtx& c) {
  if (c.policy == Policy::Plain) {
    Token tok = in.Peek();
    if (tok != Token::Object && tok != Token::Null && in.Ok()) {
      // A strict record gets no type error here; its own reader below reports the wrong token.
      if (t.GetPolicy() == Policy::Plain) {
        TypeError(in, c, TokenWord(tok), std::string(t.Name()));
        return;
      }
    }
    if (t.GetPolicy() == Policy::Strict) {
      // The general reader hands the value's whole text to the record's
      // own reader.
      std::string_view raw = in.Raw();
      if (!in.Ok()) return;
      // The new lexer is at its start, so Read also checks that nothing follows, and recordDepth
      // counts from 0 again. Offsets in its errors are relative to this value's text.
      Lexer sub(raw);
      t.Read(sub, rec);
      in.AddError(sub.GetError());
      return;
    }
  }
  t.Read(in, rec);
}

// False covers both a null, which has been consumed, and a failure; the caller tells them apart
// with Ok. After true the lexer stands inside the bracket and the caller must close it.
bool OpenList(Lexer& in, const ReadCtx& c, std::string (*goType)()) {
  Token t = in.Peek();
  if (t == Token::Null) {
    in.Null();
    return false;
  }
  if (c.policy == Policy::Plain && !PlainExpect(in, c, Token::Array, goType)) return false;
  in.Delim('[');
  return in.Ok();
}

// The same contract as OpenList, with an object's brace.
bool OpenMap(Lexer& in, const ReadCtx& c, std::string (*goType)()) {
  Token t = in.Peek();
  if (t == Token::Null) {
    in.Null();
    return false;
  }
  if (c.policy == Policy::Plain && !PlainExpect(in, c, Token::Object, goType)) return false;
  in.Delim('{');
  return in.Ok();
}

void WriteRecord(Writer& w, const Table& t, const void* rec, Policy outer) {
  // Only a strict record inside general output that may hold unchecked text needs the detour
  // through a second buffer; the others write straight into w.
  if (outer == Policy::Plain && t.GetPolicy() == Policy::Strict && t.NeedsCheck()) {
    // The general writer checks and compacts what a record's writer gave.
    Writer sub(w.Options());
    t.Write(sub, rec);
    if (!sub.Ok()) {
      w.AddError(sub.GetError());
      return;
    }
    auto c = Compact(sub.Buffer(), !w.Options().noEscapeHTML);
    if (!c) {
      w.AddError(Wrap(c.error(), Sprintf("json: error calling MarshalJSON for type *%s", t.Name())));
      return;
    }
    w.RawString(*c);
    return;
  }
  t.Write(w, rec);
}

// ---- Text of scalars -----------------------------------------------------

Error SetTextInt(int64_t& v, std::string_view text, int bits) {
  int64_t x = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), x);
  std::string fn = "strconv.ParseInt";
  // The text is parsed at 64 bits, so the narrower range is tested by hand: 3000000000 fits x but
  // exceeds 2147483647 and is refused when bits is 32.
  if (ec == std::errc::result_out_of_range || (ec == std::errc() && bits == 32 && (x < INT32_MIN || x > INT32_MAX))) {
    return Errorf("%s: parsing %q: value out of range", fn, text);
  }
  // Text left over after the digits, as in 12abc, makes the whole value invalid.
  if (ec != std::errc() || ptr != text.data() + text.size()) {
    return Errorf("%s: parsing %q: invalid syntax", fn, text);
  }
  v = x;
  return nullptr;
}

Error SetTextFloat(double& v, std::string_view text, int bits) {
  // Going through the lexer means that JSON's number grammar applies, so .5 and inf are refused.
  // An overflow is also worded as invalid syntax here.
  Lexer in(text);
  double x = bits == 32 ? in.Float32() : in.Float64();
  in.Consumed();
  if (!in.Ok()) return Errorf("strconv.ParseFloat: parsing %q: invalid syntax", text);
  v = x;
  return nullptr;
}

Error SetTextBool(bool& v, std::string_view text) {
  // Go's strconv.ParseBool.
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" || text == "True") {
    v = true;
    return nullptr;
  }
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" || text == "False") {
    v = false;
    return nullptr;
  }
  // Another spelling, such as yes or tRUE, is an error and leaves v unchanged.
  return Errorf("strconv.ParseBool: parsing %q: invalid syntax", text);
}

Error SetTextTime(Time& v, std::string_view text) {
  auto t = ParseRFC3339(text);
  if (!t) return t.error();
  v = *t;
  return nullptr;
}

// ---- Whole texts ---------------------------------------------------------

Result<std::string> MarshalValue(const ValueOps& ops, const void* v) {
  Writer w;
  bool check = false;
  if (ops.kind == Kind::Record) {
    const Table& t = *ops.table();
    // Texts of one record type tend to keep their size: one buffer, grown
    // only when this one is longer.
    if (size_t hint = t.SizeHint()) w.Buffer().reserve(hint + hint / 8);
    t.Write(w, v);
    t.NoteSize(w.Size());
    // A table with the general policy needs no final pass, because WriteRaw and WriteRecord have
    // checked the doubtful parts as they were written.
    check = t.GetPolicy() == Policy::Strict && t.NeedsCheck();
  } else {
    ops.write(w, v, Policy::Plain);
    // Raw text at the top is excluded because WriteRaw has already compacted it under the Plain
    // policy.
    check = OpsNeedCheck(&ops, 0) && ops.kind != Kind::Raw;
  }
  if (!w.Ok()) return Fail(w.GetError());
  if (!check) return std::move(w).Take();
  auto c = Compact(w.Buffer(), true);
  if (!c) {
    std::string type = ops.kind == Kind::Record ? Sprintf("*%s", ops.table()->Name()) : ops.goType();
    return Fail(Wrap(c.error(), Sprintf("json: error calling MarshalJSON for type %s", type)));
  }
  return c;
}

Error UnmarshalValue(const ValueOps& ops, std::string_view text, void* v) {
  // A full syntax pass comes first, so malformed text leaves v untouched. Errors found later, such
  // as a wrong type or a missing key, can leave it partly filled.
  if (Error err = Valid(text)) return err;
  Lexer in(text);
  if (ops.kind == Kind::Record) {
    // Read sees a lexer at its start and checks for trailing text itself; the other kinds need the
    // explicit Consumed below.
    ops.table()->Read(in, v);
  } else {
    ReadCtx c;
    c.policy = Policy::Plain;
    ops.read(in, v, c);
    in.Consumed();
  }
  return in.GetError();
}

}  // namespace detail
}  // namespace tessaro::json
