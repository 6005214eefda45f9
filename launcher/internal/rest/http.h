// The local servers' router, requests and replies, and the upgraded
// WebSocket connection: the generic HTTP server parts.
#pragma once

#include "common/http/server/message.h"
#include "common/http/server/router.h"
#include "common/http/server/websocket.h"
