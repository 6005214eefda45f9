// The data folder under the user's home folder and its fixed subfolders.
// A getter that cannot find the home folder or create a folder ends the
// process with status 1 after one line on standard error.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

namespace tessaro::common {

// Name of the data folder in the home folder.
inline constexpr std::string_view BasePath = "qvx";

// The folder-creation step every getter passes its path through.
using CreateDirFn = std::function<void(const std::string& path, mode_t mode)>;
// Replaces the step (tests); returns the one it replaced.
CreateDirFn SetCreateDir(CreateDirFn fn);

// Creates the one folder (not its parents) with mode, reduced by the umask,
// only when the path does not exist; anything else leaves it alone.
void doCreateDir(const std::string& path, mode_t mode);

// $HOME/qvx. Private (0700): it holds the profiles, exports and tokens.
std::string GetDataDir();
// $HOME/qvx/logs, deps and configs (0755 when made).
std::string GetLogsDir();
std::string GetDepsDir();
std::string GetConfigsDir();

}  // namespace tessaro::common
