// tavu5-vcard: the virtual Tavu5 card for the test rig.
//
//   tavu5-vcard --port N [--host 127.0.0.1] --state FILE [--trace FILE] [--pull FILE]
//   tavu5-vcard --create-blank FILE --class 9520|9540|9560 --serial 12HEXDIGITS
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "CardStateFile.h"
#include "VpcdEndpoint.h"

namespace {

using vcard::Bytes;

// The total time connectToVpcd keeps retrying, and the pause between attempts.
constexpr auto kConnectWindow = std::chrono::seconds(10);
constexpr auto kConnectPause = std::chrono::milliseconds(100);

// Status 2 marks a usage error; runCard returns 1 for runtime failures.
int usage() {
  std::cerr << "usage: tavu5-vcard --port N [--host 127.0.0.1] --state FILE [--trace FILE] [--pull FILE]\n"
               "       tavu5-vcard --create-blank FILE --class 9520|9540|9560 --serial 12HEXDIGITS\n";
  return 2;
}

// Owns one descriptor and closes it on destruction or reset; copying is deleted so the same
// descriptor is never closed twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// SIGTERM and SIGINT arrive through a descriptor, so the socket wait and the
// signal wait are one poll.
int termSignalFd() {
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGINT);
  // Blocking keeps these signals pending, to be read from the descriptor, instead of letting their
  // default action end the process.
  if (sigprocmask(SIG_BLOCK, &mask, nullptr) != 0) return -1;
  return signalfd(-1, &mask, SFD_CLOEXEC);
}

bool signalled(int sigFd) {
  // A zero timeout checks without waiting.
  pollfd p{sigFd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

enum class Wait { Ready, Signal };

Wait waitFor(int fd, short events, int sigFd, int timeoutMs) {
  // The signal descriptor is checked first, so a stop signal wins when both descriptors are ready.
  pollfd fds[2] = {{sigFd, POLLIN, 0}, {fd, events, 0}};
  for (;;) {
    int n = ::poll(fds, 2, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0 && (fds[0].revents & POLLIN)) return Wait::Signal;
    return Wait::Ready;  // ready, error or timeout: the caller's next call tells
  }
}

// vpcd writes a message's length and its bytes in two sends; with delayed
// acknowledgement on our side the second send waits about 40 ms for the ACK of
// the first. The kernel drops quick-ack mode on its own, so it is re-armed
// after every receive.
void armQuickAck(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

// Connects with retries until vpcd listens; -1 when the window passes, -2 on
// a stop signal.
int connectToVpcd(const std::string& host, int port, int sigFd) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // A host that is not a numeric IPv4 address fails at once, with no retries.
  if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return -1;
  const auto deadline = std::chrono::steady_clock::now() + kConnectWindow;
  for (;;) {
    if (signalled(sigFd)) return -2;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      armQuickAck(fd);
      return fd;
    }
    ::close(fd);
    // A refused attempt is retried until the deadline, for a total of about 100 tries over the
    // ten-second window.
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    // The pause waits on the signal descriptor, so a stop signal cuts it short and the next loop
    // turn returns -2.
    pollfd p{sigFd, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(kConnectPause).count()));
  }
}

enum class Io { Ok, Closed, Signal };

// The wait has no timeout, so only data, a close or a signal ends it; a recv of zero bytes means
// the peer closed.
Io readExact(int fd, uint8_t* buffer, size_t length, int sigFd) {
  size_t done = 0;
  while (done < length) {
    if (waitFor(fd, POLLIN, sigFd, -1) == Wait::Signal) return Io::Signal;
    ssize_t n = ::recv(fd, buffer + done, length - done, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return Io::Closed;
    // Quick-ack mode is re-armed after each chunk received, not once per message.
    armQuickAck(fd);
    done += static_cast<size_t>(n);
  }
  return Io::Ok;
}

bool writeAll(int fd, const Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::optional<std::map<std::string, std::string>> parseOptions(int argc, char** argv) {
  static const char* known[] = {"--port",         "--host",  "--state", "--trace",
                                 "--create-blank", "--class", "--serial", "--pull"};
  std::map<std::string, std::string> options;
  // Arguments are read in name/value pairs. An unknown name, a name with no value or a repeated
  // name rejects the whole command line.
  for (int i = 1; i < argc; i += 2) {
    std::string name = argv[i];
    bool ok = false;
    for (const char* k : known) ok = ok || name == k;
    if (!ok || i + 1 >= argc || options.count(name)) return std::nullopt;
    options[name] = argv[i + 1];
  }
  return options;
}

int createBlank(const std::map<std::string, std::string>& options) {
  // Exactly these three options are allowed, so --port or --state given with --create-blank is a
  // usage error.
  if (options.size() != 3 || !options.count("--class") || !options.count("--serial")) return usage();
  const std::string& cls = options.at("--class");
  // 0 marks an unknown class string and leads to usage().
  uint16_t cardClass = cls == "9520" ? vcard::kClass32K
                     : cls == "9540" ? vcard::kClass64K
                     : cls == "9560" ? vcard::kClass64KChipIn32KMode
                                     : 0;
  auto serial = vcard::parseSerial(options.at("--serial"));
  if (cardClass == 0 || !serial) return usage();
  vcard::saveState(vcard::blankCard(cardClass, *serial), options.at("--create-blank"));
  return 0;
}

int runCard(const std::map<std::string, std::string>& options) {
  // --class and --serial belong only to --create-blank.
  if (!options.count("--port") || !options.count("--state") || options.count("--class") || options.count("--serial"))
    return usage();
  const std::string& portText = options.at("--port");
  // At most five digits keeps stoi from overflowing; 0, and values such as 70000, are caught on
  // the next line.
  if (portText.empty() || portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos)
    return usage();
  const int port = std::stoi(portText);
  if (port < 1 || port > 65535) return usage();
  const std::string host = options.count("--host") ? options.at("--host") : "127.0.0.1";
  const std::string statePath = options.at("--state");

  // The state is loaded before connecting, so a bad state file throws, reaches main's catch and
  // ends with status 1 before the reader sees a card.
  vcard::VirtualCard card(vcard::loadState(statePath));
  std::unique_ptr<vcard::TraceWriter> trace;
  if (options.count("--trace")) trace = std::make_unique<vcard::TraceWriter>(options.at("--trace"));
  vcard::VpcdEndpoint endpoint(card, trace.get(), statePath, options.count("--pull") ? options.at("--pull") : "");

  Fd sigFd(termSignalFd());
  if (sigFd.get() < 0) {
    std::cerr << "tavu5-vcard: cannot set up signal handling\n";
    return 1;
  }
  int fd = connectToVpcd(host, port, sigFd.get());
  // A stop signal during connection attempts is a normal exit, not an error.
  if (fd == -2) return 0;
  if (fd < 0) {
    std::cerr << "tavu5-vcard: no vpcd listening on " << host << ":" << port << "\n";
    return 1;
  }
  Fd socket(fd);  // connected: the card is inserted

  for (;;) {
    uint8_t header[2];
    Io io = readExact(socket.get(), header, 2, sigFd.get());
    if (io == Io::Signal) return 0;  // closing the socket removes the card
    if (io == Io::Closed) return 0;  // the reader went away
    // Each message is a two-byte big-endian length followed by that many bytes: the header 00 05
    // announces a five-byte message.
    Bytes message((static_cast<size_t>(header[0]) << 8) | header[1]);
    // A zero length reads nothing and passes an empty message on, which onMessage answers with
    // nothing.
    io = message.empty() ? Io::Ok : readExact(socket.get(), message.data(), message.size(), sigFd.get());
    if (io == Io::Signal) return 0;
    if (io == Io::Closed) return 0;
    auto reply = endpoint.onMessage(message);
    // pulled is checked before the reply; returning closes the socket through Fd's destructor,
    // which the reader sees as a removal.
    if (endpoint.pulled()) return 0;  // gone without an answer: the removal
    if (!reply) continue;
    // The reply is framed the same way, with its length in two big-endian bytes ahead of the data.
    Bytes framed{static_cast<uint8_t>(reply->size() >> 8), static_cast<uint8_t>(reply->size() & 0xFF)};
    framed.insert(framed.end(), reply->begin(), reply->end());
    // A failed send ends the run with status 0, like a closed reader.
    if (!writeAll(socket.get(), framed)) return 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parseOptions(argc, argv);
  if (!options) return usage();
  try {
    // --create-blank takes precedence; createBlank then rejects any other option given beside it.
    if (options->count("--create-blank")) return createBlank(*options);
    return runCard(*options);
  } catch (const std::exception& e) {
    std::cerr << "tavu5-vcard: " << e.what() << "\n";
    return 1;
  }
}
