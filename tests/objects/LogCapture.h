// A library log of its own, written to a file in a private folder, read back
// as lines without their number prefix.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Debug.h"

// It creates a private temporary folder, points HOME, XDG_CONFIG_HOME and TMPDIR into it, writes
// config files naming the log path, and constructs the DebugClass only after the folder and files
// exist.
class LogCapture {
 public:
  LogCapture() {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "tavu5-objects-XXXXXX").string();
    // mkdtemp replaces the X's in place; on failure root_ stays empty and log_ stays null, so
    // Log() must not be called.
    if (mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "no temporary folder";
      return;
    }
    root_ = pattern;
    // Each variable's old value and whether it was set are saved, so the destructor can restore it
    // or unset it.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "TMPDIR"}) {
      const char* old = std::getenv(name);
      saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
    }
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    setenv("TMPDIR", (root_ + "/tmp").c_str(), 1);
    fs::create_directories(root_ + "/config/Vexa PKCS");
    fs::create_directories(root_ + "/tmp");
    std::ofstream(root_ + "/config/Vexa PKCS/config64.txt") << "1";
    std::ofstream(root_ + "/config/Vexa PKCS/path64.txt") << root_ << "/test.log\n";
    log_ = std::make_unique<DebugClass>(2);
  }
  ~LogCapture() {
    // The log is destroyed first so that it lets go of its file before the folder is removed;
    // errors from the removal are ignored.
    log_.reset();
    for (const auto& s : saved_) {
      if (s.had) {
        setenv(s.name, s.value.c_str(), 1);
      } else {
        unsetenv(s.name);
      }
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  DebugClass& Log() { return *log_; }

  // The text written after the LOG START header, with every
  // "\n%04X:%08lX: " line prefix replaced by a plain line feed.
  std::string Text() const {
    std::ifstream in(root_ + "/test.log", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    // Everything up to and including the first "***\n" is dropped; without that marker the whole
    // file is kept.
    const size_t header = text.find("***\n");
    if (header != std::string::npos) text.erase(0, header + 4);
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      out += text[i];
      // After each line feed the prefix of the next line, if any, is skipped.
      if (text[i] == '\n') i += PrefixLength(text, i + 1);
    }
    return out;
  }

 private:
  // Length of a "%04X:%08lX: " prefix starting at pos, 0 when there is none.
  static size_t PrefixLength(const std::string& text, size_t pos) {
    auto hexRun = [&](size_t from) {
      size_t n = 0;
      // Only digits and uppercase A to F count, matching the uppercase %X output of the prefix.
      while (from + n < text.size() && std::isxdigit(static_cast<unsigned char>(text[from + n])) &&
             !std::islower(static_cast<unsigned char>(text[from + n]))) {
        ++n;
      }
      return n;
    };
    const size_t start = hexRun(pos);
    // The first run needs at least 4 digits followed by ':' and the second exactly 8 followed by
    // ": ", so "0001:0000002A: " gives 4 + 1 + 8 + 2 = 15.
    if (start < 4 || text.compare(pos + start, 1, ":") != 0) return 0;
    const size_t number = hexRun(pos + start + 1);
    if (number != 8 || text.compare(pos + start + 1 + number, 2, ": ") != 0) return 0;
    return start + 1 + number + 2;
  }

  struct Saved {
    const char* name;
    bool had;
    std::string value;
  };
  std::string root_;
  std::vector<Saved> saved_;
  std::unique_ptr<DebugClass> log_;
};
