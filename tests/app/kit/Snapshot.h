// In-process PNG of a window (what the screen shows of it, menu bar and
// status bar included) into the build's artifacts folder.
//
//   kit::SavePng(*frame, "main-window");   // -> build/artifacts/main-window.png
//
// Works for modal dialogs too (call it from a DialogScript step). The
// folder comes from TOLMAR_ARTIFACTS (set by the kit's CTest helper), else
// the artifacts/ folder of the build tree.
#pragma once

#include <string>

class wxWindow;

namespace kit {

std::string ArtifactsFolder();
// Lets the window paint what is pending (about 200 ms of events), then
// writes <name>.png; returns its path, or an empty text when the grab or
// the write failed.
std::string SavePng(wxWindow& window, const std::string& name);

}  // namespace kit
