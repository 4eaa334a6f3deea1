// Writes the About box picture as XPM source: 547 x 319 pixels, 256 colours,
// two characters per pixel. A light sky-like field with a soft glow on the
// right, above the solid red strip (#DC0000) of the bottom 43 rows on which
// the white notice of rights is written.
//
// Usage: MakeAboutPicture <output.xpm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

constexpr int kWidth = 547;
constexpr int kHeight = 319;
constexpr int kStripRows = 43;
constexpr int kColours = 256;  // entry 0 is the red strip, 1..255 the field
const char kCodeChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.#";
constexpr int kCodeBase = sizeof kCodeChars - 1;

std::string Code(int index) {
  return std::string{kCodeChars[index / kCodeBase], kCodeChars[index % kCodeBase]};
}

// Field colour of shade s in [0, 1]: white to a pale steel blue.
void Shade(double s, int& r, int& g, int& b) {
  r = static_cast<int>(std::lround(255 - s * (255 - 196)));
  g = static_cast<int>(std::lround(255 - s * (255 - 214)));
  b = static_cast<int>(std::lround(255 - s * (255 - 234)));
}

// Shade of the field at (x, y): darker towards the bottom left, lighter in a
// round glow centred right of the middle.
double FieldAt(int x, int y) {
  const double fx = static_cast<double>(x) / (kWidth - 1);
  const double fy = static_cast<double>(y) / (kHeight - kStripRows - 1);
  double s = 0.25 + 0.45 * fy + 0.2 * (1.0 - fx);
  const double dx = x - 430.0, dy = y - 110.0;
  const double glow = std::exp(-(dx * dx + dy * dy) / (2.0 * 95.0 * 95.0));
  s -= 0.55 * glow;
  return s < 0.0 ? 0.0 : s > 1.0 ? 1.0 : s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output.xpm>\n", argv[0]);
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out, "/* XPM */\nstatic const char* const about_quenta_xpm[] = {\n");
  std::fprintf(out, "\"%d %d %d 2\",\n", kWidth, kHeight, kColours);
  std::fprintf(out, "\"%s c #DC0000\",\n", Code(0).c_str());
  for (int i = 1; i < kColours; ++i) {
    int r = 0, g = 0, b = 0;
    Shade(static_cast<double>(i - 1) / (kColours - 2), r, g, b);
    std::fprintf(out, "\"%s c #%02X%02X%02X\",\n", Code(i).c_str(), r, g, b);
  }
  for (int y = 0; y < kHeight; ++y) {
    std::string row;
    row.reserve(2 * kWidth);
    for (int x = 0; x < kWidth; ++x) {
      const int index =
          y >= kHeight - kStripRows ? 0 : 1 + static_cast<int>(std::lround(FieldAt(x, y) * (kColours - 2)));
      row += Code(index);
    }
    std::fprintf(out, "\"%s\"%s\n", row.c_str(), y + 1 < kHeight ? "," : "");
  }
  std::fprintf(out, "};\n");
  return std::fclose(out) == 0 ? 0 : 1;
}
