/*
 * Fills a settings record from a YAML file and environment variables. The loader picks a path,
 * reads and parses the file, and flattens the record's field table into dotted lower-case keys.
 * For each key it then tries the environment and after that the YAML tree, with scalars from both
 * going through the same text conversion. A null tree means there is no file to consult. Values
 * that do not convert are collected and returned as one error, while the remaining keys still
 * apply.
 */
#include "common/json/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <limits>

#include "common/format.h"
#include "common/logger.h"
#include "common/oserror.h"

namespace tessaro::common {
namespace {

// Changes ASCII letters only and ignores the locale; other bytes pass through as they are.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return out;
}

// The search folder and the file of the loader.
std::string ConfigPath(std::string_view dir, std::string_view file, const EnvLookup& env) {
  std::string folder(dir);
  if (folder.empty()) {
    // MODE is consulted only when no folder was given, and through the caller's lookup, so a test
    // can supply it.
    std::optional<std::string> mode = env("MODE");
    if (mode && *mode == "DOCKER") {
      folder = "/configs";
    } else if (mode && *mode == "TESTS") {
      folder = "../../configs";
    } else {
      folder = "configs";
    }
  }
  std::string name = file.empty() ? std::string("config.yaml") : std::string(file);
  // The folder cannot be empty here, so back() is valid. "/configs" gains a slash and "/configs/"
  // keeps its own.
  if (folder.back() != '/') folder += '/';
  return folder + name;
}

// The whole file; nullopt when it does not exist.
Result<std::optional<std::string>> ReadConfigFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file gives an empty optional, which the caller can tell from a file that exists
    // with no content.
    if (errno == ENOENT) return std::optional<std::string>();
    return Fail(PathError("open", path, errno));
  }
  std::string data;
  char buf[16 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any data arrived; try again.
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      int e = errno;
      ::close(fd);
      return Fail(PathError("read", path, e));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    // Checked after each chunk, so memory passes the limit by at most one buffer. A file of
    // exactly 16 MiB is accepted.
    if (data.size() > 16 * 1024 * 1024) {
      ::close(fd);
      return Fail(Errorf("read %s: configuration file larger than 16 MiB", path));
    }
  }
  ::close(fd);
  return std::optional<std::string>(std::move(data));
}

// The node under a key, looked up without regard to case (the last of
// repeated keys wins); nested keys are joined with ".". Nodes are rebound
// with reset: assigning a YAML::Node would write into the tree.
bool Lookup(const YAML::Node& root, std::string_view key, YAML::Node& out) {
  // Descends one key part per round: "server.port" first finds "server" in the root, then "port"
  // in the node below it. Copying a YAML::Node copies a handle, not the tree.
  YAML::Node node(root);
  while (true) {
    size_t dot = key.find('.');
    std::string_view part = key.substr(0, dot);
    // A scalar or sequence in the middle of the path means the key is absent, not that the file is
    // wrong.
    if (!node.IsMap()) return false;
    YAML::Node found;
    bool have = false;
    for (const auto& kv : node) {
      // Only the file's key is lowered here, so the key passed in must already be lower case, as
      // KeyOf makes it.
      if (kv.first.IsScalar() && Lower(kv.first.Scalar()) == part) {
        found.reset(kv.second);
        have = true;
      }
    }
    if (!have) return false;
    node.reset(found);
    if (dot == std::string_view::npos) {
      out.reset(node);
      return true;
    }
    key.remove_prefix(dot + 1);
  }
}

// Go's strconv.ParseInt(s, 0, 64): a sign, then decimal or 0x/0o/0b digits,
// with "_" between digits when a prefix is given.
std::optional<int64_t> ParseIntText(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  bool prefixed = false;
  if (s.size() > 2 && s[0] == '0') {
    // Setting this bit folds an upper-case prefix letter to lower case, so 0X10 reads like 0x10
    // and gives 16.
    char p = static_cast<char>(s[1] | 0x20);
    if (p == 'x') base = 16, prefixed = true;
    if (p == 'o') base = 8, prefixed = true;
    if (p == 'b') base = 2, prefixed = true;
  } else if (s.size() > 1 && s[0] == '0') {
    base = 8;
  }
  std::string digits;
  for (size_t i = prefixed ? 2 : 0; i < s.size(); ++i) {
    if (s[i] == '_' && prefixed) continue;
    digits += s[i];
  }
  if (digits.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
  // Requires the whole text to be digits of the base: "12ab" stops at "a" and is refused. A value
  // beyond 64 bits fails through ec.
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  if (neg) {
    // The negative range reaches one further than the positive, so -9223372036854775808 is
    // accepted while the same digits without the sign are not.
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1) return std::nullopt;
    // Negating as unsigned avoids the signed overflow that the lowest value would cause.
    return static_cast<int64_t>(0 - v);
  }
  if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return static_cast<int64_t>(v);
}

// Empty text gives no items, but a trailing comma gives an empty last one: "x,y," becomes "x", "y"
// and "". Spaces are not trimmed.
std::vector<std::string> SplitList(std::string_view s) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  size_t start = 0;
  for (;;) {
    size_t comma = s.find(',', start);
    // Without a further comma the length is larger than what remains, and substr cuts it to the
    // rest of the text.
    out.emplace_back(s.substr(start, comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// One settings member: its key, the record it lives in and its field.
struct Setting {
  std::string key;
  void* rec;
  const json::Field* field;
  bool secret;
};

// Only the part of the yaml tag before a comma names the key; when that is empty, the field name
// is used, then the JSON key.
std::string KeyOf(const json::Field& f) {
  std::string_view yaml = f.Tag("yaml");
  yaml = yaml.substr(0, yaml.find(','));
  if (!yaml.empty()) return Lower(yaml);
  return Lower(f.Name().empty() ? f.Key() : f.Name());
}

bool IsTextList(const json::Field& f) {
  return f.GetKind() == json::Kind::List && f.ElemKind() == json::Kind::Text && !f.IsOptionalValue();
}

// Flattens nested records depth first. An inlined record adds nothing to the prefix, while a
// nested one adds its key and a dot: "port" within "server" becomes "server.port". An optional
// record is not entered and counts as a single setting.
void Collect(const json::Table& table, void* rec, const std::string& prefix, std::vector<Setting>& out) {
  for (const json::Field& f : table.Fields()) {
    if (f.Tag("yaml") == "-") continue;
    bool secret = f.Tag("secret") == "true";
    if (f.GetPresence() == json::Presence::Inlined) {
      Collect(*f.Nested(), f.Member(rec), prefix, out);
    } else if (f.GetKind() == json::Kind::Record && !f.IsOptionalValue()) {
      // Passes the nested record's own address, because a field is applied to the record that
      // directly holds it.
      Collect(*f.Nested(), f.Member(rec), prefix + KeyOf(f) + ".", out);
    } else {
      out.push_back(Setting{prefix + KeyOf(f), rec, &f, secret});
    }
  }
}

// Completes the "is not ..." part of the error messages.
std::string_view KindName(const json::Field& f) {
  if (IsTextList(f)) return "a list of texts";
  switch (f.GetKind()) {
    case json::Kind::Bool:
      return "a flag";
    case json::Kind::Int32:
    case json::Kind::Int64:
      return "an integer";
    case json::Kind::Float32:
    case json::Kind::Float64:
      return "a number";
    case json::Kind::Text:
      return "a text";
    case json::Kind::Time:
      return "a time";
    default:
      return f.Ops().goType && f.Ops().goType() == "time.Duration" ? "a duration" : "a value";
  }
}

// Sets the member from a text (an environment value or a YAML scalar).
bool SetFromText(const Setting& s, std::string_view text) {
  const json::Field& f = *s.field;
  if (IsTextList(f)) {
    auto* list = f.As<json::List<std::string>>(s.rec);
    if (!list) return false;
    *list = json::List<std::string>(SplitList(text));
    return true;
  }
  if (f.GetKind() == json::Kind::Int32 || f.GetKind() == json::Kind::Int64) {
    // Numbers as the configuration library reads them: with a sign and a base prefix.
    auto v = ParseIntText(text);
    // Rewritten in decimal, so "0x10" reaches SetText as "16". A true result from SetText means
    // failure, hence the negation.
    return v && !f.SetText(s.rec, std::to_string(*v));
  }
  return !f.SetText(s.rec, text);
}

// Scalars take the same path as environment text, so a list may also be written in the file as one
// comma-separated text.
bool SetFromNode(const Setting& s, const YAML::Node& node) {
  if (node.IsScalar()) return SetFromText(s, node.Scalar());
  if (node.IsSequence() && IsTextList(*s.field)) {
    auto* list = s.field->As<json::List<std::string>>(s.rec);
    if (!list) return false;
    // Built aside and moved in at the end, so an item that is not a scalar leaves the member's old
    // list in place.
    json::List<std::string> items = json::List<std::string>::Empty();
    for (const auto& item : node) {
      if (!item.IsScalar()) return false;
      items.push_back(item.Scalar());
    }
    *list = std::move(items);
    return true;
  }
  return false;
}

void Report(const ConfigSource& source, const Error& err, bool envStillApplies = false) {
  std::shared_ptr<Logger> logger = source.log ? source.log : AppLogger();
  if (logger) {
    if (envStillApplies) {
      logger->Warnf("settings: %v; the environment still applies", err);
    } else {
      logger->Warnf("settings: %v; the defaults stay", err);
    }
  }
}

}  // namespace

// Copies the value out, since the storage getenv returns can change with later changes to the
// environment.
EnvLookup ProcessEnv() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

Error ParseConfigFromDir(const json::Table& table, void* rec, std::string_view dir, std::string_view file,
                         const ConfigSource& source) {
  const EnvLookup env = source.env ? source.env : ProcessEnv();
  const std::string path = ConfigPath(dir, file, env);

  // A file that fails stops here, or with envDespiteFileError leaves only
  // the environment to apply.
  Error fileErr;
  // A default node is null and stays so when the file is missing, which leaves only the
  // environment to apply.
  YAML::Node root;
  auto data = ReadConfigFile(path);
  if (!data) {
    fileErr = data.error();
  } else if (data->has_value()) {
    try {
      root.reset(YAML::Load(**data));
    } catch (const YAML::Exception& e) {
      // yaml-cpp counts lines from zero.
      fileErr = Errorf("while parsing config %s: yaml: line %d: %s", path, e.mark.line + 1, e.msg);
    } catch (const std::exception& e) {
      fileErr = Errorf("while parsing config %s: %s", path, e.what());
    }
    // An empty file parses to null and is accepted like a missing one.
    if (!fileErr && !root.IsNull() && !root.IsMap()) {
      fileErr = Errorf("while parsing config %s: the top level is not a mapping", path);
    }
  }
  if (fileErr) {
    Report(source, fileErr, source.envDespiteFileError);
    // Returns before any member is touched, so the record keeps the values it arrived with.
    if (!source.envDespiteFileError) return fileErr;
    root.reset(YAML::Node());
  }

  std::vector<Setting> fields;
  Collect(table, rec, "", fields);
  std::vector<std::string> bad;
  for (const Setting& f : fields) {
    // With the prefix "qvx", the key "server.port" becomes QVX_SERVER_PORT.
    std::string var = Upper(source.envPrefix) + "_" + Upper(f.key);
    for (char& c : var) {
      if (c == '.') c = '_';
    }
    std::optional<std::string> value = env(var);
    if (value && !value->empty()) {
      if (!SetFromText(f, *value)) {
        // The value of a secret is left out of the text, which is both logged and returned.
        bad.push_back(f.secret ? Sprintf("%s: the value of %s is not %s", f.key, var, KindName(*f.field))
                               : Sprintf("%s: %s=%q is not %s", f.key, var, *value, KindName(*f.field)));
      }
      // A variable that is set settles the key even when its value was refused; the file's value
      // is not used in its place.
      continue;
    }
    if (root.IsNull()) continue;
    YAML::Node node;
    bool found = false;
    try {
      found = Lookup(root, f.key, node);
    } catch (const std::exception&) {
      found = false;
    }
    // A key written without a value, such as "port:", is null and leaves the member alone.
    if (!found || node.IsNull()) continue;
    bool ok = false;
    try {
      ok = SetFromNode(f, node);
    } catch (const std::exception&) {
      ok = false;
    }
    if (!ok) {
      // Sequences and mappings have no scalar text to quote, so they share the wording used for
      // secrets.
      bad.push_back(f.secret || !node.IsScalar()
                        ? Sprintf("%s: the value in %s is not %s", f.key, path, KindName(*f.field))
                        : Sprintf("%s: %q in %s is not %s", f.key, node.Scalar(), path, KindName(*f.field)));
    }
  }
  if (bad.empty()) return fileErr;
  std::string text = "invalid settings";
  for (size_t i = 0; i < bad.size(); ++i) text += (i ? "; " : ": ") + bad[i];
  Error err = NewError(std::move(text));
  Report(source, err);
  // fileErr can be set here only with envDespiteFileError; both failures are then returned
  // together.
  return fileErr ? Join({fileErr, err}) : err;
}

}  // namespace tessaro::common
