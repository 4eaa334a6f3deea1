#include "Snapshot.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <wx/app.h>
#include <wx/image.h>
#include <wx/utils.h>
#include <wx/window.h>

#include "GuiApp.h"

// Last: Xlib's macros (None, Status, ...) would clash with the toolkit's.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kit {

namespace {

// One colour channel of an X pixel, scaled to 8 bits.
unsigned char Channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (!(mask & 1UL)) {
    mask >>= 1;
    ++shift;
  }
  return static_cast<unsigned char>(((pixel >> shift) & mask) * 255UL / mask);
}

// What the X server shows of `rect` (clipped to the screen). Read from the
// server each time: the toolkit's screen DC serves its first grab of the
// root window again on GTK 3, so later grabs would show stale windows.
bool GrabScreen(wxRect rect, wxImage& image) {
  Display* display = wxGetX11Display();
  if (display == nullptr) return false;
  const int screen = DefaultScreen(display);
  rect.Intersect(wxRect(0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)));
  if (rect.IsEmpty()) return false;
  XSync(display, False);
  XImage* grab = XGetImage(display, RootWindow(display, screen), rect.x, rect.y, static_cast<unsigned>(rect.width),
                           static_cast<unsigned>(rect.height), AllPlanes, ZPixmap);
  if (grab == nullptr) return false;
  image.Create(rect.width, rect.height, false);
  for (int y = 0; y < rect.height; ++y)
    for (int x = 0; x < rect.width; ++x) {
      const unsigned long pixel = XGetPixel(grab, x, y);
      image.SetRGB(x, y, Channel(pixel, grab->red_mask), Channel(pixel, grab->green_mask),
                   Channel(pixel, grab->blue_mask));
    }
  XDestroyImage(grab);
  return true;
}

}  // namespace

std::string ArtifactsFolder() {
  const char* folder = std::getenv("TOLMAR_ARTIFACTS");
  return folder && *folder ? folder : TOLMAR_KIT_ARTIFACTS;
}

std::string SavePng(wxWindow& window, const std::string& name) {
  window.Raise();
  window.Refresh();
  // GTK lays out and paints relabelled controls in its own time: let it.
  Pump(200);
  window.Update();
  // Let the window paint what is pending, from whichever loop runs.
  for (int i = 0; i < 50 && wxTheApp->Pending(); ++i) wxTheApp->Dispatch();
  wxImage image;
  if (!GrabScreen(window.GetScreenRect(), image)) return std::string();
  std::error_code error;
  std::filesystem::create_directories(ArtifactsFolder(), error);
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  const std::string path = ArtifactsFolder() + "/" + name + ".png";
  return image.SaveFile(path, wxBITMAP_TYPE_PNG) ? path : std::string();
}

}  // namespace kit
