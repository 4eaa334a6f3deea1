// The frame every entry shares: the module-wide entry lock, the enter line,
// exactly one exit line with the result, and no exception ever crossing the
// C boundary.
#pragma once

#include <exception>
#include <mutex>
#include <new>
#include <string>

#include "VexaPkcs11.h"

// "name() Exit: OK - " (library, slot, token, session and PIN entries) or
// "name() Exit - OK: " (object, cryptographic, random and vendor entries).
enum class ExitStyle { Colon, Dash };

// Serialises every entry of the module: callers may call from several
// threads (and those that ask for OS locking count on it), while the module's
// state is shared and unguarded below this lock: the session and object
// lists, the per-slot token state and PIN caches, the reader's connections
// and the card, whose commands of one operation must not interleave with
// another's. Recursive because an entry may call another.
std::recursive_mutex& EntryMutex();

class EntryFrame {
 public:
  EntryFrame(const char* name, ExitStyle style);
  ~EntryFrame();
  EntryFrame(const EntryFrame&) = delete;
  EntryFrame& operator=(const EntryFrame&) = delete;

  // "Parameter: <label> = <value in hex>"
  void Param(const char* label, unsigned long value);
  void Line(const char* text);

  // Exit lines; each returns the result it logged.
  CK_RV Ok(const char* reason = "");
  CK_RV Error(CK_RV rv, const char* reason);
  // An error exit line in the given style (some vendor entries use the
  // other style on some of their exits).
  CK_RV Error(ExitStyle style, CK_RV rv, const char* reason);
  CK_RV NotInitialized() { return Error(CKR_CRYPTOKI_NOT_INITIALIZED, "Cryptoki not Initialized"); }
  CK_RV Verbatim(const std::string& text, CK_RV rv);

  const std::string& Name() const { return name_; }
  // Whether the exit line is written, and the result it gave.
  bool Exited() const { return exited_; }
  CK_RV Result() const { return result_; }

 private:
  std::string ExitText(bool ok, const char* reason) const { return ExitText(style_, ok, reason); }
  std::string ExitText(ExitStyle style, bool ok, const char* reason) const;

  // A card failure under a log-in that the card itself ended during this
  // call (it refused the kept PIN): the caller is told it is not logged in.
  bool LogInEndedByCard(CK_RV rv) const;

  std::lock_guard<std::recursive_mutex> lock_;
  unsigned long pinRefusals_;
  std::string name_;
  ExitStyle style_;
  bool exited_ = false;
  CK_RV result_ = CKR_GENERAL_ERROR;
};

// Runs an entry body inside its frame; a body that throws ends the call with
// CKR_HOST_MEMORY or CKR_GENERAL_ERROR instead of reaching the caller.
template <typename Body>
CK_RV RunEntry(const char* name, ExitStyle style, Body&& body) noexcept {
  try {
    EntryFrame frame(name, style);
    try {
      return body(frame);
    } catch (const std::bad_alloc&) {
      return frame.Error(CKR_HOST_MEMORY, "Host Memory");
    } catch (...) {
      return frame.Error(CKR_GENERAL_ERROR, "General Error");
    }
  } catch (const std::bad_alloc&) {
    return CKR_HOST_MEMORY;
  } catch (...) {
    return CKR_GENERAL_ERROR;
  }
}
