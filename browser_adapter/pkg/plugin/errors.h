// Errors of the plug-in host's handshake, matched with Is.
#pragma once

#include "common/error.h"

namespace tessaro::adapter::plugin {

extern const Error ErrHandshakeTimeout;       // no announcement or Hello answer in time
extern const Error ErrNotPlugin;              // the program's first output is not a handshake
extern const Error ErrWrongToken;             // the announcement carries another token
extern const Error ErrExitedBeforeHandshake;  // the program ended before it announced itself
extern const Error ErrIncompatibleVersion;    // another core or application protocol version

}  // namespace tessaro::adapter::plugin
