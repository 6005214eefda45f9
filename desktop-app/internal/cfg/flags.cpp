/*
 * Parses the command line once and later replays the settings part of it onto a settings record.
 * The flags are not listed here but collected from the tags in the two field tables, ProgramFlags
 * and AppConfig, into one sorted list that parsing, usage text and replay all share. Program flags
 * are stored straight into the result, while a settings flag is checked against a scratch record
 * and kept as text, because the file and the environment must be read before it is applied. Help
 * and errors are returned as a status with its output, and only ParseCommandLineOrExit prints them
 * and ends the process.
 */
#include "desktop-app/internal/cfg/flags.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/format.h"
#include "desktop-app/internal/cfg/cfg.h"
#include "desktop-app/internal/service/build_values.h"

namespace tessaro::desktop::cfg {
namespace {

enum class FlagKind { Bool, Text, Int, List };

// One flag: a member of ProgramFlags or of AppConfig that has a flag tag.
struct FlagDef {
  // A view into the table's tag text, valid because the tables are static.
  std::string_view name;
  const json::Field* field;
  // Tells which record the field belongs to; using the field with the other record type would
  // touch the wrong memory.
  bool setting;  // of AppConfig
  FlagKind kind;
};

FlagKind KindOf(const json::Field& f) {
  switch (f.GetKind()) {
    case json::Kind::Bool:
      return FlagKind::Bool;
    case json::Kind::Int32:
    case json::Kind::Int64:
      return FlagKind::Int;
    case json::Kind::List:
      return FlagKind::List;
    // Kinds not named above are treated as text.
    default:
      return FlagKind::Text;
  }
}

void AddFlags(const json::Table& table, bool setting, std::vector<FlagDef>& out) {
  for (const json::Field& f : table.Fields()) {
    // A member without a flag tag gives an empty name and is skipped below.
    std::string_view name = f.Tag("flag");
    if (name.empty() || f.Tag("secret") == "true") continue;  // secrets never come from a flag
    out.push_back(FlagDef{name, &f, setting, KindOf(f)});
  }
}

// Every flag, sorted by name as Go's usage lists them.
const std::vector<FlagDef>& Flags() {
  // Built on first use and unchanged afterwards, so pointers returned by FindFlag stay valid.
  static const std::vector<FlagDef> flags = [] {
    std::vector<FlagDef> out;
    AddFlags(ProgramFlags::JsonTable(), false, out);
    AddFlags(AppConfig::JsonTable(), true, out);
    std::sort(out.begin(), out.end(), [](const FlagDef& a, const FlagDef& b) { return a.name < b.name; });
    return out;
  }();
  return flags;
}

const FlagDef* FindFlag(std::string_view name) {
  for (const FlagDef& f : Flags()) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// Items separated by commas or line breaks; an empty text is an empty list.
json::List<std::string> SplitItems(std::string_view text) {
  // Empty() means given but empty, which IsNil() tells apart from a list that was not given.
  json::List<std::string> items = json::List<std::string>::Empty();
  if (text.empty()) return items;
  size_t start = 0;
  for (;;) {
    size_t end = text.find_first_of(",\n", start);
    // On the last item end is npos and substr cuts the length to what is left. Empty items are
    // kept: "a,,b" gives "a", "" and "b".
    items.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return items;
}

// Sets the flag's member; the error is Go's flag value error ("parse error",
// "value out of range").
Error SetValue(const FlagDef& flag, void* rec, std::string_view text) {
  if (flag.kind == FlagKind::List) {
    auto* list = flag.field->As<json::List<std::string>>(rec);
    // Replaces the whole list, so a repeated list flag does not add to the earlier one.
    if (list) *list = SplitItems(text);
    return {};
  }
  Error err = flag.field->SetText(rec, text);
  if (!err) return {};
  // Reduces the field's own message to one of two texts: 99999999999999999999 for -port is out of
  // range, "80x" is a parse error.
  return NewError(err.Text().find("value out of range") != std::string::npos ? "value out of range" : "parse error");
}

// Decides whether usage omits the default: -headless (false) shows none, -auto-upload-log-enabled
// shows "(default true)".
bool IsZeroDefault(const FlagDef& flag, const std::string& text) {
  switch (flag.kind) {
    case FlagKind::Bool:
      return text == "false";
    case FlagKind::Int:
      return text == "0";
    default:
      return text.empty();
  }
}

// One parse, as Go's flag.FlagSet.Parse does it.
class Parser {
 public:
  // Keeps views of both arguments, so they must outlive the parser.
  Parser(std::string_view program, std::span<const std::string> args) : program_(program), args_(args) {}

  CommandLine Run() {
    while (pos_ < args_.size()) {
      if (!ParseOne()) break;
    }
    // pos_ is at the first argument not consumed; after help or a failure args stays empty.
    if (!cl_.exitStatus) cl_.args.assign(args_.begin() + static_cast<std::ptrdiff_t>(pos_), args_.end());
    // Moves the result out, so a parser can run only once.
    return std::move(cl_);
  }

 private:
  // False when parsing ends here (not a flag, "--", or a failure).
  bool ParseOne() {
    std::string_view s = args_[pos_];
    // Also ends at an empty argument or a lone "-". pos_ does not move, so that argument stays in
    // the remaining ones.
    if (s.size() < 2 || s[0] != '-') return false;
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // "--" ends the flags
        ++pos_;
        return false;
      }
    }
    std::string_view name = s.substr(dashes);
    // "---x" leaves "-x" and "-=x" leaves "=x" after the dashes; both are refused here.
    if (name.empty() || name[0] == '-' || name[0] == '=') return Failf(Sprintf("bad flag syntax: %s", s));
    // Step past the flag now, so that pos_ points at a possible value in the next argument.
    ++pos_;
    std::optional<std::string_view> value;
    // Splits at the first "=" only: "-app-bin-path=a=b" has the value "a=b". "--origins=" has a
    // value, the empty text.
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const FlagDef* flag = FindFlag(name);
    if (!flag) {
      // Looked up only after the table, so a defined flag named "h" or "help" would win.
      if (name == "help" || name == "h") return Help();
      return Failf(Sprintf("flag provided but not defined: -%s", name));
    }
    // The scratch record only checks that the text fits the member; its contents are never handed
    // out.
    void* rec = flag->setting ? static_cast<void*>(&scratch_) : static_cast<void*>(&cl_.program);
    if (flag->kind == FlagKind::Bool) {
      // A flag flag takes its value only after "=", never the next argument.
      if (Error err = SetValue(*flag, rec, value.value_or("true"))) {
        // The fallback "true" is accepted, so an error here means that value is set.
        return Failf(Sprintf("invalid boolean value %q for -%s: %v", *value, name, err));
      }
    } else {
      // The next argument is taken even if it starts with "-", so "--cli-version -1.2" works.
      if (!value && pos_ < args_.size()) value = args_[pos_++];
      if (!value) return Failf(Sprintf("flag needs an argument: -%s", name));
      if (Error err = SetValue(*flag, rec, *value)) {
        return Failf(Sprintf("invalid value %q for flag -%s: %v", *value, name, err));
      }
    }
    // Recorded only after the check passed, so replaying the text later can ignore errors.
    if (flag->setting) cl_.settings.emplace_back(std::string(flag->field->Name()), value.value_or("true"));
    return true;
  }

  // Returns false so that ParseOne can return the call directly and stop the loop.
  bool Failf(std::string message) {
    cl_.exitStatus = 2;
    cl_.output = message + "\n" + Usage(program_);
    return false;
  }

  bool Help() {
    // Zero still counts as set: callers must test whether exitStatus is present, not its value.
    cl_.exitStatus = 0;
    cl_.output = Usage(program_);
    return false;
  }

  std::string_view program_;
  std::span<const std::string> args_;
  size_t pos_ = 0;
  CommandLine cl_;
  AppConfig scratch_;  // where settings values are checked
};

}  // namespace

namespace detail {

std::string MemberText(const json::Field& f, const void* rec, bool goList) {
  // As gives null when the member has another type, so the first match decides; an unsupported
  // type ends as empty text.
  if (const auto* b = f.As<bool>(rec)) return *b ? "true" : "false";
  if (const auto* s = f.As<std::string>(rec)) return *s;
  if (const auto* i = f.As<int64_t>(rec)) return std::to_string(*i);
  if (const auto* i = f.As<int32_t>(rec)) return std::to_string(*i);
  if (const auto* l = f.As<json::List<std::string>>(rec)) {
    std::string out;
    // The items "a" and "b" become "[a b]" with goList and "a,b" without.
    for (size_t i = 0; i < l->size(); ++i) out += (i ? (goList ? " " : ",") : "") + (*l)[i];
    return goList ? "[" + out + "]" : out;
  }
  return "";
}

}  // namespace detail

ProgramFlags::ProgramFlags() : AppProtocol(std::string(service::Tenant) + "app") {}

const json::Table& ProgramFlags::JsonTable() {
  using R = ProgramFlags;
  constexpr auto O = json::Optional;
  static const json::Table t = json::Table::Of<R>(
      "ProgramFlags",
      {
          {"registerappprotocol",
           &R::RegisterAppProtocol,
           O,
           {.name = "RegisterAppProtocol", .tags = R"(flag:"register-app-protocol")"}},
          {"appprotocol", &R::AppProtocol, O, {.name = "AppProtocol", .tags = R"(flag:"app-protocol")"}},
          {"appbinpath", &R::AppBinPath, O, {.name = "AppBinPath", .tags = R"(flag:"app-bin-path")"}},
          {"headless", &R::Headless, O, {.name = "Headless", .tags = R"(flag:"headless")"}},
      },
      {.policy = json::Policy::Plain});
  return t;
}

CommandLine ParseCommandLine(std::string_view programPath, std::span<const std::string> args) {
  return Parser(programPath, args).Run();
}

CommandLine ParseCommandLineOrExit(int argc, char** argv) {
  std::string program = argc > 0 && argv[0] ? argv[0] : "";
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  CommandLine cl = ParseCommandLine(program, args);
  // RunMain calls this before it takes the app lock, so ending here leaves no lock held.
  if (cl.exitStatus) {
    std::fputs(cl.output.c_str(), stderr);
    std::fflush(stderr);
    std::exit(*cl.exitStatus);
  }
  return cl;
}

std::string Usage(std::string_view programPath) {
  // Fresh records supply the defaults, so the text is the same whatever was parsed before.
  const ProgramFlags program;
  const AppConfig settings;
  std::string out = Sprintf("Usage of %s:\n", programPath);
  for (const FlagDef& flag : Flags()) {
    const void* rec = flag.setting ? static_cast<const void*>(&settings) : static_cast<const void*>(&program);
    // For a one-letter name this is four characters long, the limit tested below for staying on
    // one line.
    std::string line = Sprintf("  -%s", flag.name);
    switch (flag.kind) {
      case FlagKind::Bool:
        break;
      case FlagKind::Text:
        line += " string";
        break;
      case FlagKind::Int:
        line += " int";
        break;
      case FlagKind::List:
        line += " value";
        break;
    }
    // Go puts the usage of a one-letter flag flag on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    // Without a usage tag nothing is added, and the entry ends after the tab or goes on with the
    // default.
    line += flag.field->Tag("usage");
    std::string def = detail::MemberText(*flag.field, rec, false);
    if (!IsZeroDefault(flag, def)) {
      line += flag.kind == FlagKind::Text ? Sprintf(" (default %q)", def) : Sprintf(" (default %s)", def);
    }
    out += line + "\n";
  }
  return out;
}

// Changes only members that have a flag in cl. Entries are applied in order, so for "-port 1 -port
// 2" the port ends as 2.
void ApplySettingsFlags(const CommandLine& cl, AppConfig& cfg) {
  for (const auto& [member, text] : cl.settings) {
    for (const FlagDef& flag : Flags()) {
      if (flag.setting && flag.field->Name() == member) {
        (void)SetValue(flag, &cfg, text);  // checked when parsed
        break;
      }
    }
  }
}

}  // namespace tessaro::desktop::cfg
