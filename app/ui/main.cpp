// Quenta Manager's entry: the toolkit creates the application object through
// wxCreateApp. Naming the factory here also keeps the application object's
// code in the link (it lives in a static library).
#include <wx/app.h>

#include "TolmarApp.h"

int main(int argc, char** argv) {
  wxApp::SetInitializerFunction(wxCreateApp);
  return wxEntry(argc, argv);
}
