// Seams for tests of the shell: what the desktop would do to the window,
// without a real drag and drop.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "desktop-app/internal/webview/webview.h"

namespace tessaro::desktop::webview {

// Hands a drop of these URIs at `at` to the shell, as a drop onto the web
// view does.
Result<void> SimulateFileDrop(Shell& shell, Point at, std::vector<std::string> uris);

// Answers the shell's question and save dialogs in place of the user; an
// empty function leaves that dialog real. Called on the caller's thread,
// with no window shown.
struct DialogStub {
  std::function<Result<std::string>(const QuestionDialogOptions&)> question;
  std::function<Result<std::string>(const SaveDialogOptions&)> save;
};
Result<void> SetDialogStub(Shell& shell, DialogStub stub);

}  // namespace tessaro::desktop::webview
