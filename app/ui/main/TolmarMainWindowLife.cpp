// How the main window ends: the close box and Quit follow the preferences
// (minimise to the dock, ask on exit) and never end the window while a
// token is being initialised; a language change ends the log-ins it holds.
#include <wx/msgdlg.h>

#include "Tavu5Cryptoki.h"
#include "TolmarFunction.h"
#include "TolmarMain.h"
#include "TolmarSettings.h"
#include "MainWindowLife.h"

using tolmar::life::Request;
using tolmar::life::Step;

void TolmarFrame::BindWindowLifeEvents() { Bind(wxEVT_CLOSE_WINDOW, &TolmarFrame::OnClose, this); }

int TolmarFrame::NotifyOnApplicationExit() {
  return wxMessageBox(wxString::Format("%s %s",
                                       // TRANSLATORS: followed by "Do you still want to continue?" after a blank.
                                       _("Some security features might not be available when this application is "
                                         "closed."),
                                       _("Do you still want to continue?")),
                      "Quenta Manager", wxYES_NO | wxICON_WARNING);
}

void TolmarFrame::IconizeFrame() { Iconize(true); }

void TolmarFrame::OnMnuQuitSelected(wxCommandEvent& /*event*/) {
  tolmar::life::CloseState state;
  state.askOnExit = m_pSettings->GetBoolAskOnExit();
  state.initializing = m_bInitializing;
  Step step = tolmar::life::FirstStep(Request::Quit, state);
  if (step == Step::Ask) step = tolmar::life::AfterAnswer(Request::Quit, NotifyOnApplicationExit() == wxYES);
  if (step == Step::Destroy) Destroy();
}

void TolmarFrame::OnClose(wxCloseEvent& event) {
  tolmar::life::CloseState state;
  state.minimizeToTray = m_pSettings->GetBoolMinimizeToTray();
  state.askOnExit = !state.minimizeToTray && m_pSettings->GetBoolAskOnExit();
  state.askingOnExit = m_bAskingOnExit;
  state.initializing = m_bInitializing;
  Step step = tolmar::life::FirstStep(Request::CloseBox, state);
  if (step == Step::Ask) {
    // A second close while the question is open ends the window at once.
    m_bAskingOnExit = true;
    const bool yes = NotifyOnApplicationExit() == wxYES;
    if (!yes) m_bAskingOnExit = false;
    step = tolmar::life::AfterAnswer(Request::CloseBox, yes);
  }
  if (step == Step::Destroy) {
    Destroy();
    return;
  }
  if (step == Step::Iconize) IconizeFrame();
  // A close that cannot be vetoed ends here as well: the window stays.
  if (event.CanVeto()) event.Veto();
}

void TolmarFrame::EndAllLogIns() {
  for (STRUCT_TOLMAR_TREE_ITEM& record : m_pTreeItem) {
    if (record.hSession != 0) {
      if (record.bIsLoggedIn) m_pCryptoki->LogOut(record.hSession);
      m_pCryptoki->CloseSession(record.hSession);
      record.hSession = 0;
    }
    record.bIsLoggedIn = false;
    TolmarFunction::WipeString(record.strUserPin);
  }
}
