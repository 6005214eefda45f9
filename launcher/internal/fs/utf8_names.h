// Archive entry names read as UTF-8 whatever the process's locale.
//
//   fs::Utf8Names utf8;  // this thread, until it goes
//   archive_read_next_header(a, &entry);
//
// libarchive converts the names it reads into the locale's character set.
// Under "C" (a headless start, or LC_ALL=C) a non-ASCII name cannot be
// converted and comes back as no name at all. While a Utf8Names lives, the
// calling thread alone uses a UTF-8 character set; other threads and the
// process's locale are untouched. A reader keeps the character set it saw
// first, so hold one around every call on it, from its opening on. Where
// the machine has no UTF-8 locale it changes nothing.
#pragma once

#include <locale.h>

namespace tessaro::launcher::fs {

class Utf8Names {
 public:
  Utf8Names();
  ~Utf8Names();
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

 private:
  locale_t previous_ = nullptr;  // null: nothing to restore
};

}  // namespace tessaro::launcher::fs
