#include "Snapshot.h"

#include <cstdlib>
#include <filesystem>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

#include <wx/app.h>
#include <wx/image.h>
#include <wx/window.h>

namespace kit {
namespace {

// Position of the lowest set bit and the width of a colour mask.
void MaskShape(unsigned long mask, int& shift, int& bits) {
  shift = bits = 0;
  if (mask == 0) return;
  while (!(mask & 1)) mask >>= 1, ++shift;
  while (mask & 1) mask >>= 1, ++bits;
}

unsigned char Channel(unsigned long pixel, unsigned long mask) {
  int shift = 0, bits = 0;
  MaskShape(mask, shift, bits);
  if (bits == 0) return 0;
  const unsigned long value = (pixel & mask) >> shift;
  return static_cast<unsigned char>(value * 255 / ((1ul << bits) - 1));
}

// What the X server shows of a screen rectangle, read over a connection of
// our own: the toolkit's screen device context stops the process's later
// painting from reaching the screen, so a second grab would show the first.
bool GrabScreen(const wxRect& rect, wxImage& image) {
  std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
  if (!display) return false;
  XImage* pixels = XGetImage(display.get(), DefaultRootWindow(display.get()), rect.x, rect.y,
                             static_cast<unsigned>(rect.width), static_cast<unsigned>(rect.height), AllPlanes, ZPixmap);
  if (!pixels) return false;
  image.Create(rect.width, rect.height, false);
  unsigned char* out = image.GetData();
  for (int y = 0; y < rect.height; ++y)
    for (int x = 0; x < rect.width; ++x) {
      const unsigned long pixel = XGetPixel(pixels, x, y);
      *out++ = Channel(pixel, pixels->red_mask);
      *out++ = Channel(pixel, pixels->green_mask);
      *out++ = Channel(pixel, pixels->blue_mask);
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
  window.Raise();
  window.Refresh();
  window.Update();
  // Let the window paint what is pending, from whichever loop runs.
  for (int i = 0; i < 50 && wxTheApp->Pending(); ++i) wxTheApp->Dispatch();
  const wxRect rect = window.GetScreenRect();
  if (rect.IsEmpty()) return std::string();
  wxImage image;
  if (!GrabScreen(rect, image)) return std::string();
  std::error_code error;
  std::filesystem::create_directories(ArtifactsFolder(), error);
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  const std::string path = ArtifactsFolder() + "/" + name + ".png";
  return image.SaveFile(path, wxBITMAP_TYPE_PNG) ? path : std::string();
}

}  // namespace kit
