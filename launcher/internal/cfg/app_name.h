// The application name: the process-wide tenant word that every
// cloud request carries. "qvx" until SetAppName replaces it; any thread may
// read or set it.
#pragma once

#include <string>

namespace tessaro::launcher::cfg {

inline constexpr const char* kDefaultAppName = "qvx";

std::string AppName();
void SetAppName(std::string name);

}  // namespace tessaro::launcher::cfg
