/*
 * Cuts a child's output into lines and turns each non-blank line into one phone-log record. Write
 * collects chunks in the shared buffer under the mutex and passes complete lines to emit; Flush
 * passes the unfinished remainder. emit asks parseChildRecord whether the line is a record of the
 * child's own and falls back to the raw text if not. The mutex is held through the logging too, so
 * two streams sharing a writer cannot interleave their buffer changes.
 */
#include "launcher/internal/mobile/log_line_writer.h"

#include <cctype>

#include "common/json/record.h"
#include "common/json/value.h"

namespace tessaro::launcher::mobile {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The text of a JSON string value, or nothing for any other value.
std::optional<std::string> TextOf(const json::RawMessage& raw) {
  if (raw.text.empty() || raw.text.front() != '"') return std::nullopt;
  std::string out;
  if (json::Unmarshal(raw.text, out)) return std::nullopt;
  return out;
}

// Expects lower-cased text, so parseChildRecord runs Lower first. "warning", "debug" and an absent
// level end up as Info.
common::Level LevelOf(std::string_view level) {
  if (level == "error" || level == "fatal" || level == "panic" || level == "dpanic") return common::Level::Error;
  if (level == "warn") return common::Level::Warn;
  return common::Level::Info;
}

}  // namespace

std::optional<ChildRecord> parseChildRecord(std::string_view line) {
  if (line.empty() || line.front() != '{') return std::nullopt;
  json::Map<json::RawMessage> object;
  // A line with anything after the object, such as {"msg":"a"}{"msg":"b"}, fails here and is
  // logged raw.
  if (json::Unmarshal(line, object) || object.IsNil()) return std::nullopt;
  auto msg = object.find("msg");
  if (msg == object.end()) return std::nullopt;
  auto message = TextOf(msg->second);
  if (!message) return std::nullopt;

  ChildRecord rec;
  rec.message = std::move(*message);
  if (auto level = object.find("level"); level != object.end()) {
    if (auto text = TextOf(level->second)) rec.level = Lower(std::move(*text));
  }
  // These keys are taken out because the record gets its own message, level and ids; left in, they
  // would appear twice.
  object.erase("msg");
  object.erase("level");
  object.erase("profile_id");
  object.erase("session_id");
  if (auto ts = object.find("ts"); ts != object.end()) {
    json::RawMessage value = std::move(ts->second);
    object.erase(ts);
    object.insert_or_assign("child_ts", std::move(value));
  }
  for (auto& [key, value] : object)
    rec.fields.push_back(common::Field{key, common::RawJSON{value.text.empty() ? "null" : value.text}});
  return rec;
}

size_t logLineWriter::Write(std::string_view chunk) {
  std::lock_guard lock(mu);
  buf.append(chunk);
  size_t start = 0;
  for (size_t nl = buf.find('\n'); nl != std::string::npos; nl = buf.find('\n', start)) {
    // The view points into buf, so consumed text is erased just once, after the loop. "one\ntw"
    // emits "one", moves start to 4 and leaves "tw" for the next chunk.
    emit(std::string_view(buf).substr(start, nl + 1 - start));
    start = nl + 1;
  }
  buf.erase(0, start);
  return chunk.size();
}

void logLineWriter::Flush() {
  std::lock_guard lock(mu);
  emit(buf);
  buf.clear();
}

void logLineWriter::emit(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) return;
  const common::Field base[] = {common::F("profile_id", profileID), common::F("session_id", sessionID)};
  if (auto rec = parseChildRecord(line)) {
    rec->fields.insert(rec->fields.end(), std::begin(base), std::end(base));
    logger.Log(LevelOf(rec->level), rec->message, rec->fields);
    return;
  }
  logger.Log(common::Level::Warn, line, base);
}

}  // namespace tessaro::launcher::mobile
