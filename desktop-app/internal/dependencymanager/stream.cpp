/*
 * Turns download byte counts into throttled progress events, and passes bytes between two threads
 * through a fixed ring buffer. Writer and reader share the ring, its closing flags, one mutex and
 * one condition variable. Either side can end the stream, the writer optionally with an error, the
 * reader optionally failing later writes.
 */
#include "desktop-app/internal/dependencymanager/stream.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>

namespace tessaro::desktop::dependencymanager {

const Error ErrReaderGaveUp = NewError("the archive reader stopped");

// clock_ is set before lastEvent_ reads it, so the first event waits a full interval.
progressReader::progressReader(int64_t total, UpdateCallback onUpdate, std::string depName, Duration interval,
                               std::shared_ptr<Clock> clock, common::Logger& logger)
    : total_(total),
      onUpdate_(std::move(onUpdate)),
      depName_(std::move(depName)),
      interval_(interval),
      clock_(clock ? std::move(clock) : SystemClock()),
      lastEvent_(clock_->Now()),
      logger_(logger) {}

void progressReader::Read(size_t n) {
  read_ += n;
  if (!onUpdate_) return;
  const Time now = clock_->Now();
  if (now.Sub(lastEvent_) < interval_) return;
  // A negative length gives a negative percent while it is unknown.
  const double ratio = static_cast<double>(read_) * 100 / static_cast<double>(total_ == 0 ? -1 : total_);
  // Converting a double outside int's range is undefined, hence the clamp first: 30,000,000 bytes
  // of unknown length give -3,000,000,000, cut to INT_MIN.
  const int percent = static_cast<int>(std::clamp(ratio, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
  logger_.Infof("dependency downloading. %+v",
                std::map<std::string, std::string>{{"dependency", depName_}, {"progress %", std::to_string(percent)}});
  onUpdate_(UpdateEvent{.Type = UpdateEventType::kDownloadProgress, .DependencyName = depName_, .Progress = percent});
  lastEvent_ = now;
}

// At least one byte, or the modulo would divide by zero and Write would find no room.
StreamPipe::StreamPipe(size_t capacity) : ring_(std::max<size_t>(capacity, 1)) {}

Result<void> StreamPipe::Write(std::string_view data) {
  std::unique_lock lock(mu_);
  while (!data.empty()) {
    cv_.wait(lock, [&] { return readClosed_ || size_ < ring_.size(); });
    if (readClosed_) {
      if (readFailed_) return Fail(ErrReaderGaveUp);
      return {};  // the reader has all it wanted
    }
    const size_t tail = (head_ + size_) % ring_.size();
    // One copy stops at the ring's end: with capacity 8, head 6 and size 1, tail is 7 and one byte
    // fits before the next round goes on at 0.
    const size_t n = std::min({data.size(), ring_.size() - size_, ring_.size() - tail});
    std::memcpy(ring_.data() + tail, data.data(), n);
    size_ += n;
    data.remove_prefix(n);
    cv_.notify_all();
  }
  return {};
}

void StreamPipe::CloseWrite(Error err) {
  std::lock_guard lock(mu_);
  writeClosed_ = true;
  writeErr_ = std::move(err);
  cv_.notify_all();
}

Result<size_t> StreamPipe::Read(std::span<char> buf) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return size_ > 0 || writeClosed_; });
  // Buffered bytes are delivered before the writer's error or the end is reported.
  if (size_ == 0) {
    if (writeErr_) return Fail(writeErr_);
    return size_t{0};
  }
  const size_t n = std::min({buf.size(), size_, ring_.size() - head_});
  std::memcpy(buf.data(), ring_.data() + head_, n);
  head_ = (head_ + n) % ring_.size();
  size_ -= n;
  cv_.notify_all();
  return n;
}

void StreamPipe::CloseRead(bool failed) {
  std::lock_guard lock(mu_);
  readClosed_ = true;
  readFailed_ = failed;
  size_ = 0;
  cv_.notify_all();
}

}  // namespace tessaro::desktop::dependencymanager
