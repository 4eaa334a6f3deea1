/*
 * Drives the virtual-card program at TAVU5_VCARD_PATH as child processes and watches pcscd through
 * the PC/SC API to learn when a slot's card appears or goes. VirtualCard forks one child per
 * insertion, passing it a port derived from the slot together with its state, trace and pull file
 * paths. Insert, Remove and Pulled each end in WaitForCard, so a test continues only once pcscd's
 * view has settled. The pull file is the only way to talk to a running card: PullAt writes it, and
 * Remove, Pulled and EndedWithReader delete it. The trace file is read afresh on every call, and
 * Pulled counts its "# pulled" lines since insertion to decide when to wait for a child that is
 * still ending.
 */
#include "VirtualCard.h"

#include <PCSC/winscard.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace rig {

namespace {

// Port of slot 0; slot n's card gets kFirstPort + n, so slot 2 gets 35965.
constexpr int kFirstPort = 35963;

// Runs args[0] with args as its argv, without a shell, and blocks until it ends. Returns the exit
// status, 127 when execv failed in the child, or -1 when the child ended by a signal.
int RunAndWait(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The pointers borrow the strings in args, which outlive the execv. The const_cast is there only
  // because execv takes char* arguments.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    execv(argv[0], argv.data());
    // _exit rather than exit, so the forked child runs none of the parent's atexit handlers and
    // flushes none of its copied stream buffers.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A clean exit 3 gives 3; a child killed by SIGTERM gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Slots below 2 use the Tavu5 reader and the others the Kelvane reader; even slots get " 00 00"
// and odd slots " 00 01". For example, slot 3 gives "Kelvane Virtual Reader 00 01".
std::string ReaderName(int slot) {
  const char* reader = slot < 2 ? "Tavu5 Virtual Reader" : "Kelvane Virtual Reader";
  return std::string(reader) + (slot % 2 == 0 ? " 00 00" : " 00 01");
}

// True only when TAVU5_IN_PCSC_WORLD is exactly "1"; an unset, empty or any other value gives
// false.
bool InPcscWorld() {
  const char* v = getenv("TAVU5_IN_PCSC_WORLD");
  return v && std::strcmp(v, "1") == 0;
}

TempDir::TempDir() {
  // mkdtemp replaces the trailing XXXXXX in place, so the string's own buffer is passed as
  // writable storage, and path_ is set only after mkdtemp succeeds.
  std::string pattern = (std::filesystem::temp_directory_path() / "tavu5-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

void CreateBlankCard(const std::string& stateFile, unsigned cardClass, const std::string& serial) {
  char cls[8];
  // Formats the class as at least four upper-case hex digits, so 0x9540 becomes "9540".
  std::snprintf(cls, sizeof(cls), "%04X", cardClass);
  if (RunAndWait({TAVU5_VCARD_PATH, "--create-blank", stateFile, "--class", cls, "--serial", serial}) != 0)
    throw std::runtime_error("tavu5-vcard --create-blank failed");
}

// Polls pcscd in steps of up to 200 ms until the slot's reader shows the wanted presence or
// timeoutMs runs out. Returns false at once when no context can be established.
bool WaitForCard(int slot, bool present, int timeoutMs) {
  SCARDCONTEXT context = 0;
  if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) return false;
  const std::string name = ReaderName(slot);
  SCARD_READERSTATE state{};
  state.szReader = name.c_str();
  // UNAWARE makes the first SCardGetStatusChange return the reader's current state at once instead
  // of waiting for a change.
  state.dwCurrentState = SCARD_STATE_UNAWARE;
  bool reached = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    LONG rv = SCardGetStatusChange(context, 200, &state, 1);
    if (rv == SCARD_S_SUCCESS) {
      const bool isPresent = (state.dwEventState & SCARD_STATE_PRESENT) != 0;
      // A card that is present but not yet powered has no ATR yet.
      if (isPresent == present && (!present || state.cbAtr > 0)) {
        reached = true;
        break;
      }
      // Taking the reported state as known makes the next call block until the state differs. The
      // CHANGED bit belongs to the event and is dropped from the state passed back.
      state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
    } else if (rv != SCARD_E_TIMEOUT) {
      // Any other error, such as a reader pcscd does not list yet, is retried after 50 ms with the
      // state forgotten, so the reader is read afresh once it appears.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      state.dwCurrentState = SCARD_STATE_UNAWARE;
    }
  }
  // Reached both after a match and after the deadline, so the context is released on every path
  // after it was established.
  SCardReleaseContext(context);
  return reached;
}

// Opens its own shared connection offering T=0 only, then disconnects with SCARD_RESET_CARD.
// Returns false if the context, the connect or the disconnect fails, for example when the slot has
// no card.
bool ResetCard(int slot) {
  SCARDCONTEXT context = 0;
  if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) return false;
  const std::string name = ReaderName(slot);
  SCARDHANDLE card = 0;
  DWORD protocol = 0;
  bool done = SCardConnect(context, name.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0, &card, &protocol) ==
              SCARD_S_SUCCESS;
  if (done) done = SCardDisconnect(card, SCARD_RESET_CARD) == SCARD_S_SUCCESS;
  SCardReleaseContext(context);
  return done;
}

// pullFile_ is built from the member stateFile_, not the moved-from parameter. This works because
// the declaration order (slot_, stateFile_, traceFile_, pullFile_) sets stateFile_ first; for
// example, "/tmp/a/card" gives "/tmp/a/card.pull".
VirtualCard::VirtualCard(int slot, std::string stateFile, std::string traceFile)
    : slot_(slot), stateFile_(std::move(stateFile)), traceFile_(std::move(traceFile)), pullFile_(stateFile_ + ".pull") {}

// Remove throws when pcscd does not report the slot empty, and that exception must not leave the
// destructor, so it is swallowed.
VirtualCard::~VirtualCard() {
  if (pid_ > 0) {
    try {
      Remove();
    } catch (...) {
    }
  }
}

void VirtualCard::Insert() {
  // A second Insert while the card runs does nothing.
  if (pid_ > 0) return;
  const std::string port = std::to_string(kFirstPort + slot_);
  // Taken before the child starts, so Pulled counts only "# pulled" lines written by this
  // insertion; the trace is not cleared, so older lines remain.
  pullsAtInsert_ = PullsTraced();
  pid_ = fork();
  if (pid_ == 0) {
    // execl's variadic list must end in a null pointer of type char*, hence the cast.
    execl(TAVU5_VCARD_PATH, TAVU5_VCARD_PATH, "--port", port.c_str(), "--state", stateFile_.c_str(), "--trace",
          traceFile_.c_str(), "--pull", pullFile_.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Only the parent reaches this line. After a failed fork pid_ is negative, so IsInserted stays
  // false.
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // On this throw the child keeps running and pid_ stays set, so the destructor still stops it.
  if (!WaitForCard(slot_, true)) throw std::runtime_error("virtual card was not reported present");
}

void VirtualCard::Remove() {
  // Deleted first, even with no card running, so an armed pull never carries over to the next
  // insertion; a missing file is ignored.
  std::remove(pullFile_.c_str());
  if (pid_ <= 0) return;
  // SIGTERM followed by a blocking waitpid reaps the child before pid_ is cleared, so no zombie is
  // left behind.
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  // pid_ is already -1 when this throws, so the destructor does not try again.
  if (!WaitForCard(slot_, false)) throw std::runtime_error("virtual card was not reported absent");
}

// Writes n and a newline to a ".new" file beside the pull file, then renames it over the pull
// file. The card therefore sees either the old request or the whole new one; PullAt(3) leaves
// "3\n".
void VirtualCard::PullAt(unsigned n) const {
  // Put in place whole: the card may look for it at any moment.
  const std::string temp = pullFile_ + ".new";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << n << "\n";
    // The inner scope closes the stream before the rename, and the flush check catches a write
    // that failed.
    if (!out.flush()) throw std::runtime_error("cannot write " + temp);
  }
  if (std::rename(temp.c_str(), pullFile_.c_str()) != 0) throw std::runtime_error("cannot place " + pullFile_);
}

// Counts only lines that are exactly "# pulled"; a missing trace file gives 0.
size_t VirtualCard::PullsTraced() const {
  size_t count = 0;
  for (const std::string& line : Trace()) count += line == "# pulled" ? 1 : 0;
  return count;
}

// Returns true only when this call reaps the child. The exit status is not examined, so a child
// that ended for another reason also counts.
bool VirtualCard::Pulled() {
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t done = waitpid(pid_, &status, WNOHANG);
  // The trace line comes before the card closes its connection, so a call
  // that saw the removal finds it there while the process may still be ending.
  if (done == 0 && PullsTraced() > pullsAtInsert_) done = waitpid(pid_, &status, 0);
  // Still running with no new "# pulled" line: no pull has happened, and pid_ is left as it was.
  if (done != pid_) return false;
  pid_ = -1;
  // A request the card never took must not cut its next insertion short.
  std::remove(pullFile_.c_str());
  // pid_ and the pull file are already cleared if this throws.
  if (!WaitForCard(slot_, false)) throw std::runtime_error("pulled card was not reported absent");
  return true;
}

// Waits up to 100 checks 50 ms apart (about 5 s) for the child to end on its own. It sends no
// signal and does not ask pcscd about the slot. Returns true at once when no card runs.
bool VirtualCard::EndedWithReader() {
  if (pid_ <= 0) return true;
  int status = 0;
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      std::remove(pullFile_.c_str());
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

namespace {

// Runs rig/pcscd-control in the source tree through the shell with the given action, and succeeds
// only on exit status 0. TAVU5_SOURCE_DIR is joined by literal concatenation, so it must expand to
// a string literal.
bool PcscdControl(const char* action) {
  const std::string command = std::string(TAVU5_SOURCE_DIR "/rig/pcscd-control ") + action;
  return std::system(command.c_str()) == 0;
}

}  // namespace

bool StopPcscd() { return PcscdControl("stop"); }
bool StartPcscd() { return PcscdControl("start"); }

// Reads the whole file on every call and strips the newlines; a file that cannot be opened gives
// an empty list.
std::vector<std::string> VirtualCard::Trace() const {
  std::vector<std::string> lines;
  std::ifstream in(traceFile_);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// from indexes the full trace, not only the APDU lines. Over ["#", ">", "<", "#", ">"], from 2
// yields the "<" at index 2 and the ">" at index 4. Empty lines are skipped.
std::vector<std::string> VirtualCard::Apdus(size_t from) const {
  std::vector<std::string> lines;
  const auto all = Trace();
  for (size_t i = from; i < all.size(); ++i)
    if (!all[i].empty() && (all[i][0] == '>' || all[i][0] == '<')) lines.push_back(all[i]);
  return lines;
}

// The unnamed stream truncates the trace file, or creates it, and closes at the end of the
// statement.
void VirtualCard::ClearTrace() const { std::ofstream(traceFile_, std::ios::trunc); }

}  // namespace rig
