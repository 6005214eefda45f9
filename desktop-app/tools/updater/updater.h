// The updater program: replaces the desktop program's executable with a
// downloaded build once the desktop program has exited, and starts it again.
//
//   updater --apply-update <newBinaryPath> --target <currentAppPath> [restartArgs...]
//
// It never leaves the user without a program: the new build is staged as a
// temporary file in the target's own folder (copied, flushed, 0755), the old
// executable is kept as "<target>.bck" (a hard link, else a copy), and the
// staged file replaces the target by one rename, so the target path always
// holds an executable and nothing is renamed across file systems. Any
// failure after the desktop program quit puts the old executable back,
// starts it with the restart arguments and ends with status 1. Only when no
// file can be created in the target's folder does a second copy run
// through "pkexec" ("--replace-binary"), which stages and renames the same
// way, writes the done marker (never through a link) and then waits on its
// standard input for the first copy's word once that has started the new
// program: "ok" (or none within a minute) removes the backup, "restore"
// puts the old executable back from it. No backup is left on either road.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "common/error.h"

namespace tessaro::desktop::updater {

inline constexpr const char kDoneMarker[] = "update_done.flag";
// The process id of the desktop program that starts us, so that a parent
// gone before we looked is not mistaken for the one we were handed to.
inline constexpr const char kParentPidEnv[] = "TESSARO_UPDATER_PARENT";
// Tests set it to "1" to take the elevated road where the target's folder
// is writable (a test running as root can write everywhere).
inline constexpr const char kAssumeNoWriteEnv[] = "TESSARO_UPDATER_ASSUME_NO_WRITE";

// The whole run: args is the command line, program path first; parent the
// process that started us (kParentPidEnv, else our parent as noted before
// anything else). Returns the exit status.
int Run(const std::vector<std::string>& args, pid_t parent);

// Stages newBinary beside target and renames it over target, keeping the
// old executable as target + ".bck". The backup is left for the caller,
// which removes it once the new program has started, or puts it back.
Error performUpdate(const std::string& newBinary, const std::string& target);
// Whether a file can be created in path's folder.
bool hasWritePermission(const std::string& path);
// Starts path with args from its own folder, not waiting for it.
Error restartApp(const std::string& path, const std::vector<std::string>& args);

}  // namespace tessaro::desktop::updater
