/*
 * Compiles the one shared copy of the billing account reply's envelope.
 */
#include "openapi/gen/responses_BILLING_UNIBEE/billing.h"

template struct tessaro::gen::structs::Envelope<tessaro::gen::unibee_structs::UnibeeAccountDetailsObject>;
