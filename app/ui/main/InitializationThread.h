// The detached worker of a token initialisation. It makes module calls only
// (close the slot's session, check the card in the slot, initialise, on
// 0xB6 close every session and initialise once more) and posts the outcome to the main window: on success
// wxEVT_COMMAND_GUI_THREAD_UPDATE with the integer 0 and the success text,
// on failure wxEVT_COMMAND_GUI_THREAD_INIT_FAILED carrying the
// tolmar::init::Outcome. The window pauses polling before the thread starts
// and resumes it when the outcome has been shown.
#pragma once

#include <memory>
#include <string>

#include <p11-kit/pkcs11.h>
#include <wx/event.h>
#include <wx/thread.h>

#include "TokenInitialization.h"

class Tavu5Cryptoki;

wxDECLARE_EVENT(wxEVT_COMMAND_GUI_THREAD_INIT_FAILED, wxThreadEvent);

class InitializationThread : public wxThread {
 public:
  // The record is filled on the main thread; its PIN buffers are wiped as
  // soon as the calls are done.
  // `named` is the token information of the card the form was opened for.
  InitializationThread(wxEvtHandler* frame, Tavu5Cryptoki* cryptoki, CK_SLOT_ID slot, CK_SESSION_HANDLE session,
                       const CK_TOKEN_INFO& named, std::unique_ptr<tolmar::init::InitRecord> record,
                       const wxString& successText);
  ~InitializationThread() override;

 protected:
  ExitCode Entry() override;

 private:
  wxEvtHandler* m_pFrame;
  Tavu5Cryptoki* m_pCryptoki;
  CK_SLOT_ID m_slot;
  CK_SESSION_HANDLE m_session;
  CK_TOKEN_INFO m_named;
  std::unique_ptr<tolmar::init::InitRecord> m_record;
  // Kept as a plain copy: the event's text is made from it on this thread.
  std::wstring m_successText;
};
