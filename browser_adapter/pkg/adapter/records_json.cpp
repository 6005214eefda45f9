// JSON of the adapter's records, through nlohmann::json kept inside this file.
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "browser_adapter/pkg/adapter/records.h"
#include "common/format.h"

namespace tessaro::adapter {
namespace {

using Json = nlohmann::ordered_json;

// ---- base64, standard alphabet with padding ----

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into a 24-bit number and cuts it into four 6-bit indexes into kB64, highest
// bits first. Empty input gives an empty string; the callers decide whether that travels as null
// or as "".
std::string Base64(const Bytes& in) {
  std::string out;
  // Rounds up to whole groups of four letters: 4 input bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  // Written as i + 2 < size rather than i < size - 2, since the unsigned subtraction would wrap
  // for inputs shorter than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
    for (int s = 18; s >= 0; s -= 6) out.push_back(kB64[(v >> s) & 63]);
  }
  // One or two bytes remain. The missing low bits count as zero and '=' fills the group: the
  // single byte 0x4D gives indexes 19 and 16, so "TQ==", while 0x4D 0x61 gives "TWE=".
  if (i < in.size()) {
    uint32_t v = uint32_t(in[i]) << 16;
    if (i + 1 < in.size()) v |= uint32_t(in[i + 1]) << 8;
    out.push_back(kB64[(v >> 18) & 63]);
    out.push_back(kB64[(v >> 12) & 63]);
    out.push_back(i + 1 < in.size() ? kB64[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// Reverses Base64. Line breaks are dropped first, so the length test and the byte positions in the
// errors refer to the text without them. Empty text gives empty bytes, not an error.
Result<Bytes> Unbase64(std::string_view s) {
  // Reverse lookup, built once on first use: letter to its 6-bit value, -1 for bytes outside the
  // alphabet. '=' is also -1, so padding in a wrong place is refused by the same test as a foreign
  // character.
  static const auto table = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kB64[i])] = static_cast<int8_t>(i);
    return t;
  }();
  std::string clean;
  clean.reserve(s.size());
  for (char c : s) {
    if (c != '\r' && c != '\n') clean.push_back(c);
  }
  if (clean.size() % 4 != 0) return Fail(NewError("illegal base64 data: length is not a multiple of 4"));
  Bytes out;
  out.reserve(clean.size() / 4 * 3);
  for (size_t i = 0; i < clean.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = clean[i + k];
      // Padding is accepted just in the last two places of the last group. It adds zero bits here,
      // and the count in pad later tells how many output bytes to leave out.
      if (c == '=' && i + 4 == clean.size() && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      // Once a '=' was seen, a letter after it is an error, so "TQ=A" fails at position 3.
      if (pad) return Fail(Errorf("illegal base64 data at input byte %d", i + k));
      // The cast keeps the index in 0..255; a plain char above 127 may be negative.
      v[k] = table[static_cast<uint8_t>(c)];
      if (v[k] < 0) return Fail(Errorf("illegal base64 data at input byte %d", i + k));
    }
    // Four 6-bit values make 24 bits again, giving three bytes, two with one '=' and one with two.
    // For "TQ==", n is 19 << 18 | 16 << 12, whose top byte is 0x4D. Bits left under the padding
    // are dropped unchecked.
    uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    out.push_back(static_cast<uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<uint8_t>(n));
  }
  return out;
}

// ---- writing ----

Json BytesJson(const Bytes& b) { return b.empty() ? Json(nullptr) : Json(Base64(b)); }

// A float32 as the shortest decimal that reads back to the same float.
Json Float32Json(float f) { return Json(std::strtod(FormatFloat(f, 'g', -1, 32).c_str(), nullptr)); }

// An empty map becomes null, but an empty item inside a filled map becomes "", so its name is
// kept. Fields::Items reads both "" and null items back as empty bytes.
Json ItemsJson(const DataItems& m) {
  if (m.empty()) return Json(nullptr);
  Json o = Json::object();
  for (const auto& [k, v] : m) o[k] = Base64(v);
  return o;
}

Json StrMapJson(const std::map<std::string, std::string>& m) {
  if (m.empty()) return Json(nullptr);
  Json o = Json::object();
  for (const auto& [k, v] : m) o[k] = v;
  return o;
}

Json BookmarkJson(const Bookmark& b) {
  // A braced list of pairs that start with a string becomes a JSON object in nlohmann::json, and
  // ordered_json writes the keys in the order given here. The encoders below rely on both.
  return Json{{"name", b.Name}, {"url", b.URL}, {"path", b.Path}};
}

// Like the maps, an empty list is written as null, not as []. ObjectList adds no elements for
// either form.
Json BookmarksJson(const std::vector<Bookmark>& list) {
  if (list.empty()) return Json(nullptr);
  Json a = Json::array();
  for (const auto& b : list) a.push_back(BookmarkJson(b));
  return a;
}

Result<std::string> Dump(const Json& j) {
  try {
    // Indent -1 gives compact text on one line. The replace handler turns invalid UTF-8 in a
    // string into U+FFFD; the default handler would throw, so one odd byte in a path or cookie
    // would fail the whole record.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return Fail(Errorf("json: %s", e.what()));
  }
}

// ---- reading ----

std::string_view KindOf(const Json& j) {
  // Names the JSON kind for error messages. The library keeps signed, unsigned and floating
  // numbers as separate types; they share the default branch. The views point to literals, so they
  // stay valid after the call.
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    default: return "number";
  }
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Compares byte by byte. std::tolower needs a value in the unsigned char range; a negative
    // char would be undefined behaviour.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Reads the fields of one object. The first failure sticks.
class Fields {
 public:
  // Holds a reference to obj, so the parsed document must outlive this reader; Decode keeps both
  // on its stack. The type name serves the error texts alone.
  Fields(const Json& obj, std::string type) : obj_(obj), type_(std::move(type)) {}
  Error Err() const { return err_; }

  // As in the other readers of single values, out is written just when Find returns a value. An
  // absent or null key therefore leaves what the caller had there.
  void Str(std::string_view key, std::string& out) {
    if (const Json* j = Find(key, "string", Json::value_t::string)) out = j->get<std::string>();
  }
  void Bool(std::string_view key, bool& out) {
    if (const Json* j = Find(key, "bool", Json::value_t::boolean)) out = j->get<bool>();
  }
  void Int(std::string_view key, int& out) {
    const Json* j = Find(key, "int", Json::value_t::number_integer);
    if (!j) return;
    // Find lets every number through for an int, so fractions are sorted out here. The parser's
    // type decides, not the value: 3.0 and 1e2 are floats and are refused too.
    if (j->is_number_float()) {
      Mismatch(key, "number " + j->dump(), "int");
      return;
    }
    // The parser stores non-negative integers as unsigned and negative ones as signed, so each is
    // range-checked in its own type before narrowing. 2147483647 passes, 2147483648 is a mismatch,
    // and -2147483648 still fits.
    if (j->is_number_unsigned() ? j->get<uint64_t>() > uint64_t(INT32_MAX)
                                : (j->get<int64_t>() > INT32_MAX || j->get<int64_t>() < INT32_MIN)) {
      Mismatch(key, "number " + j->dump(), "int");
      return;
    }
    out = static_cast<int>(j->get<int64_t>());
  }
  void Float(std::string_view key, float& out) {
    // Whole numbers are accepted as well: Find passes any number for this kind and get<double>
    // converts it.
    if (const Json* j = Find(key, "float32", Json::value_t::number_float)) out = static_cast<float>(j->get<double>());
  }
  void BytesField(std::string_view key, Bytes& out) {
    const Json* j = Find(key, "[]uint8", Json::value_t::string);
    if (!j) return;
    // Decodes into a temporary, so out keeps its old bytes when the base64 is bad.
    auto b = Unbase64(j->get_ref<const std::string&>());
    if (!b) {
      Set(b.error());
      return;
    }
    out = std::move(*b);
  }
  // Adds to the map without clearing it. On a bad element reading stops with the error recorded,
  // and the items stored before it stay in out.
  void Items(std::string_view key, DataItems& out) {
    const Json* j = Find(key, "map[string][]uint8", Json::value_t::object);
    if (!j) return;
    for (const auto& [k, v] : j->items()) {
      if (v.is_null()) {
        out[k] = {};
        continue;
      }
      if (!v.is_string()) return Mismatch(key, KindOf(v), "[]uint8");
      auto b = Unbase64(v.get_ref<const std::string&>());
      if (!b) return Set(b.error());
      out[k] = std::move(*b);
    }
  }
  void StrMap(std::string_view key, std::map<std::string, std::string>& out) {
    const Json* j = Find(key, "map[string]string", Json::value_t::object);
    if (!j) return;
    for (const auto& [k, v] : j->items()) {
      if (v.is_null()) {
        // The index alone creates the key with an empty string, so a null value still leaves its
        // name in the map.
        out[k];
        continue;
      }
      if (!v.is_string()) return Mismatch(key, KindOf(v), "string");
      out[k] = v.get<std::string>();
    }
  }
  // An object field read by fn; null leaves it as it is.
  template <class Fn>
  void Object(std::string_view key, const char* type, Fn fn) {
    // The nested reader has its own error slot, which is handed up after fn. Find returned a
    // value, so this level had no error yet and the inner one becomes the first. With {} fn still
    // runs, which lets callers tell an empty object from an absent one.
    if (const Json* j = Find(key, type, Json::value_t::object)) {
      Fields inner(*j, type);
      fn(inner);
      if (inner.Err()) Set(inner.Err());
    }
  }
  // A list of objects, each read by fn.
  template <class Fn>
  void ObjectList(std::string_view key, const char* type, Fn fn) {
    const Json* j = Find(key, type, Json::value_t::array);
    if (!j) return;
    for (const Json& e : *j) {
      if (e.is_null()) {
        // Passes the null on so the caller can append an empty element and keep the list's length
        // and positions.
        fn(nullptr);
        continue;
      }
      if (!e.is_object()) return Mismatch(key, KindOf(e), type);
      Fields inner(e, type);
      fn(&inner);
      // Stops at the first bad element; those already handed to fn stay where fn put them.
      if (inner.Err()) return Set(inner.Err());
    }
  }
  // A list whose elements are not read, only counted.
  void Count(std::string_view key, size_t& n) {
    if (const Json* j = Find(key, "[]error", Json::value_t::array)) n = j->size();
  }

 private:
  // The value under key (exact match first, then as Go matches: ignoring
  // case), or null when absent, null, of the wrong kind (recorded), or after
  // an earlier failure.
  const Json* Find(std::string_view key, std::string_view want, Json::value_t kind) {
    // Makes later reads do nothing after a failure, so callers can list their fields one after
    // another and check the error once at the end.
    if (err_) return nullptr;
    const Json* found = nullptr;
    // An exact key wins wherever it stands. Without one, the first key in document order that
    // differs just by case is taken: for "Name", a text with "NAME" and then "name" yields the
    // value of "NAME".
    auto it = obj_.find(std::string(key));
    if (it != obj_.end()) {
      found = &*it;
    } else {
      for (auto i = obj_.begin(); i != obj_.end(); ++i) {
        if (EqualFold(i.key(), key)) {
          found = &i.value();
          break;
        }
      }
    }
    if (!found || found->is_null()) return nullptr;
    bool ok = found->type() == kind;
    // The parser may have chosen any of its three number types, so both numeric kinds accept them
    // all; Int narrows the choice afterwards.
    if (kind == Json::value_t::number_integer) ok = found->is_number();
    if (kind == Json::value_t::number_float) ok = found->is_number();
    if (!ok) {
      Mismatch(key, KindOf(*found), want);
      return nullptr;
    }
    return found;
  }
  void Mismatch(std::string_view key, std::string_view got, std::string_view want) {
    // Names the innermost type and the key asked for, not the spelling in the text: a number under
    // profileId gives "json: cannot unmarshal number into Go struct field WindowRequest.profileId
    // of type string".
    Set(Errorf("json: cannot unmarshal %s into Go struct field %s.%s of type %s", got, type_, key, want));
  }
  void Set(Error e) {
    if (!err_) err_ = std::move(e);
  }

  const Json& obj_;
  std::string type_;
  Error err_;
};

// Parses text and reads its top-level object with fn; null is an empty record.
template <class Fn>
Error Decode(std::string_view text, const char* type, Fn fn) {
  // The final false turns off exceptions; bad syntax comes back as a discarded value, tested next.
  Json j = Json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded()) return Errorf("invalid JSON for %s", type);
  if (j.is_null()) return {};
  if (!j.is_object()) return Errorf("json: cannot unmarshal %s into Go value of type adapter.%s", KindOf(j), type);
  // The target record is not reset first: missing fields keep earlier values, lists and maps grow,
  // and after an error the fields read so far remain. Start with a fresh record for a clean
  // result.
  Fields f(j, type);
  fn(f);
  return f.Err();
}

void ReadBookmark(Fields& f, Bookmark& b) {
  f.Str("name", b.Name);
  f.Str("url", b.URL);
  f.Str("path", b.Path);
}

void ReadBookmarks(Fields& f, std::string_view key, std::vector<Bookmark>& out) {
  f.ObjectList(key, "Bookmark", [&](Fields* e) {
    // Appends before looking at e, so a null element becomes an empty bookmark.
    out.emplace_back();
    if (e) ReadBookmark(*e, out.back());
  });
}

}  // namespace

// ---- start ----

Result<std::string> EncodeJSON(const StartRequest& v) {
  // Starts as null and is replaced just when the optional holds a value; proxy below works the
  // same way.
  Json overrides(nullptr);
  if (v.Overrides) {
    const auto& o = *v.Overrides;
    Json proxy(nullptr);
    if (o.Proxy) {
      proxy = Json{{"Type", o.Proxy->Type},         {"Host", o.Proxy->Host},
                   {"Port", o.Proxy->Port},         {"Username", o.Proxy->Username},
                   {"Password", o.Proxy->Password}, {"SaveTraffic", o.Proxy->SaveTraffic}};
    }
    // Coordinates go through Float32Json because widening a float to double would show its
    // rounding: 0.1f would travel as 0.10000000149011612 instead of 0.1.
    overrides = Json{{"Timezone", o.Timezone},
                     {"PublicIP", o.PublicIP},
                     {"Coordinate", Json{{"Latitude", Float32Json(o.Coordinate.Latitude)},
                                         {"Longitude", Float32Json(o.Coordinate.Longitude)},
                                         {"Altitude", Float32Json(o.Coordinate.Altitude)},
                                         {"Accuracy", Float32Json(o.Coordinate.Accuracy)}}},
                     {"Proxy", proxy}};
  }
  return Dump(Json{{"ProfileID", v.ProfileID},
                   {"ProfileDirPath", v.ProfileDirPath},
                   {"Selenium", v.Selenium},
                   {"Puppeteer", v.Puppeteer},
                   {"Headless", v.Headless},
                   {"FpRaw", BytesJson(v.FpRaw)},
                   {"Overrides", overrides}});
}

Error DecodeJSON(std::string_view text, StartRequest& out) {
  return Decode(text, "StartRequest", [&](Fields& f) {
    f.Str("ProfileID", out.ProfileID);
    f.Str("ProfileDirPath", out.ProfileDirPath);
    f.Bool("Selenium", out.Selenium);
    f.Bool("Puppeteer", out.Puppeteer);
    f.Bool("Headless", out.Headless);
    f.BytesField("FpRaw", out.FpRaw);
    f.Object("Overrides", "LauncherOverrides", [&](Fields& o) {
      // Filled locally and moved in at the end, so an object replaces earlier overrides as a
      // whole. Even {} makes Overrides present with default values, while null or a missing key
      // leaves the optional untouched.
      LauncherOverrides lo;
      o.Str("Timezone", lo.Timezone);
      o.Str("PublicIP", lo.PublicIP);
      // Coordinate is not optional, so its numbers go straight into lo and missing ones stay 0.
      o.Object("Coordinate", "Geo", [&](Fields& g) {
        g.Float("Latitude", lo.Coordinate.Latitude);
        g.Float("Longitude", lo.Coordinate.Longitude);
        g.Float("Altitude", lo.Coordinate.Altitude);
        g.Float("Accuracy", lo.Coordinate.Accuracy);
      });
      o.Object("Proxy", "Proxy", [&](Fields& p) {
        // Same pattern as the overrides: {"Proxy": {}} gives a present proxy with empty strings
        // and port 0, not an absent one.
        Proxy px;
        p.Str("Type", px.Type);
        p.Str("Host", px.Host);
        p.Int("Port", px.Port);
        p.Str("Username", px.Username);
        p.Str("Password", px.Password);
        p.Bool("SaveTraffic", px.SaveTraffic);
        lo.Proxy = std::move(px);
      });
      out.Overrides = std::move(lo);
    });
  });
}

Result<std::string> EncodeJSON(const StartResponse& v) { return Dump(Json{{"Value", v.Value}}); }
Error DecodeJSON(std::string_view text, StartResponse& out) {
  // The port must come as a JSON string: {"Value": "9222"} is read, {"Value": 9222} is a type
  // mismatch.
  return Decode(text, "StartResponse", [&](Fields& f) { f.Str("Value", out.Value); });
}

// ---- profile data ----

Result<std::string> EncodeJSON(const HashRequest& v) {
  return Dump(Json{{"ProfileID", v.ProfileID}, {"ProfileDirPath", v.ProfileDirPath}});
}
Error DecodeJSON(std::string_view text, HashRequest& out) {
  return Decode(text, "HashRequest", [&](Fields& f) {
    f.Str("ProfileID", out.ProfileID);
    f.Str("ProfileDirPath", out.ProfileDirPath);
  });
}

// No hashes travel as {"Hashes":null}, which reads back as an empty map in a fresh record.
Result<std::string> EncodeJSON(const HashResponse& v) { return Dump(Json{{"Hashes", StrMapJson(v.Hashes)}}); }
Error DecodeJSON(std::string_view text, HashResponse& out) {
  return Decode(text, "HashResponse", [&](Fields& f) { f.StrMap("Hashes", out.Hashes); });
}

Result<std::string> EncodeJSON(const GetProfileDataRequest& v) {
  return Dump(Json{{"ProfileID", v.ProfileID}, {"ProfileDirPath", v.ProfileDirPath}});
}
Error DecodeJSON(std::string_view text, GetProfileDataRequest& out) {
  return Decode(text, "GetProfileDataRequest", [&](Fields& f) {
    f.Str("ProfileID", out.ProfileID);
    f.Str("ProfileDirPath", out.ProfileDirPath);
  });
}

Result<std::string> EncodeJSON(const GetProfileDataResponse& v) { return Dump(Json{{"Data", ItemsJson(v.Data)}}); }
Error DecodeJSON(std::string_view text, GetProfileDataResponse& out) {
  return Decode(text, "GetProfileDataResponse", [&](Fields& f) { f.Items("Data", out.Data); });
}

Result<std::string> EncodeJSON(const LoadProfileDataRequest& v) {
  // An empty Data is sent as null, so the reader cannot tell "no items" from "no value".
  return Dump(Json{{"ProfileID", v.ProfileID}, {"ProfileDirPath", v.ProfileDirPath}, {"Data", ItemsJson(v.Data)}});
}
Error DecodeJSON(std::string_view text, LoadProfileDataRequest& out) {
  return Decode(text, "LoadProfileDataRequest", [&](Fields& f) {
    f.Str("ProfileID", out.ProfileID);
    f.Str("ProfileDirPath", out.ProfileDirPath);
    f.Items("Data", out.Data);
  });
}

// ---- cookies ----

Result<std::string> EncodeJSON(const ImportCookiesRequest& v) {
  // Cookies is carried as one opaque string; if it holds JSON itself, that text is escaped, not
  // nested.
  return Dump(Json{{"ProfileID", v.ProfileID}, {"Cookies", v.Cookies}, {"ProfileDirPath", v.ProfileDirPath}});
}
Error DecodeJSON(std::string_view text, ImportCookiesRequest& out) {
  return Decode(text, "ImportCookiesRequest", [&](Fields& f) {
    f.Str("ProfileID", out.ProfileID);
    f.Str("Cookies", out.Cookies);
    f.Str("ProfileDirPath", out.ProfileDirPath);
  });
}

Result<std::string> EncodeJSON(const ImportCookiesResponse& v) { return Dump(Json{{"Data", ItemsJson(v.Data)}}); }
Error DecodeJSON(std::string_view text, ImportCookiesResponse& out) {
  return Decode(text, "ImportCookiesResponse", [&](Fields& f) { f.Items("Data", out.Data); });
}

Result<std::string> EncodeJSON(const ExportCookiesRequest& v) {
  return Dump(Json{{"ProfileID", v.ProfileID}, {"ProfileDirPath", v.ProfileDirPath}, {"Format", v.Format}});
}
Error DecodeJSON(std::string_view text, ExportCookiesRequest& out) {
  return Decode(text, "ExportCookiesRequest", [&](Fields& f) {
    f.Str("ProfileID", out.ProfileID);
    f.Str("ProfileDirPath", out.ProfileDirPath);
    f.Str("Format", out.Format);
  });
}

Result<std::string> EncodeJSON(const ExportCookiesResponse& v) { return Dump(Json{{"Cookies", v.Cookies}}); }
Error DecodeJSON(std::string_view text, ExportCookiesResponse& out) {
  return Decode(text, "ExportCookiesResponse", [&](Fields& f) { f.Str("Cookies", out.Cookies); });
}

// ---- bookmarks ----

Result<std::string> EncodeJSON(const ImportBookmarksRequest& v) {
  Json lists(nullptr);
  if (!v.Bookmarks.empty()) {
    lists = Json::array();
    // The null rule applies at both levels: a named list without bookmarks is sent as {"Name":
    // ..., "Bookmarks": null}.
    for (const auto& l : v.Bookmarks) lists.push_back(Json{{"Name", l.Name}, {"Bookmarks", BookmarksJson(l.Bookmarks)}});
  }
  return Dump(Json{{"ProfileID", v.ProfileID},
                   {"ProfileDirPath", v.ProfileDirPath},
                   {"Operation", v.Operation},
                   {"Bookmarks", lists}});
}
Error DecodeJSON(std::string_view text, ImportBookmarksRequest& out) {
  return Decode(text, "ImportBookmarksRequest", [&](Fields& f) {
    f.Str("ProfileID", out.ProfileID);
    f.Str("ProfileDirPath", out.ProfileDirPath);
    f.Str("Operation", out.Operation);
    f.ObjectList("Bookmarks", "BookmarksList", [&](Fields* e) {
      // The list is appended even for a null element, which then stays empty with no name. The
      // back() calls below refer to this new entry, so it must come first.
      out.Bookmarks.emplace_back();
      if (!e) return;
      e->Str("Name", out.Bookmarks.back().Name);
      ReadBookmarks(*e, "Bookmarks", out.Bookmarks.back().Bookmarks);
    });
  });
}

// Of each error just its presence is sent: a list with two errors becomes "Errors":[{},{}]. The
// name and the count survive, the texts do not.
Result<std::string> EncodeJSON(const ImportBookmarksResponse& v) {
  Json errs(nullptr);
  if (!v.Errors.empty()) {
    errs = Json::array();
    for (const auto& le : v.Errors) {
      Json list(nullptr);
      if (!le.Errors.empty()) {
        list = Json::array();
        for (size_t i = 0; i < le.Errors.size(); ++i) list.push_back(Json::object());
      }
      errs.push_back(Json{{"Name", le.Name}, {"Errors", list}});
    }
  }
  return Dump(Json{{"Errors", errs}});
}
Error DecodeJSON(std::string_view text, ImportBookmarksResponse& out) {
  // Built once and copied into each slot, as the wire holds no text to restore.
  static const Error unreadable = NewError("bookmark list error (not readable on the wire)");
  return Decode(text, "ImportBookmarksResponse", [&](Fields& f) {
    f.ObjectList("Errors", "BookmarksListError", [&](Fields* e) {
      out.Errors.emplace_back();
      if (!e) return;
      e->Str("Name", out.Errors.back().Name);
      // Stays 0 when the key is missing or null. The elements are counted unseen, so [null, {}]
      // gives two errors with the fixed text.
      size_t n = 0;
      e->Count("Errors", n);
      out.Errors.back().Errors.assign(n, unreadable);
    });
  });
}

Result<std::string> EncodeJSON(const ExportBookmarksRequest& v) {
  return Dump(Json{{"ProfileID", v.ProfileID}, {"ProfileDirPath", v.ProfileDirPath}});
}
Error DecodeJSON(std::string_view text, ExportBookmarksRequest& out) {
  return Decode(text, "ExportBookmarksRequest", [&](Fields& f) {
    f.Str("ProfileID", out.ProfileID);
    f.Str("ProfileDirPath", out.ProfileDirPath);
  });
}

Result<std::string> EncodeJSON(const ExportBookmarksResponse& v) {
  return Dump(Json{{"Bookmarks", BookmarksJson(v.Bookmarks)}});
}
Error DecodeJSON(std::string_view text, ExportBookmarksResponse& out) {
  // ReadBookmarks gets the top-level reader here and a nested one in ImportBookmarksRequest; the
  // key is looked up in whichever object it is given.
  return Decode(text, "ExportBookmarksResponse", [&](Fields& f) { ReadBookmarks(f, "Bookmarks", out.Bookmarks); });
}

// ---- windows ----

Result<std::string> EncodeJSON(const WindowRequest& v) { return Dump(Json{{"profileId", v.ProfileID}}); }
Error DecodeJSON(std::string_view text, WindowRequest& out) {
  return Decode(text, "WindowRequest", [&](Fields& f) { f.Str("profileId", out.ProfileID); });
}

Result<std::string> EncodeJSON(const MoveWindowRequest& v) {
  return Dump(Json{{"profileId", v.ProfileID},
                   {"screenId", v.ScreenID},
                   {"x", v.X},
                   {"y", v.Y},
                   {"width", v.Width},
                   {"height", v.Height}});
}
Error DecodeJSON(std::string_view text, MoveWindowRequest& out) {
  return Decode(text, "MoveWindowRequest", [&](Fields& f) {
    f.Str("profileId", out.ProfileID);
    f.Str("screenId", out.ScreenID);
    // Negative values are accepted down to the int limit, so x = -1920 is read as it stands; a
    // fraction such as 10.5 is a mismatch.
    f.Int("x", out.X);
    f.Int("y", out.Y);
    f.Int("width", out.Width);
    f.Int("height", out.Height);
  });
}

Result<std::string> EncodeJSON(const WindowActionResponse& v) {
  // Starts as an object, not a default Json, which would be null: success must be written as {}.
  Json j = Json::object();
  if (!v.Error.empty()) j["error"] = v.Error;
  return Dump(j);
}
Error DecodeJSON(std::string_view text, WindowActionResponse& out) {
  // The answer {} leaves Error as it was, which in a fresh record is empty and so means the action
  // was done.
  return Decode(text, "WindowActionResponse", [&](Fields& f) { f.Str("error", out.Error); });
}

}  // namespace tessaro::adapter
