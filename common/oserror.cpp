/*
 * Turns errno values into errors, with ErrnoText supplying the wording for both the path form and
 * the ErrnoError form.
 */
#include "common/oserror.h"

#include <cctype>
#include <cstring>

#include "common/format.h"

namespace tessaro::common {

std::string ErrnoText(int errnum) {
  char buf[256];
  const char* text = strerror_r(errnum, buf, sizeof buf);
  std::string out = text ? text : "unknown error";
  // "Permission denied" becomes "permission denied"; a capital second letter leaves the text
  // alone, so a leading abbreviation keeps its case.
  if (!out.empty() && std::isupper(static_cast<unsigned char>(out[0])) &&
      !(out.size() > 1 && std::isupper(static_cast<unsigned char>(out[1])))) {
    out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
  }
  return out;
}

Error PathError(std::string_view op, std::string_view path, int errnum) {
  return Errorf("%s %s: %s", op, path, ErrnoText(errnum));
}

Error SyscallError(std::string_view op, int errnum) { return MakeError<ErrnoError>(std::string(op), errnum); }

}  // namespace tessaro::common
