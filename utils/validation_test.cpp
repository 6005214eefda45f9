/*
 * Exercises record validation, the mapping from header to mode and the two flag converters on
 * small records declared here. The tables pair JSON keys with members and hold defaults as text,
 * and the records nest from QuickProfileV3 through ParamsV3 and Fingerprint down to Navigator. The
 * validation tests pass a record by value to ValidateAndPopulateJSON and compare both halves of
 * the returned pair, the copy and the error. Expected messages are literal texts that follow the
 * order of the table rows, so moving a row or changing a default changes what the tests must
 * expect.
 */
#include "utils/validation.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tessaro::utils {
namespace {

using json::Table;

// Records shaped as the local API's request records that are validated.

struct StartV2 {
  std::string ProfileID;
  std::optional<bool> HeadlessMode;
  std::optional<std::string> WindowMode;
  static const Table& JsonTable() {
    using R = StartV2;
    // Built once, on the first call, and kept until the program ends, so the returned reference
    // stays valid.
    static const Table t =
        Table::Of<R>("StartBrowserProfileV2Params",
                     {
                         {"profile_id", &R::ProfileID, json::Required, {.name = "ProfileID"}},
                         {"headless_mode", &R::HeadlessMode, json::Optional, {.name = "HeadlessMode", .def = "false"}},
                         {"window_mode", &R::WindowMode, json::Optional, {.name = "WindowMode"}},
                     },
                     {.policy = json::Policy::Plain});
    return t;
  }
};

// Host is required but a plain text, so it has no absent state. Type is the one field here that
// strict mode can report, as Port has no default.
struct Proxy {
  std::string Host;
  std::optional<int64_t> Port;
  std::optional<std::string> Type;
  static const Table& JsonTable() {
    using R = Proxy;
    static const Table t =
        Table::Of<R>("Proxy", {
                                  {"host", &R::Host, json::Required, {.name = "Host"}},
                                  {"port", &R::Port, json::Optional, {.name = "Port"}},
                                  {"type", &R::Type, json::Optional, {.name = "Type", .def = "http"}},
                              });
    return t;
  }
};

// clang-format off
#define FLAG_FIELDS(X) \
  X(AudioMasking, "audio_masking", "natural") \
  X(CanvasNoise, "canvas_noise", "mask") \
  X(FontsMasking, "fonts_masking", "mask") \
  X(GeolocationMasking, "geolocation_masking", "mask") \
  X(GeolocationPopup, "geolocation_popup", "prompt") \
  X(GraphicsMasking, "graphics_masking", "mask") \
  X(GraphicsNoise, "graphics_noise", "natural") \
  X(LocalizationMasking, "localization_masking", "mask") \
  X(MediaDevicesMasking, "media_devices_masking", "mask") \
  X(NavigatorMasking, "navigator_masking", "mask") \
  X(PortsMasking, "ports_masking", "natural") \
  X(ProxyMasking, "proxy_masking", "disabled") \
  X(QuicMode, "quic_mode", "disabled") \
  X(ScreenMasking, "screen_masking", "mask") \
  X(StartupBehavior, "startup_behavior", "recover") \
  X(TimezoneMasking, "timezone_masking", "mask") \
  X(WebrtcMasking, "webrtc_masking", "mask")
// clang-format on

struct FlagsOptional {
#define MEMBER(name, key, def) std::optional<std::string> name;
  FLAG_FIELDS(MEMBER)
#undef MEMBER
  friend bool operator==(const FlagsOptional&, const FlagsOptional&) = default;
  static const Table& JsonTable() {
    using R = FlagsOptional;
// #member turns the member into its name text, so the first row becomes {"audio_masking",
// &R::AudioMasking, json::Optional, {.name = "AudioMasking", .def = "natural"}}. The comma left
// after the last row is allowed in a braced list.
#define FIELD(member, key, d) {key, &R::member, json::Optional, {.name = #member, .def = d}},
    static const Table t = Table::Of<R>("ProfileMetaFlagsOptional", {FLAG_FIELDS(FIELD)});
#undef FIELD
    return t;
  }
};

// The required form: texts, three of them optional.
struct Flags {
  // These types differ, so one macro like MEMBER cannot declare them all, yet the table still
  // comes from FLAG_FIELDS. A new row there needs a member of the same name here, or &R::member
  // does not compile.
  std::string AudioMasking;
  std::optional<std::string> CanvasNoise;
  std::string FontsMasking, GeolocationMasking, GeolocationPopup, GraphicsMasking, GraphicsNoise, LocalizationMasking,
      MediaDevicesMasking, NavigatorMasking, PortsMasking, ProxyMasking;
  std::optional<std::string> QuicMode;
  std::string ScreenMasking;
  std::optional<std::string> StartupBehavior;
  std::string TimezoneMasking, WebrtcMasking;
  friend bool operator==(const Flags&, const Flags&) = default;
  static const Table& JsonTable() {
    using R = Flags;
// The rows of the optional CanvasNoise, QuicMode and StartupBehavior are marked Required too. The
// converters pair fields by key, and an absent one is still carried over as absent.
#define FIELD(member, key, d) json::Field::Make(key, &R::member, json::Presence::Required, {.name = #member, .def = d}),
    static const Table t = Table::Of<R>("ProfileMetaFlags", {FLAG_FIELDS(FIELD)});
#undef FIELD
    return t;
  }
};

// The default is the text "5" for an int64_t, so applying it involves a parse that can fail.
// BadDefaultFillsNothing provokes that by substituting "five".
struct Navigator {
  std::optional<int64_t> MaxTouchPoints;
  std::optional<std::string> UserAgent;
  static const Table& JsonTable() {
    using R = Navigator;
    static const Table t = Table::Of<R>(
        "Navigator",
        {
            {"max_touch_points", &R::MaxTouchPoints, json::Optional, {.name = "MaxTouchPoints", .def = "5"}},
            {"user_agent", &R::UserAgent, json::Optional, {.name = "UserAgent"}},
        });
    return t;
  }
};

struct Fingerprint {
  std::optional<Navigator> Nav;
  static const Table& JsonTable() {
    using R = Fingerprint;
    static const Table t =
        Table::Of<R>("FingerprintData", {{"navigator", &R::Nav, json::Optional, {.name = "Navigator"}}});
    return t;
  }
};

// None of the four fields has a default, so an absent one is neither filled nor reported. The
// records behind them are entered in row order: fingerprint, flags, proxy.
struct ParamsV3 {
  json::List<std::string> CustomStartUrls;
  std::optional<Fingerprint> Fp;
  std::optional<FlagsOptional> Fl;
  std::optional<Proxy> Px;
  static const Table& JsonTable() {
    using R = ParamsV3;
    static const Table t =
        Table::Of<R>("QuickProfileMetaParamsV3",
                     {
                         {"custom_start_urls", &R::CustomStartUrls, json::Optional, {.name = "CustomStartUrls"}},
                         {"fingerprint", &R::Fp, json::Optional, {.name = "Fingerprint"}},
                         {"flags", &R::Fl, json::Optional, {.name = "Flags"}},
                         {"proxy", &R::Px, json::Optional, {.name = "Proxy"}},
                     });
    return t;
  }
};

struct QuickProfileV3 {
  std::optional<std::string> BrowserType;
  std::optional<bool> IsHeadless;
  std::optional<std::string> OsType;
  std::optional<ParamsV3> Parameters;
  static const Table& JsonTable() {
    using R = QuickProfileV3;
    static const Table t =
        Table::Of<R>("QuickProfile",
                     {
                         {"browser_type", &R::BrowserType, json::Optional, {.name = "BrowserType", .def = "verdin"}},
                         {"is_headless", &R::IsHeadless, json::Optional, {.name = "IsHeadless", .def = "false"}},
                         {"os_type", &R::OsType, json::Optional, {.name = "OsType", .def = "windows"}},
                         {"parameters", &R::Parameters, json::Optional, {.name = "Parameters"}},
                     },
                     {.policy = json::Policy::Plain});
    return t;
  }
};

// Fields that can be absent although required, between others.
struct Several {
  json::List<std::string> Ids;
  int64_t Count = 0;
  std::optional<std::string> Note;
  std::optional<std::string> Kind;
  json::List<std::string> Tags;
  std::optional<int64_t> Limit;
  static const Table& JsonTable() {
    using R = Several;
    // Kind is Nullable without a default and is refused when absent in both modes, just like the
    // Required list Ids. Limit has "-" as its own default and "9" under a second tag, alt, so the
    // tag in use decides whether it gets a value.
    static const Table t = Table::Of<R>(
        "Several", {
                       {"ids", &R::Ids, json::Required, {.name = "Ids"}},
                       {"count", &R::Count, json::Required, {.name = "Count"}},
                       {"note", &R::Note, json::Optional, {.name = "Note"}},
                       {"kind", &R::Kind, json::Nullable, {.name = "Kind"}},
                       {"tags", &R::Tags, json::Optional, {.name = "Tags", .def = "a,b"}},
                       {"limit", &R::Limit, json::Optional, {.name = "Limit", .def = "-", .tags = R"(alt:"9")"}},
                   });
    return t;
  }
};

TEST(Validation, V2StartHeadlessDefault) {
  StartV2 in{.ProfileID = "p", .HeadlessMode = std::nullopt, .WindowMode = std::nullopt};
  auto [filled, err] = ValidateAndPopulateJSON(in, PopulateDefaults);
  ASSERT_FALSE(err) << err.Text();
  // An empty optional does not compare equal to false, so this also proves that the field was set.
  EXPECT_EQ(filled.HeadlessMode, false);
  EXPECT_FALSE(filled.WindowMode);  // no default
  EXPECT_FALSE(in.HeadlessMode);    // the caller's record is untouched

  auto [strict, serr] = ValidateAndPopulateJSON(in, StrictValidation);
  ASSERT_TRUE(serr);
  EXPECT_TRUE(Is(serr, ErrMissingFieldValue));
  EXPECT_EQ(serr.Text(), "missing field value: missing field 'headless_mode' in strict-mode");
  EXPECT_FALSE(strict.HeadlessMode);

  in.HeadlessMode = true;
  auto [same, ok] = ValidateAndPopulateJSON(in, StrictValidation);
  // ok is an Error, and a false one means there was none. WindowMode is still absent, which strict
  // mode accepts because it is neither required nor defaulted.
  EXPECT_FALSE(ok);
  EXPECT_EQ(same.HeadlessMode, true);
}

// Messages of every missing field, in field order, in one error.
TEST(Validation, MissingFieldsReportedTogetherInOrder) {
  Several s;
  // Without a value here strict mode would also name 'tags', because its default "a,b" makes an
  // absent list count as missing.
  s.Tags = {"x"};
  auto [_, strict] = ValidateAndPopulateJSON(s, StrictValidation);
  // Count is zero, which is a value. Note has no default and the "-" of Limit counts as none, so
  // only ids and kind are left to report.
  EXPECT_EQ(strict.Text(),
            "missing field value: missing field 'ids' in strict-mode, missing field 'kind' in strict-mode");
  auto [filled, populate] = ValidateAndPopulateJSON(s, PopulateDefaults);
  EXPECT_EQ(populate.Text(), "missing field value: missing required field 'ids', missing required field 'kind'");
  EXPECT_TRUE(Is(populate, ErrMissingFieldValue));

  // Lists take their default split at ","; "-" means no default.
  Several full{.Ids = {"1"}, .Count = 0, .Note = std::nullopt, .Kind = "k", .Tags = {}, .Limit = std::nullopt};
  auto [got, err] = ValidateAndPopulateJSON(full, PopulateDefaults);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(got.Tags, (json::List<std::string>{"a", "b"}));
  EXPECT_FALSE(got.Limit);
  // Another default tag can be named.
  auto [alt, aerr] = ValidateAndPopulateJSON(full, PopulateDefaults,
                                             ValidationOption([](ValidationOptions& o) { o.defaultValueTag = "alt"; }));
  ASSERT_FALSE(aerr) << aerr.Text();
  // The named tag takes the place of the default one instead of adding to it: Limit reads alt:"9",
  // while Tags has no alt tag, so its "a,b" is not used and it stays nil.
  EXPECT_EQ(alt.Limit, 9);
  EXPECT_TRUE(alt.Tags.IsNil());
}

TEST(Validation, ProxyHostIsNeverMissing) {
  Proxy p;
  auto [strictCopy, strict] = ValidateAndPopulateJSON(p, StrictValidation);
  EXPECT_EQ(strict.Text(), "missing field value: missing field 'type' in strict-mode");
  auto [filled, err] = ValidateAndPopulateJSON(p, PopulateDefaults);
  ASSERT_FALSE(err);
  EXPECT_EQ(filled.Type, "http");
  EXPECT_EQ(filled.Host, "");
  p.Type = "socks5";
  EXPECT_FALSE(ValidateAndPopulateJSON(p, StrictValidation).second);
}

TEST(Validation, QuickProfileDefaultsReachOnlyPresentRecords) {
  QuickProfileV3 bare;
  auto [top, err] = ValidateAndPopulateJSON(bare, PopulateDefaults);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(top.BrowserType, "verdin");
  EXPECT_EQ(top.IsHeadless, false);
  EXPECT_EQ(top.OsType, "windows");
  EXPECT_FALSE(top.Parameters);  // records behind absent references stay untouched

  QuickProfileV3 q;
  // The optionals are filled from the outside in, since reaching through an empty one with -> is
  // undefined.
  q.Parameters.emplace();
  q.Parameters->Fl.emplace();
  q.Parameters->Fp.emplace();
  q.Parameters->Fp->Nav.emplace();
  q.Parameters->Px = Proxy{.Host = "h", .Port = std::nullopt, .Type = std::nullopt};
  auto [full, ferr] =
      ValidateAndPopulateJSON(q, PopulateDefaults, WithCustomSubstituteValues({{"graphics_noise", "mask"}}));
  ASSERT_FALSE(ferr) << ferr.Text();
  const FlagsOptional& f = *full.Parameters->Fl;
  EXPECT_EQ(f.AudioMasking, "natural");
  EXPECT_EQ(f.GraphicsNoise, "mask");  // the substitute
  EXPECT_EQ(f.PortsMasking, "natural");
  EXPECT_EQ(f.CanvasNoise, "mask");
  EXPECT_EQ(f.GeolocationPopup, "prompt");
  EXPECT_EQ(f.QuicMode, "disabled");
  EXPECT_EQ(f.StartupBehavior, "recover");
  EXPECT_EQ(f.WebrtcMasking, "mask");
  EXPECT_EQ(full.Parameters->Fp->Nav->MaxTouchPoints, 5);
  EXPECT_EQ(full.Parameters->Px->Type, "http");
  EXPECT_TRUE(full.Parameters->CustomStartUrls.IsNil());

  // Strict mode names every absent defaulted field, nested ones included.
  auto [_, strict] = ValidateAndPopulateJSON(q, StrictValidation);
  // q was passed by value above, so its fields are still absent. After the three top fields the
  // walk enters parameters, where the navigator inside fingerprint gives max_touch_points before
  // flags gives audio_masking. custom_start_urls and user_agent have no default and are not named.
  EXPECT_TRUE(
      strict.Text().starts_with("missing field value: missing field 'browser_type' in strict-mode, "
                                "missing field 'is_headless' in strict-mode, missing field 'os_type' in "
                                "strict-mode, missing field 'max_touch_points' in strict-mode, missing field "
                                "'audio_masking' in strict-mode"))
      << strict.Text();
  // webrtc_masking is the last flag row and proxy the last row of ParamsV3, so the type of the
  // proxy closes the list.
  EXPECT_TRUE(
      strict.Text().ends_with("missing field 'webrtc_masking' in strict-mode, missing field 'type' in strict-mode"))
      << strict.Text();
}

TEST(Validation, EmptySubstitutesKeepDefaults) {
  QuickProfileV3 q;
  // Options run from left to right on one ValidationOptions. The empty map changes nothing, and
  // the second replaces only the default of os_type, so browser_type keeps "verdin" from its
  // table.
  auto [got, err] = ValidateAndPopulateJSON(q, PopulateDefaults, WithCustomSubstituteValues({}),
                                            WithCustomSubstituteValues({{"os_type", "linux"}}));
  ASSERT_FALSE(err);
  EXPECT_EQ(got.OsType, "linux");
  EXPECT_EQ(got.BrowserType, "verdin");
}

TEST(Validation, UnsupportedModeAndStructuralErrors) {
  auto mode0 = static_cast<ValidationMode>(0);
  // The mode is refused only once there is a field to check: the empty table of NoChecked below
  // gives no error with the same mode.
  EXPECT_EQ(ValidateAndPopulateJSON(StartV2{}, mode0).second.Text(), "unsupported validation mode: Unknown");
  struct NoChecked {
    static const Table& JsonTable() {
      static const Table t = Table::Of<NoChecked>("NoChecked", {});
      return t;
    }
  };
  EXPECT_FALSE(ValidateAndPopulateJSON(NoChecked{}, mode0).second);
  EXPECT_EQ(ValidateAndPopulateJSON(std::string("x"), PopulateDefaults).second.Text(), "expected struct, got string");
  // ValidateAndPopulateJSON tests for an optional before it asks for a kind name, so this reports
  // "ptr" even around a record and whether or not it holds a value.
  EXPECT_EQ(ValidateAndPopulateJSON(std::optional<Proxy>(), PopulateDefaults).second.Text(),
            "expected struct, got ptr");
}

// A default that does not fit its field fails the call and fills nothing.
TEST(Validation, BadDefaultFillsNothing) {
  QuickProfileV3 q;
  q.Parameters.emplace();
  q.Parameters->Fp.emplace();
  q.Parameters->Fp->Nav.emplace();
  // Four defaults are pending, three of the top record and this one. They go into a second copy,
  // so when "five" fails to parse that copy is dropped and the record comes back as it was given,
  // without even the valid "verdin".
  auto [got, err] =
      ValidateAndPopulateJSON(q, PopulateDefaults, WithCustomSubstituteValues({{"max_touch_points", "five"}}));
  ASSERT_TRUE(err);
  // The path joins the table names of the fields with dots, not their JSON keys or the C++
  // members: Fingerprint, not fingerprint or Fp.
  EXPECT_EQ(err.Text(), R"(cannot apply default "five" to 'Parameters.Fingerprint.Navigator.MaxTouchPoints': )"
                        R"(strconv.ParseInt: parsing "five": invalid syntax)");
  EXPECT_FALSE(got.BrowserType);
  EXPECT_FALSE(got.Parameters->Fp->Nav->MaxTouchPoints);
}

TEST(Validation, ModeFromHeader) {
  EXPECT_EQ(GetModeFromString("true"), StrictValidation);
  // Nothing is trimmed or case-folded, so " true" with its leading space and "TRUE" both mean
  // populate.
  for (std::string_view h : {"", "True", "TRUE", "1", "yes", "false", " true"}) {
    EXPECT_EQ(GetModeFromString(h), PopulateDefaults) << h;
  }
}

TEST(FlagConverters, BothWays) {
  Flags flags;
  flags.AudioMasking = "mask";
  flags.WebrtcMasking = "";  // empty stays present
  flags.QuicMode = "disabled";
  FlagsOptional opt = FlagsToOptionalFlags<FlagsOptional>(flags);
  EXPECT_EQ(opt.AudioMasking, "mask");
  EXPECT_EQ(opt.WebrtcMasking, "");
  EXPECT_EQ(opt.FontsMasking, "");
  EXPECT_EQ(opt.QuicMode, "disabled");
  // CanvasNoise was absent in flags and stays so, although its row in the table has the default
  // "mask".
  EXPECT_FALSE(opt.CanvasNoise);
  EXPECT_FALSE(opt.StartupBehavior);

  FlagsOptional none;
  Flags back = OptionalFlagsToFlags<Flags>(none);
  // Nothing is present to copy, so the members keep what Flags out{} gave them: empty texts and
  // absent optionals.
  EXPECT_EQ(back, Flags{});
  none.GraphicsNoise = "natural";
  none.StartupBehavior = "custom";
  back = OptionalFlagsToFlags<Flags>(none);
  EXPECT_EQ(back.GraphicsNoise, "natural");
  EXPECT_EQ(back.StartupBehavior, "custom");
  EXPECT_EQ(back.AudioMasking, "");
  EXPECT_FALSE(back.CanvasNoise);
  // The round trip loses nothing in this direction. Starting from FlagsOptional it could, as an
  // absent AudioMasking would come back as a present empty text.
  EXPECT_EQ(OptionalFlagsToFlags<Flags>(FlagsToOptionalFlags<FlagsOptional>(flags)), flags);
}

}  // namespace
}  // namespace tessaro::utils
