// The nlohmann::json inside json::Any. Include where code builds or reads
// "any" values; everything else needs only value.h.
#pragma once

#include <nlohmann/json.hpp>

#include "common/json/value.h"
