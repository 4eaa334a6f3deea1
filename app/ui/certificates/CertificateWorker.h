// Runs card work of the certificate manager on a thread of its own. The
// work makes module calls only; its progress and its result come back to
// the dialog as queued calls on the main thread, which alone changes the
// controls. The dialog owns the worker, whose destructor waits for a
// running job, so no queued call outlives the dialog.
#pragma once

#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include <wx/event.h>
#include <wx/thread.h>

class CertificateWorker {
 public:
  explicit CertificateWorker(wxEvtHandler* owner) : m_owner(owner) {}
  ~CertificateWorker() { Join(); }
  CertificateWorker(const CertificateWorker&) = delete;
  CertificateWorker& operator=(const CertificateWorker&) = delete;

  // Starts `work`; `done` gets its result on the main thread. A thread
  // that cannot be started answers wxTHREAD_NO_RESOURCE.
  template <typename Result>
  wxThreadError Start(std::function<Result()> work, std::function<void(Result)> done) {
    Join();
    try {
      m_thread = std::thread([this, work = std::move(work), done = std::move(done)]() mutable {
        auto result = std::make_shared<Result>(work());
        m_owner->CallAfter([this, result, done = std::move(done)] {
          Join();
          done(std::move(*result));
        });
      });
    } catch (const std::system_error&) {
      return wxTHREAD_NO_RESOURCE;
    }
    return wxTHREAD_NO_ERROR;
  }

  // From the work: runs `fn` on the main thread, after what was posted
  // before.
  void Post(std::function<void()> fn) { m_owner->CallAfter(std::move(fn)); }

  bool IsRunning() const { return m_thread.joinable(); }

 private:
  void Join() {
    if (m_thread.joinable()) m_thread.join();
  }

  wxEvtHandler* m_owner;
  std::thread m_thread;
};
