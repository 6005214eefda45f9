// An e-mail address of OpenAPI records: the codec's Email, whose JSON
// reader and writer accept only texts that match the address pattern
// ("email: failed to pass regex validation" otherwise).
#pragma once

#include "common/json/value.h"

namespace tessaro::openapi {

using Email = json::Email;
using json::EmailValid;
using json::ErrEmailValidation;

}  // namespace tessaro::openapi
