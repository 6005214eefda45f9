// The pieces of a dependency download that tests reach directly: the
// progress of a transfer and the bounded hand-over between the transfer and
// the thread that unpacks it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "common/logger.h"
#include "desktop-app/internal/dependencymanager/dependencymanager.h"

namespace tessaro::desktop::dependencymanager {

// Counts the bytes of one download and reports progress: at most one event
// per interval, the percent of the announced length (negative while the
// length is unknown), with the info line "dependency downloading. %+v".
// Without a callback it only counts.
class progressReader {
 public:
  // total: the announced length, -1 when unknown.
  progressReader(int64_t total, UpdateCallback onUpdate, std::string depName, Duration interval,
                 std::shared_ptr<Clock> clock, common::Logger& logger);
  // After each piece read.
  void Read(size_t n);
  uint64_t BytesRead() const { return read_; }

 private:
  int64_t total_;
  uint64_t read_ = 0;
  UpdateCallback onUpdate_;
  std::string depName_;
  Duration interval_;
  std::shared_ptr<Clock> clock_;
  Time lastEvent_;
  common::Logger& logger_;
};

// A bounded byte stream from one writer thread to one reader thread.
// Write blocks while the buffer is full; Read blocks while it is empty.
class StreamPipe {
 public:
  explicit StreamPipe(size_t capacity);

  // Fails once the reader gave up with an error; after a reader that
  // finished cleanly, the bytes are dropped.
  Result<void> Write(std::string_view data);
  // The end of the stream; an error makes the reader's next Read fail with it.
  void CloseWrite(Error err = {});

  // 0 at the end of the stream.
  Result<size_t> Read(std::span<char> buf);
  // The reader is done; failed tells the writer to stop.
  void CloseRead(bool failed);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<char> ring_;
  size_t head_ = 0, size_ = 0;
  bool writeClosed_ = false;
  Error writeErr_;
  bool readClosed_ = false, readFailed_ = false;
};

extern const Error ErrReaderGaveUp;  // "the archive reader stopped"

}  // namespace tessaro::desktop::dependencymanager
