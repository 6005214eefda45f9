// The relay of one phone-launcher child's output into the phone log: the
// output is cut into lines, and each line becomes one phone-log record. A
// line that is a JSON object with a text "msg" keeps the child's message,
// level and fields; any other line is logged at warning level as it stands.
// Every record ends with the fields profile_id and session_id.
//
// Write and Flush may be called from any thread; they serialise on the
// writer's own mutex, so the two streams of a child may share one writer.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/logger.h"

namespace tessaro::launcher::mobile {

// A line parsed as a child's own record.
struct ChildRecord {
  std::string message;
  std::string level;                  // lower-cased; empty when absent
  std::vector<common::Field> fields;  // "ts" as "child_ts", keys in byte order
};

// The record of a line, or nothing when the line is no child record.
std::optional<ChildRecord> parseChildRecord(std::string_view line);

class logLineWriter {
 public:
  logLineWriter(common::FieldLogger logger, std::string profileID, std::string sessionID)
      : logger(std::move(logger)), profileID(std::move(profileID)), sessionID(std::move(sessionID)) {}

  // Logs every complete line of what was written so far; keeps the rest.
  size_t Write(std::string_view chunk);
  // Logs what is left and empties the buffer; once, after the child ended.
  void Flush();

 private:
  void emit(std::string_view line);

  std::mutex mu;
  std::string buf;
  const common::FieldLogger logger;
  const std::string profileID;
  const std::string sessionID;
};

}  // namespace tessaro::launcher::mobile
