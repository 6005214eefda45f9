// Framing of the plug-in connection. Every frame is a 4-byte big-endian
// length and a payload that starts with the frame's kind:
//
//   Hello     token                        host -> plug-in, first frame
//   HelloAck  names of the served plug-ins plug-in -> host, answer to Hello
//   Request   id, plug-in, method, value   host -> plug-in
//   Response  id, failed, error text, value plug-in -> host
//   Quit                                   host -> plug-in: please exit
//
// Strings are a 4-byte big-endian length and the bytes; ids 8 bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser_adapter/pkg/plugin/value.h"
#include "common/ctx.h"
#include "common/error.h"

namespace tessaro::adapter::plugin {

inline constexpr uint32_t kMaxFrameBytes = 256u << 20;

enum class FrameKind : uint8_t { kHello = 1, kHelloAck = 2, kRequest = 3, kResponse = 4, kQuit = 5 };

struct Frame {
  FrameKind kind = FrameKind::kQuit;
  uint64_t id = 0;
  std::string token;               // Hello
  std::vector<std::string> names;  // HelloAck
  std::string plugin, method;      // Request
  bool failed = false;             // Response
  std::string errorText;           // Response
  Value value;                     // Request, Response
};

std::string EncodeFrame(const Frame& f);
Result<Frame> DecodeFrame(std::string_view payload);

// The peer closed the connection at a frame boundary.
extern const Error ErrConnectionClosed;
// A payload over the limit; nothing of it was written.
extern const Error ErrFrameTooLarge;

// Writes one frame whole, or, over limit, nothing. Never raises SIGPIPE.
Error WriteFrame(int fd, std::string_view payload, size_t limit = kMaxFrameBytes);
// Reads one frame; waits at most until deadline when one is given.
Result<std::string> ReadFrame(int fd, std::optional<SteadyTime> deadline = std::nullopt);

// Compares two secrets in time that does not depend on where they differ.
bool SameSecret(std::string_view a, std::string_view b);

// Byte helpers shared by the value and frame codecs.
void PutU32(std::string& out, uint32_t v);
void PutU64(std::string& out, uint64_t v);
void PutString(std::string& out, std::string_view s);

class Reader {
 public:
  Reader(std::string_view in, size_t pos = 0) : in_(in), pos_(pos) {}
  Result<uint8_t> U8();
  Result<uint32_t> U32();
  Result<uint64_t> U64();
  Result<std::string> String();
  size_t Pos() const { return pos_; }
  size_t Remaining() const { return in_.size() - pos_; }

 private:
  std::string_view in_;
  size_t pos_;
};

}  // namespace tessaro::adapter::plugin
