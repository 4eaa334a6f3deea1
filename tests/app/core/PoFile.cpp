/*
 * Reads a .po file line by line into a msgid-to-msgstr map, adding each quoted continuation line
 * to whichever field was opened last. An entry is committed at a blank line, at the next msgid
 * after a msgstr, or at end of file; fuzzy-flagged entries and the empty-msgid header are dropped.
 */
#include "PoFile.h"

#include <fstream>
#include <stdexcept>

namespace testsupport {
namespace {

// One quoted PO string ("..."), escapes decoded.
std::string Unquote(const std::string& line) {
  // Takes the text between the first and the last quote; a backslash is dropped and the next
  // character kept, with n and t turned into newline and tab.
  const size_t open = line.find('"');
  const size_t close = line.rfind('"');
  if (open == std::string::npos || close <= open) throw std::runtime_error("not a PO string: " + line);
  std::string out;
  for (size_t i = open + 1; i < close; ++i) {
    if (line[i] != '\\') {
      out += line[i];
      continue;
    }
    const char c = line[++i];
    out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
  }
  return out;
}

}  // namespace

std::map<std::string, std::string> ReadPo(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::map<std::string, std::string> catalogue;
  std::string line, id, str, *field = nullptr;
  bool fuzzy = false;
  auto flush = [&] {
    if (field && !fuzzy && !id.empty()) catalogue[id] = str;
    id.clear();
    str.clear();
    field = nullptr;
    fuzzy = false;
  };
  while (std::getline(in, line)) {
    if (line.rfind("msgid ", 0) == 0) {
      // A msgid following a msgstr with no blank line between starts a new entry, so the previous
      // one is saved first.
      if (field == &str) flush();
      id = Unquote(line);
      field = &id;
    } else if (line.rfind("msgstr ", 0) == 0) {
      str = Unquote(line);
      field = &str;
    } else if (line.rfind("\"", 0) == 0 && field) {
      *field += Unquote(line);
    } else if (line.rfind("#,", 0) == 0 && line.find("fuzzy") != std::string::npos) {
      fuzzy = true;
    } else if (line.empty()) {
      flush();
    }
  }
  flush();
  return catalogue;
}

}  // namespace testsupport
