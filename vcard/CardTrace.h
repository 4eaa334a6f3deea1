// The APDU trace: "> " command, "< " answer, "# " events, one per line,
// flushed at once so a test can read it while the card runs.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "CardBytes.h"

namespace vcard {

class TraceWriter {
 public:
  explicit TraceWriter(const std::string& path);  // appends; throws std::runtime_error

  void command(const Bytes& apdu) { line("> " + toHex(apdu)); }
  void answer(const Bytes& response) { line("< " + toHex(response)); }
  void event(const std::string& text) { line("# " + text); }

 private:
  void line(const std::string& text);
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> file_;
};

}  // namespace vcard
