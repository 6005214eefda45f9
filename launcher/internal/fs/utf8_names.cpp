#include "launcher/internal/fs/utf8_names.h"

#include <initializer_list>

namespace tessaro::launcher::fs {
namespace {

// Made once and never freed: threads may hold it at any time.
locale_t utf8Ctype() {
  static const locale_t loc = [] {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      if (locale_t l = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0))) return l;
    }
    return static_cast<locale_t>(0);
  }();
  return loc;
}

}  // namespace

Utf8Names::Utf8Names() {
  if (locale_t loc = utf8Ctype()) previous_ = ::uselocale(loc);
}

Utf8Names::~Utf8Names() {
  if (previous_) ::uselocale(previous_);
}

}  // namespace tessaro::launcher::fs
