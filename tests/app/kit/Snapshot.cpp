#include "Snapshot.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include <wx/image.h>
#include <wx/window.h>

#include "GuiApp.h"

namespace kit {
namespace {

// What the X server shows in a rectangle of the screen, read over a
// connection of our own (the toolkit's screen device context keeps
// returning its first picture under Xvfb).
bool ReadScreen(const wxRect& rect, wxImage& image) {
  std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
  if (!display) return false;
  XImage* pixels = XGetImage(display.get(), DefaultRootWindow(display.get()), rect.x, rect.y,
                             static_cast<unsigned>(rect.width), static_cast<unsigned>(rect.height), AllPlanes,
                             ZPixmap);
  if (!pixels) return false;
  image.Create(rect.width, rect.height, false);
  const auto channel = [](unsigned long pixel, unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
      mask >>= 1;
      ++shift;
    }
    return static_cast<unsigned char>(((pixel >> shift) & mask) * 255 / (mask ? mask : 1));
  };
  for (int y = 0; y < rect.height; ++y)
    for (int x = 0; x < rect.width; ++x) {
      const unsigned long pixel = XGetPixel(pixels, x, y);
      image.SetRGB(x, y, channel(pixel, pixels->red_mask), channel(pixel, pixels->green_mask),
                   channel(pixel, pixels->blue_mask));
    }
  XDestroyImage(pixels);
  return true;
}

}  // namespace

std::string ArtifactsFolder() {
  const char* folder = std::getenv("TOLMAR_ARTIFACTS");
  return folder && *folder ? folder : TOLMAR_KIT_ARTIFACTS;
}

std::string SavePng(wxWindow& window, const std::string& name) {
  window.Refresh();
  // GTK lays out and paints relabelled controls in its own time: let it.
  Pump(200);
  window.Update();
  const wxRect rect = window.GetScreenRect().Intersect(wxRect(wxGetDisplaySize()));
  wxImage image;
  if (rect.IsEmpty() || !ReadScreen(rect, image)) return std::string();
  std::error_code error;
  std::filesystem::create_directories(ArtifactsFolder(), error);
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  const std::string path = ArtifactsFolder() + "/" + name + ".png";
  return image.SaveFile(path, wxBITMAP_TYPE_PNG) ? path : std::string();
}

}  // namespace kit
