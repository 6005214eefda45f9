// The account service's reply carrying a billing account's details.
#pragma once

#include "openapi/gen/structs/envelope.h"
#include "openapi/gen/unibee_structs/billing.h"

namespace tessaro::gen::responses_BILLING_UNIBEE {

// "data" (the account, optional, written first) and "status".
using UnibeeAccountDetailsResponse = structs::Envelope<unibee_structs::UnibeeAccountDetailsObject>;

}  // namespace tessaro::gen::responses_BILLING_UNIBEE

// The envelope's table is made once, in billing.cpp.
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::unibee_structs::UnibeeAccountDetailsObject>;
