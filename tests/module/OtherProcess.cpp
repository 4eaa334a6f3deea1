/*
 * Runs the token probe as a child process and turns its "key value" output lines into a View. Look
 * runs it once through Lines and Run, which read its output to end-of-file and then require exit
 * status 0. Staying keeps a child alive on two pipes: each Ask writes one command line and
 * collects answer lines up to "end". Stayed sends probe commands through one Staying and parses
 * each answer with Take.
 */
#include "OtherProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <utility>

extern char** environ;

namespace other {

namespace {

// strtoul with base 16 accepts an optional "0x" prefix, so "0xA0" gives 0xA0; text with no hex
// digits gives 0, which is CKR_OK.
CK_RV Hex(const std::string& text) { return std::strtoul(text.c_str(), nullptr, 16); }

// Starts the probe with its output (and, with `input`, its input) on pipes.
bool Spawn(const std::vector<std::string>& args, pid_t* child, int* output, int* input, std::string* failure) {
  int out[2];
  int in[2] = {-1, -1};
  // Close-on-exec: a program another thread starts meanwhile must not keep
  // this one's pipes open (its output would never end).
  if (::pipe2(out, O_CLOEXEC) != 0 || (input && ::pipe2(in, O_CLOEXEC) != 0)) {
    *failure = "pipe";
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  if (input) {
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, in[0]);
    posix_spawn_file_actions_addclose(&actions, in[1]);
  }
  std::vector<char*> argv;
  // The pointers point into the strings of `args`, so `args` must stay unchanged until posix_spawn
  // returns.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int spawned = posix_spawn(child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (input) ::close(in[0]);
  // On failure the parent's remaining ends are closed as well, so no descriptor is left open.
  if (spawned != 0) {
    ::close(out[0]);
    if (input) ::close(in[1]);
    *failure = "spawn " + args[0];
    return false;
  }
  *output = out[0];
  if (input) *input = in[1];
  return true;
}

// The probe's output, or its failure.
bool Run(const std::vector<std::string>& args, std::string* output, std::string* failure) {
  pid_t child = -1;
  int out = -1;
  if (!Spawn(args, &child, &out, nullptr, failure)) return false;
  char buffer[512];
  ssize_t got;
  while ((got = ::read(out, buffer, sizeof(buffer))) > 0) output->append(buffer, static_cast<size_t>(got));
  ::close(out);
  int status = 0;
  // The failure text gives the raw wait status, not the exit code.
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *failure = "probe ended with status " + std::to_string(status);
    return false;
  }
  return true;
}

// One "key value" line of the probe into the view.
void Take(const std::string& line, View* view) {
  // With no blank, the whole line is the key and rest is empty.
  const size_t blank = line.find(' ');
  const std::string key = line.substr(0, blank);
  const std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);
  if (key == "info") {
    view->info = Hex(rest);
  } else if (key == "flags") {
    view->flags = Hex(rest);
  } else if (key == "label") {
    view->label = rest;
  } else if (key == "memory") {
    view->memory = rest;
  } else if (key == "state") {
    view->state = Hex(rest);
  } else if (key == "objects") {
    view->objects = rest;
  } else if (key == "objects-user") {
    view->objectsUser = rest;
  } else if (key == "held") {
    view->held = rest;
  } else if (key == "init") {
    view->init = Hex(rest);
  } else if (key == "login") {
    view->login = Hex(rest);
  } else if (key == "user") {
    // For "user 1234 0xA0", split is 4, user becomes 0xA0, userPin stays as it was, and tries gets
    // "1234 0xA0". With no blank, split + 1 wraps to 0 and the whole rest is parsed as hex.
    const size_t split = rest.find(' ');
    view->user = Hex(rest.substr(split + 1));
    if (view->user == CKR_OK) view->userPin = rest.substr(0, split);
    view->tries += (view->tries.empty() ? "" : "|") + rest;
  } else if (key == "so") {
    view->so = Hex(rest);
  } else if (key == "sign") {
    // For "sign 0 ABCD", sign is 0 and signature is "ABCD"; with no blank, signature stays empty.
    const size_t split = rest.find(' ');
    view->sign = Hex(rest.substr(0, split));
    if (split != std::string::npos) view->signature = rest.substr(split + 1);
  } else if (key == "unknown") {
    view->failure = "probe: " + line;
  }
}

}  // namespace

std::vector<std::string> Lines(const std::vector<std::string>& args, std::string* failure) {
  std::string output;
  failure->clear();
  // If the probe could not run or ended badly, no lines are returned and *failure says why.
  if (!Run(args, &output, failure)) return {};
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::ostream& operator<<(std::ostream& out, const View& view) {
  // A failed view prints only its failure.
  if (!view.failure.empty()) return out << "(" << view.failure << ")";
  // snprintf cuts the text at 199 characters, so a long label or PIN loses the fields after it.
  char text[200];
  std::snprintf(text, sizeof(text), "info 0x%lX flags 0x%lX label '%s' user '%s' 0x%lX so 0x%lX", view.info,
                view.flags, view.label.c_str(), view.userPin.c_str(), view.user, view.so);
  out << text;
  if (!view.memory.empty()) out << " memory " << view.memory;
  // The state is printed only when a line changed it from its all-ones default.
  if (view.state != ~CK_STATE{0}) out << " state 0x" << std::hex << view.state << std::dec;
  if (!view.objects.empty()) out << " objects " << view.objects;
  if (!view.objectsUser.empty()) out << " objects-user " << view.objectsUser;
  if (!view.held.empty()) out << " held " << view.held;
  if (!view.tries.empty()) out << " tries " << view.tries;
  return out;
}

View Look(CK_SLOT_ID slot, const std::string& soPin, const std::vector<std::string>& userPins) {
  std::vector<std::string> args = {TAVU5_TOKEN_PROBE_PATH, TAVU5_MODULE_PATH, std::to_string(slot), soPin};
  args.insert(args.end(), userPins.begin(), userPins.end());
  View view;
  // Lines writes into view.failure first; an "unknown" line parsed afterwards replaces that text.
  for (const std::string& line : Lines(args, &view.failure)) Take(line, &view);
  return view;
}

Staying::Staying(const std::vector<std::string>& args, std::string name) : name_(std::move(name)) {
  // A program that ended early must fail the test, not end it on a write.
  ::signal(SIGPIPE, SIG_IGN);
  int output = -1;
  int input = -1;
  // After a failed spawn, in_ and out_ stay null and child_ stays -1, so Ask fails and the
  // destructor waits for nothing.
  if (!Spawn(args, &child_, &output, &input, &failure_)) return;
  // Each FILE takes over its descriptor, so fclose closes the pipe.
  out_ = ::fdopen(output, "r");
  in_ = ::fdopen(input, "w");
}

Staying::~Staying() {
  if (in_) {
    std::fputs("quit\n", in_);
    // Closing the input also gives the child end-of-file.
    std::fclose(in_);
  }
  if (out_) std::fclose(out_);
  if (child_ <= 0) return;
  // It ends at "quit"; one that hangs is ended after ten seconds.
  int status = 0;
  // 1000 polls 10 ms apart make up the ten seconds.
  for (int waited = 0; waited < 1000; ++waited) {
    if (waitpid(child_, &status, WNOHANG) == child_) return;
    ::usleep(10000);
  }
  ::kill(child_, SIGKILL);
  waitpid(child_, &status, 0);
}

bool Staying::Ask(const std::string& command, std::vector<std::string>* lines) {
  // After the first failure every call fails at once, and the first failure text is kept.
  if (!failure_.empty() || !in_ || !out_) {
    if (failure_.empty()) failure_ = "no " + name_;
    return false;
  }
  if (std::fprintf(in_, "%s\n", command.c_str()) < 0 || std::fflush(in_) != 0) {
    failure_ = name_ + " gone before " + command;
    return false;
  }
  char buffer[4096];
  // A line longer than 4095 characters arrives in pieces, and each piece is stored as a line of
  // its own.
  while (std::fgets(buffer, sizeof(buffer), out_)) {
    std::string line(buffer);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (line == "end") return true;
    lines->push_back(line);
  }
  failure_ = name_ + " gone during " + command;
  return false;
}

Stayed::Stayed(CK_SLOT_ID slot)
    : probe_({TAVU5_TOKEN_PROBE_PATH, "--stay", TAVU5_MODULE_PATH, std::to_string(slot)}, "probe") {}

void Stayed::Ask(const std::string& command, View* view) {
  std::vector<std::string> lines;
  const bool answered = probe_.Ask(command, &lines);
  // Lines received before the child went away are still parsed into the view.
  for (const std::string& line : lines) Take(line, view);
  if (!answered) view->failure = probe_.Failure();
}

View Stayed::Start(const std::string& userPin) {
  View view;
  Ask("start " + userPin, &view);
  return view;
}

View Stayed::Look() {
  View view;
  Ask("look", &view);
  return view;
}

void Stayed::Logins(const std::string& soPin, const std::vector<std::string>& userPins, View* view) {
  std::string command = "logins " + soPin;
  for (const std::string& pin : userPins) command += " " + pin;
  Ask(command, view);
}

}  // namespace other

namespace other {

CK_RV Stayed::InitToken(const std::string& soPin, const std::string& label) {
  View view;
  Ask("init " + soPin + " " + label, &view);
  // Only init is returned; if the probe is gone before it answers, init keeps its default
  // CKR_GENERAL_ERROR.
  return view.init;
}

View Stayed::Hold(const std::string& userPin) {
  View view;
  Ask("hold " + userPin, &view);
  return view;
}

View Stayed::Sign(const std::string& text) {
  View view;
  Ask("sign " + text, &view);
  return view;
}

}  // namespace other
