// Errors of system calls in the system's usual form: "open /a/b: permission denied".
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "common/error.h"

namespace tessaro::common {

// The text of an errno value, starting in lower case ("no such file or directory").
std::string ErrnoText(int errnum);

// "<op> <path>: <errno text>".
Error PathError(std::string_view op, std::string_view path, int errnum);

// A failed system call, with its errno.
class ErrnoError final : public ErrorBase {
 public:
  ErrnoError(std::string op, int errnum) : op(std::move(op)), errnum(errnum) {}
  std::string Text() const override { return op + ": " + ErrnoText(errnum); }
  std::string TypeName() const override { return "*os.SyscallError"; }
  std::string op;
  int errnum;
};

// "<op>: <errno text>", an ErrnoError.
Error SyscallError(std::string_view op, int errnum);

}  // namespace tessaro::common
