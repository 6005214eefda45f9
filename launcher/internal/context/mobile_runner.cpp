/*
 * Picks a phone's label by testing for both parts first, so the separator never dangles.
 */
#include "launcher/internal/context/mobile_runner.h"

namespace tessaro::launcher::context {

std::string Profile::DisplayLabel() const {
  if (!Name.empty() && !Serial.empty()) return Name + " | " + Serial;
  if (!Name.empty()) return Name;
  if (!Serial.empty()) return Serial;
  return ID;
}

}  // namespace tessaro::launcher::context
