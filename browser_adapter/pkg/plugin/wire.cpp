/*
 * Encodes and decodes protocol frames and moves them over a socket. A sender passes EncodeFrame's
 * payload to WriteFrame, which adds the length; a receiver passes ReadFrame's payload to
 * DecodeFrame, which checks that every byte is used. Values inside frames are left to the value
 * codec, which uses the same byte helpers. Nothing here locks, so threads sharing one descriptor
 * must serialize whole writes, and likewise whole reads, or frames get mixed.
 */
#include "browser_adapter/pkg/plugin/wire.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "common/format.h"
#include "common/oserror.h"

namespace tessaro::adapter::plugin {

const Error ErrConnectionClosed = NewError("plugin connection closed");
const Error ErrFrameTooLarge = NewError("plugin frame exceeds the limit");

bool SameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differences are gathered with OR instead of stopping at the first one; a set bit is never
  // cleared by later equal bytes.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

void PutU32(std::string& out, uint32_t v) {
  // Highest byte first: 300 is written as 00 00 01 2c.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void PutU64(std::string& out, uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void PutString(std::string& out, std::string_view s) {
  PutU32(out, static_cast<uint32_t>(s.size()));
  out.append(s);
}

namespace {
const Error ErrShort = NewError("plugin frame: truncated");
}

// The fixed-size reads check the length before moving, so a failed one leaves pos_ in place.
// Remaining() is an unsigned difference, so pos_ must never start past the end of the input.
Result<uint8_t> Reader::U8() {
  if (Remaining() < 1) return Fail(ErrShort);
  return static_cast<uint8_t>(in_[pos_++]);
}

Result<uint32_t> Reader::U32() {
  if (Remaining() < 4) return Fail(ErrShort);
  uint32_t v = 0;
  // The cast matters where char is signed: a byte of ff would otherwise extend to all ones and
  // overwrite the bytes already gathered.
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(in_[pos_++]);
  return v;
}

Result<uint64_t> Reader::U64() {
  if (Remaining() < 8) return Fail(ErrShort);
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<uint8_t>(in_[pos_++]);
  return v;
}

Result<std::string> Reader::String() {
  auto n = U32();
  if (!n) return Fail(n.error());
  // Without this check substr would quietly return a shorter string. On this failure the four
  // length bytes stay consumed.
  if (Remaining() < *n) return Fail(ErrShort);
  std::string s(in_.substr(pos_, *n));
  pos_ += *n;
  return s;
}

// Writes only the fields that belong to the frame's kind, in the order DecodeFrame reads them; a
// change to one needs the same change in the other.
std::string EncodeFrame(const Frame& f) {
  std::string out;
  out.push_back(static_cast<char>(f.kind));
  switch (f.kind) {
    case FrameKind::kHello:
      PutString(out, f.token);
      break;
    case FrameKind::kHelloAck:
      PutU32(out, static_cast<uint32_t>(f.names.size()));
      for (const auto& n : f.names) PutString(out, n);
      break;
    case FrameKind::kRequest:
      PutU64(out, f.id);
      PutString(out, f.plugin);
      PutString(out, f.method);
      EncodeValue(f.value, out);
      break;
    case FrameKind::kResponse:
      PutU64(out, f.id);
      out.push_back(f.failed ? 1 : 0);
      PutString(out, f.errorText);
      EncodeValue(f.value, out);
      break;
    case FrameKind::kQuit:
      break;
  }
  return out;
}

Result<Frame> DecodeFrame(std::string_view payload) {
  Reader r(payload);
  Frame f;
  auto kind = r.U8();
  if (!kind) return Fail(kind.error());
  f.kind = static_cast<FrameKind>(*kind);
  // Both lambdas report success as an empty Error, which tests false, so the cases below can chain
  // them.
  auto str = [&](std::string& dst) -> Error {
    auto s = r.String();
    if (!s) return s.error();
    dst = std::move(*s);
    return {};
  };
  auto value = [&]() -> Error {
    size_t pos = r.Pos();
    auto v = DecodeValue(payload, &pos);
    if (!v) return v.error();
    f.value = std::move(*v);
    // DecodeValue used a reader of its own, so r must be moved past the value, or the
    // trailing-bytes check would count the value as left over.
    r = Reader(payload, pos);
    return {};
  };
  Error err;
  switch (f.kind) {
    case FrameKind::kHello:
      err = str(f.token);
      break;
    case FrameKind::kHelloAck: {
      auto count = r.U32();
      if (!count) return Fail(count.error());
      // A name takes at least its 4-byte length: with 10 bytes left, at most 2 names fit and a
      // count of 3 is refused.
      if (*count > r.Remaining() / 4) return Fail(ErrShort);
      for (uint32_t i = 0; i < *count && !err; ++i) {
        std::string name;
        err = str(name);
        f.names.push_back(std::move(name));
      }
      break;
    }
    case FrameKind::kRequest: {
      auto id = r.U64();
      if (!id) return Fail(id.error());
      f.id = *id;
      // Each assignment doubles as a test, so reading stops at the first failure and err keeps it
      // for the check after the switch.
      if (!(err = str(f.plugin)) && !(err = str(f.method))) err = value();
      break;
    }
    case FrameKind::kResponse: {
      auto id = r.U64();
      if (!id) return Fail(id.error());
      f.id = *id;
      auto failed = r.U8();
      if (!failed) return Fail(failed.error());
      f.failed = *failed != 0;
      if (!(err = str(f.errorText))) err = value();
      break;
    }
    case FrameKind::kQuit:
      break;
    default:
      return Fail(Errorf("plugin frame: unknown kind %d", int(*kind)));
  }
  if (err) return Fail(err);
  if (r.Remaining() != 0) return Fail(NewError("plugin frame: trailing bytes"));
  return f;
}

namespace {

// Waits until fd is readable or the deadline passes.
Error WaitReadable(int fd, std::optional<SteadyTime> deadline) {
  // The time left is worked out anew each round, so interrupted polls do not stretch the wait.
  for (;;) {
    int timeout = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return DeadlineExceeded;
      // The cast to milliseconds rounds down, so one is added: 5.7 ms left gives 5, and poll waits
      // 6 instead of waking early. The cap keeps the value within int; a longer wait just goes
      // round again.
      timeout = static_cast<int>(std::min<int64_t>(left.count() + 1, 1 << 30));
    }
    pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, timeout);
    // Also true for a hangup or socket error; the recv that follows reports which.
    if (rc > 0) return {};
    if (rc < 0 && errno != EINTR) return common::SyscallError("poll", errno);
  }
}

// The deadline is a point in time, so it covers all pieces together. atBoundary says that buf
// starts a frame, where a close is an orderly end.
Error ReadFull(int fd, char* buf, size_t n, std::optional<SteadyTime> deadline, bool atBoundary) {
  size_t got = 0;
  while (got < n) {
    if (deadline) {
      if (Error err = WaitReadable(fd, deadline)) return err;
    }
    ssize_t rc = ::recv(fd, buf + got, n - got, 0);
    if (rc > 0) {
      got += static_cast<size_t>(rc);
      continue;
    }
    if (rc == 0) {
      // A close after 2 of the 4 length bytes has got == 2 and falls to the error below.
      if (atBoundary && got == 0) return ErrConnectionClosed;
      return NewError("plugin connection closed in the middle of a frame");
    }
    if (errno == EINTR) continue;
    // A peer that exits with unread data can cause a reset instead of a plain end of stream;
    // between frames both count as closed.
    if (errno == ECONNRESET && atBoundary && got == 0) return ErrConnectionClosed;
    return common::SyscallError("plugin connection read", errno);
  }
  return {};
}

}  // namespace

Error WriteFrame(int fd, std::string_view payload, size_t limit) {
  // A caller's larger limit is cut down, since ReadFrame would refuse such a frame.
  limit = std::min<size_t>(limit, kMaxFrameBytes);
  if (payload.size() > limit) return Errorf("%w: %d bytes, at most %d", ErrFrameTooLarge, payload.size(), limit);
  std::string buf;
  buf.reserve(payload.size() + 4);
  PutU32(buf, static_cast<uint32_t>(payload.size()));
  buf.append(payload);
  size_t sent = 0;
  // send may take only part of the buffer. If it fails after some bytes went out, the peer holds a
  // partial frame and the connection cannot carry further ones.
  while (sent < buf.size()) {
    ssize_t rc = ::send(fd, buf.data() + sent, buf.size() - sent, MSG_NOSIGNAL);
    if (rc >= 0) {
      sent += static_cast<size_t>(rc);
      continue;
    }
    if (errno == EINTR) continue;
    return common::SyscallError("plugin connection write", errno);
  }
  return {};
}

Result<std::string> ReadFrame(int fd, std::optional<SteadyTime> deadline) {
  char head[4];
  if (Error err = ReadFull(fd, head, 4, deadline, true)) return Fail(err);
  uint32_t n = 0;
  for (char c : head) n = (n << 8) | static_cast<uint8_t>(c);
  // Checked before the allocation, so a bad length cannot claim up to 4 GiB.
  if (n > kMaxFrameBytes) return Fail(Errorf("plugin frame of %d bytes exceeds the limit", n));
  // A valid payload has at least its kind byte.
  if (n == 0) return Fail(NewError("plugin frame: empty"));
  std::string payload(n, '\0');
  // Not a boundary: the length has promised n bytes, so a close here is an error even if none of
  // them arrived.
  if (Error err = ReadFull(fd, payload.data(), n, deadline, false)) return Fail(err);
  return payload;
}

}  // namespace tessaro::adapter::plugin
