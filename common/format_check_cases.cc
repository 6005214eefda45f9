// Calls whose formats the compile-time check must refuse, one per CASE; the
// build of each is expected to fail with the message its test names. CASE 0
// holds the same calls made right and must build.
#include <memory>
#include <string>

#include "common/format.h"
#include "common/logger.h"

namespace tessaro {

void FormatCheckCases(const std::shared_ptr<common::Logger>& log) {
  const Error a = NewError("a");
  const std::string text = "%d";
#if CASE == 0
  (void)Sprintf("%d items", 3);
  (void)Errorf("%s %s", a, "b");
  (void)Sprintf("%s", "a");
  (void)Errorf("%w", a);
  (void)Sprintf("%x", 1);
  (void)Sprintf("%d", 1);
  log->Infof("%d", 1);
  (void)Sprintf("%*d", 4, 1);
  (void)Sprintf("%d %%", 1);
  (void)Sprintf(RuntimeFormat(text), 1);
#elif CASE == 1
  (void)Sprintf("%d items", "x");
#elif CASE == 2
  (void)Errorf("%s %s", a);
#elif CASE == 3
  (void)Sprintf("%s", "a", "b");
#elif CASE == 4
  (void)Sprintf("%w", a);
#elif CASE == 5
  (void)Sprintf("%z", 1);
#elif CASE == 6
  (void)Sprintf("%#d", 1);
#elif CASE == 7
  log->Infof("%d", "x");
#elif CASE == 8
  (void)Sprintf("%*d", "x", 1);
#elif CASE == 9
  (void)Sprintf("%d %", 1);
#elif CASE == 10
  (void)Sprintf(text, 1);
#endif
  (void)log;
  (void)text;
}

}  // namespace tessaro
