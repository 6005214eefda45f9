// The desktop program's entry: flags, the single-instance lock, the
// application object, then the headless run or the window.
#pragma once

namespace tessaro::desktop {

// What main does; the process's exit status.
int RunMain(int argc, char** argv);

}  // namespace tessaro::desktop
