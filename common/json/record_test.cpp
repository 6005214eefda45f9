// Records read and written from their field tables: presence, wire order,
// required keys, repeated keys, skipping, no value against empty, and the
// general reader and writer's policy.
#include "common/json/record.h"

#include <gtest/gtest.h>

#include "common/json/scan.h"

namespace tessaro::json {
namespace {

// A required key beside an optional one is enough to show, when this record is nested, whether its
// own rules still hold inside another.
struct Inner {
  std::string Name;
  std::optional<int64_t> Count;
  static const Table& JsonTable() {
    using R = Inner;
    // The function-local static is built on the first call and has one address from then on; other
    // tests compare that address to see that a nested field leads to this very table.
    static const Table t = Table::Of<R>("Inner", {
                                                     {"name", &R::Name, Required},
                                                     {"count", &R::Count, Optional},
                                                 });
    return t;
  }
};

// Holds the same inner record twice, once as a plain required member and once in a std::optional,
// so the two ways of nesting can be compared in one text.
struct Outer {
  std::string Id;
  bool Active = false;
  int32_t Small = 0;
  Inner In;
  std::optional<Inner> Extra;
  static const Table& JsonTable() {
    using R = Outer;
    static const Table t = Table::Of<R>("Outer", {
                                                     {"id", &R::Id, Required},
                                                     {"active", &R::Active, Required},
                                                     {"small", &R::Small, Required},
                                                     {"in", &R::In, Required},
                                                     {"extra", &R::Extra, Optional},
                                                 });
    return t;
  }
};

TEST(Record, MinimalRoundTrip) {
  Outer o;
  o.Id = "a<b";
  o.Active = true;
  o.Small = -7;
  o.In.Name = "x";
  auto text = MarshalJSON(o);
  ASSERT_TRUE(text) << text.error().Text();
  EXPECT_EQ(*text, R"({"id":"a\u003cb","active":true,"small":-7,"in":{"name":"x"}})");

  Outer back;
  ASSERT_FALSE(
      UnmarshalJSON(R"({"id":"a<b","active":true,"small":-7,"in":{"name":"x","count":3},"extra":{"name":"y"}})", back));
  EXPECT_EQ(back.Id, "a<b");
  EXPECT_EQ(back.In.Count, 3);
  ASSERT_TRUE(back.Extra);
  EXPECT_EQ(back.Extra->Name, "y");

  // A required member never set is written with its zero value.
  EXPECT_EQ(*MarshalJSON(Outer{}), R"({"id":"","active":false,"small":0,"in":{"name":""}})");
}

// Every kind with every presence, for the tables below.
struct Kinds {
  std::optional<std::string> Text;
  std::optional<bool> Flag;
  json::List<std::string> Names;
  // Has two levels of absence: an optional without value drops the key, an optional holding a list
  // without value writes null. The plain list above has just the second level.
  std::optional<json::List<std::string>> MaybeNames;
  json::List<Inner> Items;
  json::Map<int64_t> Counts;
  std::optional<json::Map<int64_t>> MaybeCounts;
  json::List<json::Map<std::string>> Maps;
  json::Bytes Blob;
  RawMessage Raw;
  // Nullable differs from Optional when unset: the key stays in the text with null as its value.
  // It therefore shows up in nearly every text expected from this record.
  std::optional<std::string> Null;
  static const Table& JsonTable() {
    using R = Kinds;
    static const Table t = Table::Of<R>("Kinds", {
                                                     {"text", &R::Text, Optional},
                                                     {"flag", &R::Flag, Optional},
                                                     {"names", &R::Names, Required},
                                                     {"maybe_names", &R::MaybeNames, Optional},
                                                     {"items", &R::Items, Optional},
                                                     {"counts", &R::Counts, Required},
                                                     {"maybe_counts", &R::MaybeCounts, Optional},
                                                     {"maps", &R::Maps, Optional},
                                                     {"blob", &R::Blob, Optional},
                                                     {"raw", &R::Raw, Optional},
                                                     {"null", &R::Null, Nullable},
                                                 });
    return t;
  }
};

TEST(Record, NoValueAgainstEmpty) {
  Kinds k;
  // Required list and map never set: null. The nullable member: null.
  EXPECT_EQ(*MarshalJSON(k), R"({"names":null,"counts":null,"null":null})");

  // An empty string and false are still values once the optional holds them, so both keys are
  // written; presence decides here, not the content.
  k.Text = "";
  k.Flag = false;
  k.Names = List<std::string>::Empty();
  k.MaybeNames = List<std::string>();  // present but without a list
  k.Counts = Map<int64_t>::Empty();
  k.Null = "n";
  EXPECT_EQ(*MarshalJSON(k), R"({"text":"","flag":false,"names":[],"maybe_names":null,"counts":{},"null":"n"})");

  // The present-but-null list reads back as absent.
  Kinds back;
  // Reading null under the strict policy does not create the optional, so the difference between a
  // present null list and an absent one is lost on the way back. The empty list keeps its own
  // state.
  ASSERT_FALSE(UnmarshalJSON(*MarshalJSON(k), back));
  EXPECT_FALSE(back.MaybeNames);
  EXPECT_FALSE(back.Names.IsNil());
  EXPECT_TRUE(back.Names.empty());

  // Maps read from {}: a required map stays empty, an optional one has no value.
  Kinds m;
  // The codec reads {} differently by presence: counts is required and becomes an empty map, while
  // maybe_counts holds a map without value, so the text written back has null where the input had
  // {}.
  ASSERT_FALSE(UnmarshalJSON(R"({"names":[],"counts":{},"maybe_counts":{}})", m));
  EXPECT_FALSE(m.Counts.IsNil());
  ASSERT_TRUE(m.MaybeCounts);
  EXPECT_TRUE(m.MaybeCounts->IsNil());
  EXPECT_EQ(*MarshalJSON(m), R"({"names":[],"counts":{},"maybe_counts":null,"null":null})");

  // A caller's writer may write lists and maps without value as empty.
  Writer w({.nilSliceAsEmpty = true, .nilMapAsEmpty = true});
  // The two options cover lists and maps only, so the unset nullable string is still null here.
  Write(w, Kinds{});
  EXPECT_EQ(w.Buffer(), R"({"names":[],"counts":{},"null":null})");
}

// Offsets count bytes from 0 and name the start of the token at fault. In {"names":["a",null] the
// key fills 1 to 7, the bracket stands at 9, "a" begins at 10 and null at 14.
TEST(Record, ListElements) {
  struct Case {
    std::string in;
    std::string err;
  } cases[] = {
      {R"({"names":[],"counts":{},"items":[null,{"name":""}]})", ""},
      // An element object is a record like any other: its required keys hold.
      {R"({"names":[],"counts":{},"items":[null,{}]})", "key 'name' is required"},
      {R"({"names":["a",null],"counts":{}})", "parse error: expected string near offset 14 of 'null'"},
      {R"({"names":"a","counts":{}})", "parse error: expected [ near offset 9 of '\"a\"'"},
      {R"({"names":[],"counts":[]})", "parse error: expected { near offset 21 of '['"},
      {R"({"names":[],"counts":{"a":"1"}})", R"(parse error: expected number near offset 26 of '"1"')"},
      {R"({"names":[],"counts":{},"maps":[null,{},{"k":"v"}]})", ""},
  };
  for (const auto& c : cases) {
    // A new record for each case, so members filled by one input cannot hide an error in the next.
    // An empty expected text means the read has to succeed.
    Kinds k;
    Error err = UnmarshalJSON(c.in, k);
    EXPECT_EQ(err ? err.Text() : "", c.err) << c.in;
  }
  Kinds k;
  ASSERT_FALSE(UnmarshalJSON(R"({"names":[],"counts":{},"items":[null,{"name":""}],"maps":[null,{},{"k":"v"}]})", k));
  // A null element of a list of records: a record with members unset and
  // no required-key check.
  ASSERT_EQ(k.Items.size(), 2u);
  // The list reader had already added a default record when it met null, and null left that record
  // untouched; hence two items, the first with an empty name, and no complaint about the missing
  // key.
  EXPECT_EQ(k.Items[0].Name, "");
  ASSERT_EQ(k.Maps.size(), 3u);
  // A null element that is a map is different from a null record: the map codec takes its value
  // away, so it can be told from the {} that follows.
  EXPECT_TRUE(k.Maps[0].IsNil());
  EXPECT_EQ(k.Maps[2].at("k"), "v");
}

// In a strict record null behaves as if the key were not there: Text keeps the value set before
// the read. The general reader does the opposite and clears the member, as the Plain tests show.
TEST(Record, NullIsAbsent) {
  Kinds r;
  r.Text = "kept";
  Error err = UnmarshalJSON(R"({"text":null,"names":[],"counts":{},"null":null})", r);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(r.Text, "kept");
  EXPECT_FALSE(r.Null);
  // A required key holding null counts as missing.
  EXPECT_EQ(UnmarshalJSON(R"({"names":null,"counts":{}})", r).Text(), "key 'names' is required");
}

TEST(Record, BytesAndRaw) {
  Kinds k;
  k.Names = List<std::string>::Empty();
  k.Counts = Map<int64_t>::Empty();
  k.Blob = Bytes::Empty();  // empty optional bytes are not written
  EXPECT_EQ(*MarshalJSON(k), R"({"names":[],"counts":{},"null":null})");
  // Three bytes make four base64 characters without padding: 00 01 02 splits into the 6-bit groups
  // 0, 0, 4, 2, which are A, A, E, C. Below, the single byte FF gives the groups 63 and 48, so
  // "/w" and two padding signs.
  k.Blob = Bytes{0x00, 0x01, 0x02};
  k.Raw.text = R"({ "a" : [1, 2] })";
  EXPECT_EQ(*MarshalJSON(k), R"({"names":[],"counts":{},"blob":"AAEC","raw":{ "a" : [1, 2] },"null":null})");

  Kinds back;
  ASSERT_FALSE(UnmarshalJSON(R"({"raw":  { "a" : [1, 2] } ,"names":[],"counts":{},"blob":"/w=="})", back));
  // The raw member takes the value's exact text, inner spaces included, but not the blanks between
  // the colon and the value or before the comma.
  EXPECT_EQ(back.Raw.text, R"({ "a" : [1, 2] })");
  EXPECT_EQ(back.Blob, (Bytes{0xFF}));
  Kinds scalar;
  ASSERT_FALSE(UnmarshalJSON(R"({"raw":"x\"y","names":[],"counts":{}})", scalar));
  // A raw string keeps its quotes and escapes, since the member holds JSON text and not the
  // decoded string.
  EXPECT_EQ(scalar.Raw.text, R"("x\"y")");
  // The offset is where the skipped value begins, byte 7, not where its stray comma stands. The
  // whole value is checked before it is stored.
  EXPECT_EQ(UnmarshalJSON(R"({"raw":{"a":1,},"names":[],"counts":{}})", scalar).Text(),
            "parse error: skipped array/object json value is invalid near offset 7 of '{\"a\":1,}'");
  EXPECT_EQ(UnmarshalJSON(R"({"blob":{},"names":[],"counts":{}})", scalar).Text(),
            "parse error: expected string near offset 8 of '{'");

  // The general writer compacts raw text, and refuses text that is not JSON.
  auto general = Marshal(k);
  ASSERT_TRUE(general);
  EXPECT_EQ(*general, R"({"names":[],"counts":{},"blob":"AAEC","raw":{"a":[1,2]},"null":null})");
  // The strict writer copies raw text without looking at it and so succeeds, while the general
  // writer has to parse the text to compact it and fails.
  k.Raw.text = "{oops";
  EXPECT_TRUE(MarshalJSON(k));
  EXPECT_FALSE(Marshal(k));
}

// A reply envelope, as the shared records declare it.
struct Status {
  // mergeRepeated makes this record count its required keys over all occurrences of the key that
  // holds it, instead of within each one.
  std::string ErrorCode;
  int64_t HttpCode = 0;
  std::string Message;
  static const Table& JsonTable() {
    using R = Status;
    static const Table t = Table::Of<R>("Status",
                                        {
                                            {"error_code", &R::ErrorCode, Required},
                                            {"http_code", &R::HttpCode, Required},
                                            {"message", &R::Message, Required},
                                        },
                                        {.mergeRepeated = true});
    return t;
  }
};

// Places an optional record before the required one and a plain string after it, so the tests can
// see which error comes first and whether reading went on past it.
struct Reply {
  std::optional<Inner> Data;
  Status St;
  std::string Tail;
  static const Table& JsonTable() {
    using R = Reply;
    static const Table t = Table::Of<R>("Reply", {
                                                     {"data", &R::Data, Optional},
                                                     {"status", &R::St, Required},
                                                     {"tail", &R::Tail, Required},
                                                 });
    return t;
  }
};

TEST(Record, ReadErrorsInOrder) {
  // This text is 66 bytes long, 68 with its braces. That gives the offsets of trailing text in the
  // cases below: 68 for a byte right after the brace, 69 for one after a space.
  const std::string ok = R"("status":{"error_code":"","http_code":200,"message":""},"tail":"t")";
  // Each pair is an input and the full error text. Order matters within a text: reading stops at
  // the first fault, and required keys are checked when their object closes, so an inner record
  // reports before the outer one. The lone byte C3 is quoted as it is, but named as the character
  // U+00C3, which takes the two bytes C3 83 in UTF-8.
  struct Case {
    std::string in, err;
  } cases[] = {
      {"{" + ok + "}", ""},
      {"{}", "key 'status' is required"},
      {R"({"status":null,"tail":"t"})", "key 'status' is required"},
      {R"({"Status":{"error_code":"","http_code":200,"message":""},"tail":"t"})", "key 'status' is required"},
      // Only the first missing key in wire order.
      {R"({"data":{}})", "key 'name' is required"},
      // A missing key of a nested record comes before the enclosing one's.
      {R"({"status":{"http_code":1}})", "key 'error_code' is required"},
      {R"({"status":{"error_code":"","message":""},"tail":"t"})", "key 'http_code' is required"},
      // A malformed value wins over missing keys.
      {R"({"status":{"http_code":"200"}})", R"(parse error: expected number near offset 23 of '"200"')"},
      // Unknown keys are skipped, whatever their depth, but must be JSON.
      {R"({"x":{"a":[{"b":{"c":[1,2,{"d":null}]}}]},)" + ok + "}", ""},
      {R"({"x":{"a":1,},)" + ok + "}",
       "parse error: skipped array/object json value is invalid near offset 5 of '{\"a\":1,}'"},
      {R"({"x":[1,2)", "parse error: EOF reached while skipping array/object or token near offset 5 of '[1,2'"},
      {R"({"x":tru,)" + ok + "}", "parse error: syntax error near offset 5 of 'tru'"},
      {R"({"x":"a" "y":1})", "parse error: syntax error near offset 9 of '\"y\"'"},
      {R"({"x" 1})", "parse error: syntax error near offset 5 of '1'"},
      {R"({,"x":1})", "parse error: syntax error near offset 1 of ','"},
      {R"({"x":1,})", "parse error: syntax error near offset 7 of '}'"},
      {R"({"x":1)", "parse error: Unexpected end of data near offset 6 of ''"},
      {"", "parse error: Unexpected end of data near offset 0 of ''"},
      {"[]", "parse error: expected { near offset 0 of '['"},
      {R"({1:2})", "parse error: expected string near offset 1 of '1'"},
      // Text after the top-level value.
      {"{" + ok + "} x", "parse error: invalid character 'x' after top-level value near offset 69 of 'x'"},
      {"{" + ok + "}\n\t \r", ""},
      {"null", ""},
      {"  null  ", ""},
      {"null x", "parse error: invalid character 'x' after top-level value near offset 5 of 'x'"},
      {"null}", "parse error: invalid character '}' after top-level value near offset 4 of '}'"},
      {"{" + ok + "}\xC3", "parse error: invalid character '\xC3\x83' after top-level value near offset 68 of '\xC3'"},
  };
  for (const auto& c : cases) {
    // Made anew for each case, because a top-level null succeeds without touching the record, and
    // left-over values would then go unnoticed.
    Reply r;
    Error err = UnmarshalJSON(c.in, r);
    EXPECT_EQ(err ? err.Text() : "", c.err) << c.in;
  }
}

TEST(Record, IndentedText) {
  Outer o;
  o.Id = "a<b";
  o.In.Name = "x";
  auto text = MarshalIndent(o, "", "  ");
  ASSERT_TRUE(text);
  EXPECT_EQ(
      *text,
      "{\n  \"id\": \"a\\u003cb\",\n  \"active\": false,\n  \"small\": 0,\n  \"in\": {\n    \"name\": \"x\"\n  }\n}");
  Outer back;
  ASSERT_FALSE(UnmarshalJSON(*text, back));
  EXPECT_EQ(back.Id, "a<b");
}

TEST(Record, NullLeavesTheRecordAsItWas) {
  Reply r;
  r.Tail = "kept";
  // Succeeds although status and tail are required: no object was opened, so no check for missing
  // keys took place.
  EXPECT_FALSE(UnmarshalJSON("null", r));
  EXPECT_EQ(r.Tail, "kept");
}

// Goes through what a second occurrence of a key does to each kind of member: strings, lists and
// strict maps are replaced, and a record is read over what is there.
TEST(Record, RepeatedKeys) {
  Reply r;
  ASSERT_FALSE(UnmarshalJSON(R"({"tail":"a","tail":"b","status":{"error_code":"E","http_code":1},)"
                             R"("status":{"http_code":2,"message":"m"}})",
                             r));
  EXPECT_EQ(r.Tail, "b");
  EXPECT_EQ(r.St.ErrorCode, "E");  // the earlier occurrence's member stays
  EXPECT_EQ(r.St.HttpCode, 2);     // the later wins
  EXPECT_EQ(r.St.Message, "m");
  Kinds k;
  ASSERT_FALSE(UnmarshalJSON(R"({"names":["a"],"names":["b","c"],"counts":{"x":1},"counts":{"y":2}})", k));
  EXPECT_EQ(k.Names, (List<std::string>{"b", "c"}));
  // The first map is gone altogether, since the strict map codec reads into a new map and then
  // replaces the old one; merging would have left x beside y.
  EXPECT_EQ(k.Counts, (Map<int64_t>{{"y", 2}}));
  // A record without the shared records' rule checks each occurrence alone.
  Outer o;
  EXPECT_EQ(UnmarshalJSON(R"({"id":"","active":true,"small":0,"in":{"name":"x"},"in":{"count":1}})", o).Text(),
            "key 'name' is required");
  // Merged occurrences still need every key between them.
  EXPECT_EQ(UnmarshalJSON(R"({"tail":"","status":{"error_code":""},"status":{"message":""}})", r).Text(),
            "key 'http_code' is required");
  // Reading into a filled record replaces only what the input names.
  ASSERT_FALSE(UnmarshalJSON(R"({"names":["d"],"counts":{}})", k));
  // The list read earlier is replaced, not extended, although the same record was used again.
  EXPECT_EQ(k.Names, (List<std::string>{"d"}));
}

// Byte 24 is the 1 after "error_code":, where a string was due. The tail behind it is well formed
// but is not read, so the member keeps its earlier value.
TEST(Record, FirstErrorStopsReading) {
  Reply r;
  r.Tail = "before";
  Error err = UnmarshalJSON(R"({"status":{"error_code":1},"tail":"after"})", r);
  EXPECT_EQ(err.Text(), "parse error: expected string near offset 24 of '1'");
  EXPECT_EQ(r.Tail, "before");
}

TEST(Record, EscapedKeysMatchAfterDecoding) {
  Inner i;
  ASSERT_FALSE(UnmarshalJSON(R"({"n\u0061me":"x"})", i));
  EXPECT_EQ(i.Name, "x");
}

// Inlined records: own keys first, then the record inlined last first.
struct PartW {
  std::string W;
  static const Table& JsonTable() {
    static const Table t = Table::Of<PartW>("PartW", {{"w", &PartW::W, Required}});
    return t;
  }
};
struct PartI {
  // The one optional key among the inlined parts: when it is missing, the check must pass over it
  // and go on to the next part.
  std::optional<std::string> I;
  static const Table& JsonTable() {
    static const Table t = Table::Of<PartI>("PartI", {{"i", &PartI::I, Optional}});
    return t;
  }
};
struct PartC {
  std::string C;
  static const Table& JsonTable() {
    static const Table t = Table::Of<PartC>("PartC", {{"c", &PartC::C, Required}});
    return t;
  }
};
struct PartU {
  std::string U1;
  std::string U2;
  static const Table& JsonTable() {
    static const Table t = Table::Of<PartU>("PartU", {{"u1", &PartU::U1, Required}, {"u2", &PartU::U2, Required}});
    return t;
  }
};

struct Meta {
  PartW Workspace;
  PartI Internal;
  std::string Own;
  PartC Core;
  PartU Update;
  static const Table& JsonTable() {
    using R = Meta;
    // The inlined parts add their keys to this object itself, with no object of their own around
    // them. Two parts are listed before the own key and two after, so the result shows that an own
    // key's position among the parts does not matter in a strict table.
    static const Table t = Table::Of<R>("Meta", {
                                                    Inline(&R::Workspace),
                                                    Inline(&R::Internal),
                                                    {"own", &R::Own, Required},
                                                    Inline(&R::Core),
                                                    Inline(&R::Update),
                                                });
    return t;
  }
};

TEST(Record, InlinedWireOrder) {
  Meta m;
  m.Own = "o";
  m.Update.U1 = "1";
  m.Core.C = "c";
  m.Internal.I = "i";
  m.Workspace.W = "w";
  // Members are set in no special order, which has no effect. Own key first, then the parts from
  // last to first: Update gives u1 and u2, then come Core, Internal and Workspace. Inside a part
  // the keys keep their declared order.
  EXPECT_EQ(*MarshalJSON(m), R"({"own":"o","u1":"1","u2":"","c":"c","i":"i","w":"w"})");
  Meta back;
  ASSERT_FALSE(UnmarshalJSON(R"({"w":"W","c":"C","u2":"2","u1":"1","own":"O","i":"I"})", back));
  EXPECT_EQ(back.Workspace.W, "W");
  EXPECT_EQ(back.Internal.I, "I");
  EXPECT_EQ(back.Update.U2, "2");
  // The inlined records' required keys are required here, in wire order.
  EXPECT_EQ(UnmarshalJSON(R"({"own":"o","w":"w"})", back).Text(), "key 'u1' is required");
  // Both i and w are missing, but i is optional, so w is the first key to be reported. In the
  // check above, u1, u2 and c are missing and u1 leads in wire order.
  EXPECT_EQ(UnmarshalJSON(R"({"own":"o","u1":"","u2":"","c":""})", back).Text(), "key 'w' is required");
}

// The general reader and writer's policy, with a strict record inside.
struct Local {
  Status St;
  std::optional<int64_t> Port;
  double Percent = 0;
  std::string Name;
  List<std::string> Ids;
  PartC Core;
  std::optional<Reply> Nested;
  static const Table& JsonTable() {
    using R = Local;
    // The plain policy changes reading and writing for this table alone; Status, PartC and Reply
    // keep the policies of their own tables. That mix is what the tests below rely on.
    static const Table t = Table::Of<R>("Local",
                                        {
                                            {"status", &R::St, Required},
                                            {"port", &R::Port, Optional},
                                            {"percent", &R::Percent, Required},
                                            Inline(&R::Core),
                                            {"name", &R::Name, Required},
                                            {"ids", &R::Ids, Required},
                                            {"nested", &R::Nested, Optional},
                                        },
                                        {.policy = Policy::Plain});
    return t;
  }
};

// The inlined c stands where it was declared, between percent and name, unlike in a strict table,
// where own keys come first. The unset port is left out, and the list without value is null.
TEST(Plain, WritesDeclarationOrder) {
  Local l;
  l.Percent = 1e6;
  l.Name = "\b";
  EXPECT_EQ(
      *Marshal(l),
      R"({"status":{"error_code":"","http_code":0,"message":""},"percent":1000000,"c":"","name":"\b","ids":null})");
  // Zero in a std::optional is a value, so port now appears, at its declared place before percent.
  l.Port = 0;
  l.Ids = {"a"};
  EXPECT_EQ(
      *Marshal(l),
      R"({"status":{"error_code":"","http_code":0,"message":""},"port":0,"percent":1000000,"c":"","name":"\b","ids":["a"]})");
}

TEST(Plain, ReadsLikeTheGeneralReader) {
  Local l;
  // No required keys of its own; keys without regard to letter case.
  ASSERT_FALSE(Unmarshal(R"({"PORT":8,"Name":"n","C":"core","percent":0.5})", l));
  EXPECT_EQ(l.Port, 8);
  EXPECT_EQ(l.Name, "n");
  EXPECT_EQ(l.Core.C, "core");
  EXPECT_EQ(l.Percent, 0.5);
  // An exact match is preferred over a folded one.
  ASSERT_FALSE(Unmarshal(R"({"name":"exact","NAME":"folded"})", l));
  // Both keys lead to the same field, so the one that comes last in the text decides.
  EXPECT_EQ(l.Name, "folded");
  // Null clears what can hold null.
  ASSERT_FALSE(Unmarshal(R"({"port":null,"ids":null})", l));
  // Here the policy differs from the strict one, where null leaves a member as it was: the
  // optional is reset and the list loses its value.
  EXPECT_FALSE(l.Port);
  EXPECT_TRUE(l.Ids.IsNil());

  // The errors come from two readers. Those starting with "json:" name the record, the key and the
  // Go type from the codec's GoType; a strict record inside reports in its own words and counts
  // offsets from its own value, so "x" is at offset 0 although it stands at byte 10 of the whole
  // text.
  struct Case {
    std::string in, err;
  } cases[] = {
      // A strict record inside keeps its own rules.
      {R"({"status":{}})", "key 'error_code' is required"},
      {R"({"nested":{"status":{"error_code":"","http_code":1,"message":""}}})", "key 'tail' is required"},
      {R"({"status":null})", ""},
      // The whole text is checked first, in the general reader's words.
      {R"({"name":"x",})", "invalid character '}' looking for beginning of object key string"},
      {R"({"name":"x"} y)", "invalid character 'y' after top-level value"},
      {R"({"name":)", "unexpected end of JSON input"},
      // Type errors.
      {R"({"port":"8"})", "json: cannot unmarshal string into Go struct field Local.port of type int64"},
      {R"({"port":1.5})", "json: cannot unmarshal number 1.5 into Go struct field Local.port of type int64"},
      {R"({"name":1})", "json: cannot unmarshal number into Go struct field Local.name of type string"},
      {R"({"ids":{}})", "json: cannot unmarshal object into Go struct field Local.ids of type []string"},
      {R"([1])", "json: cannot unmarshal array into Go value of type Local"},
      {R"({"status":"x"})", "parse error: expected { near offset 0 of '\"x\"'"},
  };
  for (const auto& c : cases) {
    Local r;
    Error err = Unmarshal(c.in, r);
    EXPECT_EQ(err ? err.Text() : "", c.err) << c.in;
  }
}

// A list needs no record around it: the codec for lists is enough at the top level. Its elements
// are strict records, so a missing name is an error under the general reader too.
TEST(Plain, ListsAtTheTop) {
  List<Inner> items;
  ASSERT_FALSE(Unmarshal(R"([{"name":"a"},{"name":"b","count":2}])", items));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(*Marshal(items), R"([{"name":"a"},{"name":"b","count":2}])");
  EXPECT_EQ(Unmarshal(R"([{"count":2}])", items).Text(), "key 'name' is required");
}

// A record that holds itself: nesting deeper than the cap is an error.
struct Node {
  std::string Name;
  List<Node> Children;
  static const Table& JsonTable() {
    // The table refers to itself through Children. This works because the operations of a record
    // keep the function that returns its table and call it later, when this static has been
    // initialised.
    static const Table t = Table::Of<Node>("Node", {
                                                       {"name", &Node::Name, Optional},
                                                       {"children", &Node::Children, Optional},
                                                   });
    return t;
  }
};

// Fixes the range for the nesting cap without naming it: 100 nested records must be read and
// written, 3000 must fail when read and 1000 when written.
TEST(Record, DeepNestingIsAnErrorNotACrash) {
  std::string deep;
  // The text never closes its brackets. The depth error has to come before the end of the text is
  // reached, or the message would be a different one.
  for (int i = 0; i < 3000; ++i) deep += R"({"children":[)";
  Node n;
  Error err = UnmarshalJSON(deep, n);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("exceeded max depth"), std::string::npos) << err.Text();

  std::string ok;
  for (int i = 0; i < 100; ++i) ok += R"({"children":[)";
  // The innermost record is {}, and both keys are optional, so an empty name and a list without
  // value are not written. This is what makes the written text equal to the input.
  ok += "{}";
  for (int i = 0; i < 100; ++i) ok += "]}";
  Node fine;
  ASSERT_FALSE(UnmarshalJSON(ok, fine));
  EXPECT_EQ(*MarshalJSON(fine), ok);

  Node tall;
  // Walks down while building. The pointer stays valid because a level's list is not changed again
  // once the pointer to its element has been taken.
  Node* at = &tall;
  for (int i = 0; i < 1000; ++i) {
    at->Children = {Node{}};
    at = &at->Children[0];
  }
  EXPECT_FALSE(MarshalJSON(tall));

  // Skipping a deep unknown value is iterative.
  std::string skip = R"({"name":"x","other":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // The brackets balance, yet the value is refused. Offset 20 is its first bracket, right after
  // the key "other" and its colon, and the quoted text is cut short.
  EXPECT_EQ(UnmarshalJSON(skip, n).Text(),
            "parse error: skipped array/object json value is invalid near offset 20 of '[[[[[[[[[[...'");
}

// Defaults, tags and typed access: what validation, binding and flags use.
struct Settings {
  std::optional<std::string> Type;
  int64_t Port = 0;
  std::optional<bool> Verbose;
  List<std::string> Tags;
  std::optional<double> Ratio;
  static const Table& JsonTable() {
    using R = Settings;
    // The defaults are texts, not values; they take effect when someone passes them to SetText.
    // The test below reaches fields by position, so a new field belongs at the end or the indexes
    // there must move.
    static const Table t = Table::Of<R>(
        "Settings",
        {
            {"type", &R::Type, Optional, {.name = "Type", .def = "http", .tags = R"(yaml:"type" flag:"proxy-type")"}},
            {"port", &R::Port, Required, {.name = "Port", .def = "0"}},
            {"verbose", &R::Verbose, Optional, {.name = "Verbose", .def = "false"}},
            {"tags", &R::Tags, Optional},
            {"ratio", &R::Ratio, Optional},
        });
    return t;
  }
};

// Uses the table without any JSON: looking up names, kinds and tags, finding absent members, and
// setting or fetching a member through its field.
TEST(FieldTable, DescribesTheRecord) {
  const Table& t = Settings::JsonTable();
  ASSERT_EQ(t.Fields().size(), 5u);
  const Field& type = t.Fields()[0];
  EXPECT_EQ(type.Key(), "type");
  EXPECT_EQ(type.Name(), "Type");
  EXPECT_EQ(type.GetKind(), Kind::Text);
  EXPECT_TRUE(type.IsOptionalValue());
  EXPECT_EQ(type.Default(), "http");
  // Tag takes the key and returns the quoted part after it. A key that is not in the text gives an
  // empty string, as with json below.
  EXPECT_EQ(type.Tag("flag"), "proxy-type");
  EXPECT_EQ(type.Tag("yaml"), "type");
  EXPECT_EQ(type.Tag("json"), "");
  EXPECT_EQ(t.Fields()[3].ElemKind(), Kind::Text);
  // Compares addresses, which works because each JsonTable returns the same static object on every
  // call.
  EXPECT_EQ(Outer::JsonTable().Fields()[3].Nested(), &Inner::JsonTable());

  Settings s;
  EXPECT_TRUE(type.IsAbsent(&s));
  EXPECT_TRUE(t.Fields()[3].IsAbsent(&s));   // a list without value
  EXPECT_FALSE(t.Fields()[1].IsAbsent(&s));  // numbers are never absent
  // Fills in defaults the way a caller would. Type and Verbose are absent and get theirs; Port has
  // a default too, but a plain number is not absent, so it is passed over. SetText returns an
  // error, so false means success.
  for (const Field& f : t.Fields()) {
    if (f.Default() && f.IsAbsent(&s)) {
      EXPECT_FALSE(f.SetText(&s, *f.Default())) << f.Key();
    }
  }
  EXPECT_EQ(s.Type, "http");
  // Verbose now holds false instead of holding nothing, a difference the optional keeps.
  EXPECT_EQ(s.Verbose, false);
  EXPECT_FALSE(t.Fields()[1].SetText(&s, "8080"));
  EXPECT_EQ(s.Port, 8080);
  EXPECT_EQ(t.Fields()[1].SetText(&s, "80x").Text(), R"(strconv.ParseInt: parsing "80x": invalid syntax)");
  // The failed parse of "80x" must not store the leading 80; the member changes only when the
  // whole text is a number.
  EXPECT_EQ(s.Port, 8080);
  EXPECT_EQ(t.Fields()[4].SetText(&s, "half").Text(), R"(strconv.ParseFloat: parsing "half": invalid syntax)");
  EXPECT_FALSE(s.Ratio);  // a failed parse leaves an absent member absent
  // An error is expected: the list codec offers no SetText, so a list cannot be set from text.
  EXPECT_TRUE(t.Fields()[3].SetText(&s, "a,b"));
  ASSERT_NE(t.Fields()[1].As<int64_t>(&s), nullptr);
  EXPECT_EQ(*t.Fields()[1].As<int64_t>(&s), 8080);
  // As compares the requested type with the tag stored when the field was made, and answers a
  // mismatch with null instead of a wrongly typed pointer.
  EXPECT_EQ(t.Fields()[1].As<std::string>(&s), nullptr);
}

}  // namespace
}  // namespace tessaro::json

namespace tessaro::json {
namespace {

// A value type of its own, as the parameter runtime's day type plugs in.
struct Day {
  // Starts at the first day of year 1, so even an unset day has a month and a day and is written
  // as 0001-01-01.
  int y = 1, m = 1, d = 1;
};

}  // namespace

// The unnamed namespace is closed for this, because a specialisation has to stand in a namespace
// that encloses the template. It must also come before Booking, whose table makes use of it.
template <>
struct ValueCodec<Day> {
  using Type = Day;
  // A codec outside the built-in ones reports Custom. It offers no IsNil, SetNil or SetText, so
  // OpsOf leaves those entries unset for this type.
  static constexpr Kind kind = Kind::Custom;
  static std::string GoType() { return "types.Date"; }
  // Takes the value as a JSON string first and returns if that failed, so the lexer's own error
  // stands and no second one about the day is added.
  static void Read(Lexer& in, Day& v, const ReadCtx&) {
    std::string s = in.String();
    if (!in.Ok()) return;
    // The length is tested as well because sscanf accepts shorter numbers: 2024-5-1 would match
    // the pattern with its 8 characters. For "May 1" the length of 5 already decides, and v is not
    // touched.
    if (s.size() != 10 || std::sscanf(s.c_str(), "%4d-%2d-%2d", &v.y, &v.m, &v.d) != 3) {
      in.AddError(NewError("bad day " + s));
    }
  }
  static void Write(Writer& w, const Day& v, Policy) {
    char b[16];
    // The quotes are part of the format, because RawString adds none. A four-digit year needs 10
    // characters, two quotes and the final zero, 13 of the 16 bytes.
    std::snprintf(b, sizeof b, "\"%04d-%02d-%02d\"", v.y, v.m, v.d);
    w.RawString(b);
  }
  // A day always counts as a value, so leaving one out takes a std::optional, as with the To
  // member below.
  static bool Empty(const Day&) { return false; }
};

namespace {

// Uses the day both plain and in a std::optional; the field code unwraps the latter, so the codec
// needs no support for absence.
struct Booking {
  Day From;
  std::optional<Day> To;
  static const Table& JsonTable() {
    static const Table t = Table::Of<Booking>("Booking", {
                                                             {"from", &Booking::From, Required},
                                                             {"to", &Booking::To, Optional},
                                                         });
    return t;
  }
};

// Both the strict reader and the general writer reach the codec through the table. Its error comes
// out as it was added, without the "parse error" words and the offset that the lexer's own errors
// carry.
TEST(CustomValues, PlugIntoTables) {
  Booking b;
  ASSERT_FALSE(UnmarshalJSON(R"({"from":"2024-05-01","to":"2024-05-03"})", b));
  EXPECT_EQ(b.To->d, 3);
  EXPECT_EQ(*Marshal(b), R"({"from":"2024-05-01","to":"2024-05-03"})");
  EXPECT_EQ(UnmarshalJSON(R"({"from":"May 1"})", b).Text(), "bad day May 1");
  EXPECT_EQ(Booking::JsonTable().Fields()[0].GetKind(), Kind::Custom);
}

}  // namespace
}  // namespace tessaro::json
