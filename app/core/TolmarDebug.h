// The application log: plain "message<TAB>value" lines appended to one file
// per run, written only while the log folder exists and belongs to the user.
#pragma once

#include <string>

class wxString;

class TolmarDebug {
 public:
  explicit TolmarDebug(unsigned long number);
  ~TolmarDebug();
  TolmarDebug(const TolmarDebug&) = delete;
  TolmarDebug& operator=(const TolmarDebug&) = delete;

  void LOG(const char* message, bool newline);
  void LOG(const char* message, const char* value, bool newline);
  void LOG(const char* message, const wxString& value, bool newline);
  void LOG(const char* message, unsigned long number, bool hex, bool newline);

  const std::string& GetPath() const { return m_path; }

 private:
  std::string m_path;
  bool m_enabled;
  unsigned long m_number;
};

// The one application log, constructed before the application object.
extern TolmarDebug dc;
