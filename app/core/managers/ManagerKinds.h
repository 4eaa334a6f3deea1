// The three token object managers the main window opens from its Actions
// menu: their numbers, fixed window ids and names, and the texts the main
// window and the managers write into the main status bar.
#pragma once

#include <wx/string.h>

namespace tolmar::managers {

enum ManagerType : int {
  kCertificateManager = 0,
  kDataObjectManager = 1,
  kSecretKeyManager = 2,
};

struct ManagerKind {
  int type;
  int windowId;
  const char* windowName;
  // Message identifiers; Text() translates them.
  const char* dialogName;     // title after the product name
  const char* openingText;    // while the main window opens it
  const char* failureContext; // before the error text when it cannot open
  const char* whileOpenText;  // once its first load is done
  const char* closedText;     // after it has ended
};

// The kind of a manager number; nullptr for an unknown number.
const ManagerKind* FindManagerKind(int type);

wxString Text(const char* messageId);

}  // namespace tolmar::managers
