// The rows of the bad-argument sweep of both modules' entries: what each row
// calls, in which state, and the answer it expects.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "VexaPkcs11.h"

namespace sweep {

enum class Module { Token, Poll };
// When the row runs: with both modules initialised, sessions open and the
// user logged in; before the first C_Initialize; after C_Finalize.
enum class When { Ready, BeforeInitialize, AfterFinalize };

using Rx7InitToken = CK_RV (*)(CK_SLOT_ID, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR);

constexpr CK_SESSION_HANDLE kNoSuchSession = 0x5EED0001;
constexpr CK_OBJECT_HANDLE kNoSuchObject = 0x0BAD0001;
constexpr CK_SLOT_ID kNoSuchSlot = 7;
// A length no buffer of the caller holds: the entry must refuse it before it
// reads or writes that far.
constexpr CK_ULONG kHuge = CK_ULONG{1} << 40;
constexpr char kSoPin[] = "87654321";
constexpr char kUserPin[] = "29470381";  // the User PIN standard initialisation writes

// What a row's call works with (the handles are the token module's).
struct Sweep {
  CK_FUNCTION_LIST* p = nullptr;       // the module's standard entries
  CK_VEXA_FUNCTION_LIST* v = nullptr;  // and its vendor entries
  Rx7InitToken rx7 = nullptr;          // the module's decorated RX7 entry
  CK_SESSION_HANDLE rw = CK_INVALID_HANDLE;  // read/write, user logged in
  CK_SESSION_HANDLE ro = CK_INVALID_HANDLE;  // read-only, on the same slot
  CK_SESSION_HANDLE closed = CK_INVALID_HANDLE;
  CK_OBJECT_HANDLE data = CK_INVALID_HANDLE;  // token data object, public
  CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE;
  CK_OBJECT_HANDLE privateKey = CK_INVALID_HANDLE;
  CK_OBJECT_HANDLE secretKey = CK_INVALID_HANDLE;  // session AES key of rw
  CK_OBJECT_HANDLE destroyed = CK_INVALID_HANDLE;  // a session object that is gone
  std::string folder;                              // a private folder for files
};

using Call = std::function<CK_RV(Sweep&)>;

struct Row {
  Module module;
  When when;
  std::string entry;
  std::string kase;
  CK_RV expected;
  Call call;
};

inline void PrintTo(const Row& row, std::ostream* out) { *out << row.entry << " " << row.kase; }

// The rows of the standard entries and of the vendor entries.
std::vector<Row> StandardRows();
std::vector<Row> VendorRows();
// Every entry of a module called with null and zero arguments, before
// C_Initialize and after C_Finalize; and the polling module's entries that
// answer the same whatever its state, also while it is ready.
std::vector<Row> GeneratedRows();

// Every entry name of a module's table (and the RX7 entry).
std::vector<std::string> EntryNames(Module module);

inline CK_UTF8CHAR_PTR Text(const char* text) {
  return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(text));
}

}  // namespace sweep
