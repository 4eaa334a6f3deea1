// Holds Quenta Manager's single-instance lock until its input closes:
// stands in for an instance that is already running.
#include <cstdio>

#include <wx/init.h>
#include <wx/snglinst.h>
#include <wx/utils.h>

int main() {
  wxInitializer wx;
  wxSingleInstanceChecker checker;
  if (!checker.Create("DUNVAR-" + wxGetUserId())) return 2;
  std::puts(checker.IsAnotherRunning() ? "busy" : "locked");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  return 0;
}
