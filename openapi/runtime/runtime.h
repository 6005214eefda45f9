// The OpenAPI parameter runtime: styling (style.h), binding (bind.h),
// deep objects (deep_object.h) and escaping (escape.h).
#pragma once

#include "openapi/runtime/bind.h"
#include "openapi/runtime/deep_object.h"
#include "openapi/runtime/escape.h"
#include "openapi/runtime/location.h"
#include "openapi/runtime/style.h"
#include "openapi/runtime/type_info.h"
