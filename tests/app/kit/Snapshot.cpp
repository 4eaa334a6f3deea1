#include "Snapshot.h"

#include <cstdlib>
#include <filesystem>

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/window.h>

namespace kit {

std::string ArtifactsFolder() {
  const char* folder = std::getenv("TOLMAR_ARTIFACTS");
  return folder && *folder ? folder : TOLMAR_KIT_ARTIFACTS;
}

std::string SavePng(wxWindow& window, const std::string& name) {
  window.Raise();
  window.Refresh();
  window.Update();
  // Let the window paint what is pending, from whichever loop runs.
  for (int i = 0; i < 50 && wxTheApp->Pending(); ++i) wxTheApp->Dispatch();
  const wxRect rect = window.GetScreenRect();
  if (rect.IsEmpty()) return std::string();
  wxBitmap bitmap(rect.width, rect.height);
  {
    wxScreenDC screen;
    wxMemoryDC memory(bitmap);
    if (!memory.Blit(0, 0, rect.width, rect.height, &screen, rect.x, rect.y)) return std::string();
  }
  std::error_code error;
  std::filesystem::create_directories(ArtifactsFolder(), error);
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  const std::string path = ArtifactsFolder() + "/" + name + ".png";
  return bitmap.SaveFile(path, wxBITMAP_TYPE_PNG) ? path : std::string();
}

}  // namespace kit
