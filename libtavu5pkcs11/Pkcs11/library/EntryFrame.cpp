/*
 * Builds each entry's frame. The constructor takes the module-wide recursive lock before anything
 * else and logs the enter line. The first exit call writes the only exit line and records its
 * result. The destructor logs a general error if no exit line was written, and the lock is
 * released after that.
 */
#include "EntryFrame.h"

#include "Debug.h"
#include "TokenState.h"

std::recursive_mutex& EntryMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

EntryFrame::EntryFrame(const char* name, ExitStyle style)
    : lock_(EntryMutex()), pinRefusals_(KeptPinRefusals()), name_(name), style_(style) {
  dc.LOG_EnterFunc((name_ + "() Enter").c_str());
}

EntryFrame::~EntryFrame() {
  if (!exited_) dc.LOG_ExitFunc(ExitText(false, "").c_str(), CKR_GENERAL_ERROR);
}

void EntryFrame::Param(const char* label, unsigned long value) {
  dc.LOG((std::string("Parameter: ") + label + " = ").c_str(), value);
}

void EntryFrame::Line(const char* text) { dc.LOG(text); }

// For example, name C_Foo with Dash, not ok and reason "Buffer too Small" gives "C_Foo() Exit -
// ERROR: Buffer too Small ". A null or empty reason adds nothing, not even the trailing space.
std::string EntryFrame::ExitText(ExitStyle style, bool ok, const char* reason) const {
  std::string text = name_;
  if (style == ExitStyle::Colon) {
    text += ok ? "() Exit: OK - " : "() Exit: ERROR - ";
  } else {
    text += ok ? "() Exit - OK: " : "() Exit - ERROR: ";
  }
  if (reason && *reason) {
    text += reason;
    text += ' ';
  }
  return text;
}

CK_RV EntryFrame::Ok(const char* reason) { return Verbatim(ExitText(true, reason), CKR_OK); }

bool EntryFrame::LogInEndedByCard(CK_RV rv) const {
  return (rv == CKR_DEVICE_ERROR || rv == CKR_FUNCTION_FAILED) && KeptPinRefusals() != pinRefusals_;
}

CK_RV EntryFrame::Error(CK_RV rv, const char* reason) { return Error(style_, rv, reason); }

CK_RV EntryFrame::Error(ExitStyle style, CK_RV rv, const char* reason) {
  if (LogInEndedByCard(rv)) return Verbatim(ExitText(style, false, "User not Logged In"), CKR_USER_NOT_LOGGED_IN);
  return Verbatim(ExitText(style, false, reason), rv);
}

// Only the first exit call is logged. Later calls log nothing and leave result_ as it was, but
// each still returns its own rv.
CK_RV EntryFrame::Verbatim(const std::string& text, CK_RV rv) {
  if (!exited_) {
    exited_ = true;
    result_ = rv;
    dc.LOG_ExitFunc(text.c_str(), rv);
  }
  return rv;
}
