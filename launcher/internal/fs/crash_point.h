// Named points on the roads of profile data where a test program may end
// the process, to see what a crash at that moment leaves on disk.
//
//   fs::SetCrashHook(+[](std::string_view point) { if (point == wanted) ::raise(SIGKILL); });
//   fs::CrashPoint("upload.put");   // a no-op unless a hook is installed
//
// Points: "<name>.before-rename" and "<name>.after-rename" around the rename
// of every atomic write (name: the target's last path element), and the
// sync engine's own, named where it calls them. The launcher installs no
// hook, and nothing from outside the program (environment, files) can
// install one.
//
// Threads: install the hook before any thread may reach a point; the hook
// runs on the thread that reached it, possibly on several at once.
#pragma once

#include <string_view>

namespace tessaro::launcher::fs {

using CrashHook = void (*)(std::string_view point);

// Replaces the hook; null removes it.
void SetCrashHook(CrashHook hook);

// Runs the hook, if any, with point followed by suffix (put together only
// when a hook is installed).
void CrashPoint(std::string_view point, std::string_view suffix = {});

}  // namespace tessaro::launcher::fs
