// tavu5-rig-wait: waits until pcscd reports a card present and powered in
// (or absent from) the reader with the given index in the reader list.
//
//   tavu5-rig-wait INDEX present|absent [TIMEOUT_SECONDS]   (default 15)
// Exit status: 0 reached, 1 timed out, 2 usage.
#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class Context {
 public:
  Context() {
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &handle_) != SCARD_S_SUCCESS) handle_ = 0;
  }
  ~Context() {
    if (handle_ != 0) SCardReleaseContext(handle_);
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  bool valid() const { return handle_ != 0; }
  SCARDCONTEXT get() const { return handle_; }

 private:
  SCARDCONTEXT handle_ = 0;
};

std::vector<std::string> listReaders(SCARDCONTEXT context) {
  DWORD length = 0;
  if (SCardListReaders(context, nullptr, nullptr, &length) != SCARD_S_SUCCESS || length == 0) return {};
  std::string buffer(length, '\0');
  if (SCardListReaders(context, nullptr, buffer.data(), &length) != SCARD_S_SUCCESS) return {};
  std::vector<std::string> names;
  for (size_t pos = 0; pos < buffer.size() && buffer[pos] != '\0';) {
    std::string name(buffer.c_str() + pos);
    pos += name.size() + 1;
    names.push_back(name);
  }
  return names;
}

long remainingMs(Clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: tavu5-rig-wait INDEX present|absent [TIMEOUT_SECONDS]\n");
    return 2;
  }
  const std::string indexText = argv[1], wanted = argv[2];
  if (indexText.empty() || indexText.find_first_not_of("0123456789") != std::string::npos || indexText.size() > 3 ||
      (wanted != "present" && wanted != "absent")) {
    std::fprintf(stderr, "usage: tavu5-rig-wait INDEX present|absent [TIMEOUT_SECONDS]\n");
    return 2;
  }
  const size_t index = std::stoul(indexText);
  const bool wantPresent = wanted == "present";
  const double seconds = argc == 4 ? std::atof(argv[3]) : 15.0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));

  while (remainingMs(deadline) > 0) {
    Context context;
    std::vector<std::string> readers;
    if (context.valid()) readers = listReaders(context.get());
    if (index >= readers.size()) {
      // pcscd still starting or the driver not yet loaded.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    SCARD_READERSTATE state{};
    state.szReader = readers[index].c_str();
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    while (remainingMs(deadline) > 0) {
      DWORD timeout = static_cast<DWORD>(std::min(remainingMs(deadline), 1000L));
      LONG rv = SCardGetStatusChange(context.get(), timeout, &state, 1);
      if (rv == SCARD_E_TIMEOUT) continue;
      if (rv != SCARD_S_SUCCESS) break;  // start over with a new context
      // Present counts once pcscd has powered the card (it then has an ATR).
      const bool present = (state.dwEventState & SCARD_STATE_PRESENT) != 0;
      if (present == wantPresent && (!present || state.cbAtr > 0)) return 0;
      state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
    }
  }
  std::fprintf(stderr, "tavu5-rig-wait: reader %zu not %s in time\n", index, wanted.c_str());
  return 1;
}
