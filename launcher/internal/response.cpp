#include "launcher/internal/response.h"

#include <nlohmann/json.hpp>

#include "common/format.h"

namespace tessaro::launcher {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// A JSON string as the wire codec writes it: <, > and & and U+2028/U+2029
// escaped, so that a reply can sit inside HTML.
void AppendString(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      continue;
    }
    if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    out += static_cast<char>(c);
  }
  out += '"';
}

void AppendStatus(std::string& out, const ResponseStatus& s) {
  out += "{\"error_code\":";
  AppendString(out, s.ErrorCode);
  out += ",\"http_code\":";
  out += std::to_string(s.HttpCode);
  out += ",\"message\":";
  AppendString(out, s.Message);
  out += '}';
}

Result<ResponseStatus> StatusFromJSON(const nlohmann::json& j) {
  if (!j.is_object()) return Fail(NewError("status is not an object"));
  ResponseStatus s;
  bool code = false, http = false, msg = false;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const nlohmann::json& v = it.value();
    if (v.is_null()) continue;
    if (it.key() == "error_code") {
      if (!v.is_string()) return Fail(NewError("error_code is not a text"));
      s.ErrorCode = v.get<std::string>();
      code = true;
    } else if (it.key() == "http_code") {
      if (!v.is_number_integer()) return Fail(NewError("http_code is not an integer"));
      s.HttpCode = v.get<int64_t>();
      http = true;
    } else if (it.key() == "message") {
      if (!v.is_string()) return Fail(NewError("message is not a text"));
      s.Message = v.get<std::string>();
      msg = true;
    }
  }
  if (!code) return Fail(NewError("key 'error_code' is required"));
  if (!http) return Fail(NewError("key 'http_code' is required"));
  if (!msg) return Fail(NewError("key 'message' is required"));
  return s;
}

Result<nlohmann::json> ParseBody(std::string_view body) {
  nlohmann::json j = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (j.is_discarded()) return Fail(NewError("invalid JSON"));
  return j;
}

}  // namespace

std::string WriteResponseWithData(const ResponseWithData& r) {
  std::string out = "{\"status\":";
  AppendStatus(out, r.Status);
  if (r.Data) {
    out += ",\"data\":";
    out += r.Data->empty() ? std::string_view("null") : std::string_view(*r.Data);
  }
  out += '}';
  return out;
}

Result<ResponseWithData> ReadResponseWithData(std::string_view body) {
  auto j = ParseBody(body);
  if (!j) return Fail(j.error());
  if (!j->is_object()) return Fail(NewError("reply is not an object"));
  ResponseWithData r;
  bool status = false;
  for (auto it = j->begin(); it != j->end(); ++it) {
    if (it.value().is_null()) continue;
    if (it.key() == "status") {
      auto s = StatusFromJSON(it.value());
      if (!s) return Fail(s.error());
      r.Status = *s;
      status = true;
    } else if (it.key() == "data") {
      r.Data = it.value().dump();
    }
  }
  if (!status) return Fail(NewError("key 'status' is required"));
  return r;
}

std::string WriteProfileStopFailedData(const ProfileStopFailedData& d) {
  std::string out = "{\"profile_ids\":[";
  for (size_t i = 0; i < d.ProfileIDs.size(); ++i) {
    if (i) out += ',';
    AppendString(out, d.ProfileIDs[i]);
  }
  out += "]}";
  return out;
}

ResponseWithData ErrorResponse(const Error& err) {
  ErrorReplyWithData m = HandleErrorWithData(err);
  ResponseWithData r;
  r.Status = ResponseStatus{m.Reply.Code, m.Reply.HTTPStatus, m.Reply.Message};
  if (m.Data) r.Data = WriteProfileStopFailedData(*m.Data);
  return r;
}

std::optional<ResponseStatus> ReadEnvelopeStatus(std::string_view body) {
  auto j = ParseBody(body);
  if (!j || !j->is_object()) return std::nullopt;
  auto it = j->find("status");
  if (it == j->end() || it->is_null()) return std::nullopt;
  auto s = StatusFromJSON(*it);
  if (!s) return std::nullopt;
  return *s;
}

}  // namespace tessaro::launcher
