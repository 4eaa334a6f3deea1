/*
 * Runs a token initialisation off the main thread and reports back through queued events. Entry
 * calls tolmar::init::Run with the slot, session and token information taken at construction. It
 * then drops the record and queues one of two events: an update event carrying integer 0 and the
 * success text, or an init-failed thread event whose payload is the Outcome.
 */
#include "InitializationThread.h"

#include "TolmarDebug.h"
#include "TolmarMain.h"

wxDEFINE_EVENT(wxEVT_COMMAND_GUI_THREAD_INIT_FAILED, wxThreadEvent);

InitializationThread::InitializationThread(wxEvtHandler* frame, Tavu5Cryptoki* cryptoki, CK_SLOT_ID slot,
                                           CK_SESSION_HANDLE session, const CK_TOKEN_INFO& named,
                                           std::unique_ptr<tolmar::init::InitRecord> record,
                                           const wxString& successText)
    : wxThread(wxTHREAD_DETACHED),
      m_pFrame(frame),
      m_pCryptoki(cryptoki),
      m_slot(slot),
      m_session(session),
      m_named(named),
      m_record(std::move(record)),
      m_successText(successText.ToStdWstring()) {}

InitializationThread::~InitializationThread() = default;

wxThread::ExitCode InitializationThread::Entry() {
  dc.LOG("InitializationThread::Entry() - ENTER", true);
  const tolmar::init::Outcome outcome = tolmar::init::Run(*m_pCryptoki, m_slot, m_session, m_named, *m_record);
  // Released as soon as Run returns and before any event is queued, so the record does not live on
  // with the detached thread.
  m_record.reset();
  if (outcome.failure == tolmar::init::Failure::None) {
    auto* event = new wxCommandEvent(wxEVT_COMMAND_GUI_THREAD_UPDATE, 0);
    event->SetInt(0);
    event->SetString(wxString(m_successText));
    // wxQueueEvent takes ownership of the heap event and delivers it on the main thread.
    wxQueueEvent(m_pFrame, event);
  } else {
    auto* event = new wxThreadEvent(wxEVT_COMMAND_GUI_THREAD_INIT_FAILED);
    event->SetPayload(outcome);
    wxQueueEvent(m_pFrame, event);
  }
  dc.LOG("InitializationThread::Entry() - EXIT", true);
  return nullptr;
}
