#include "OtherProcess.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

extern char** environ;

namespace other {

namespace {

CK_RV Hex(const std::string& text) { return std::strtoul(text.c_str(), nullptr, 16); }

// The probe's output, or its failure.
bool Run(const std::vector<std::string>& args, std::string* output, std::string* failure) {
  int pipe[2];
  if (::pipe(pipe) != 0) {
    *failure = "pipe";
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe[0]);
  posix_spawn_file_actions_addclose(&actions, pipe[1]);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  if (spawned == 0) {
    char buffer[512];
    ssize_t got;
    while ((got = ::read(pipe[0], buffer, sizeof(buffer))) > 0) output->append(buffer, static_cast<size_t>(got));
  }
  ::close(pipe[0]);
  if (spawned != 0) {
    *failure = "spawn " + args[0];
    return false;
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *failure = "probe ended with status " + std::to_string(status);
    return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> Lines(const std::vector<std::string>& args, std::string* failure) {
  std::string output;
  failure->clear();
  if (!Run(args, &output, failure)) return {};
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::ostream& operator<<(std::ostream& out, const View& view) {
  if (!view.failure.empty()) return out << "(" << view.failure << ")";
  char text[160];
  std::snprintf(text, sizeof(text), "info 0x%lX flags 0x%lX label '%s' user '%s' 0x%lX so 0x%lX", view.info,
                view.flags, view.label.c_str(), view.userPin.c_str(), view.user, view.so);
  return out << text;
}

View Look(CK_SLOT_ID slot, const std::string& soPin, const std::vector<std::string>& userPins) {
  std::vector<std::string> args = {TAVU5_TOKEN_PROBE_PATH, TAVU5_MODULE_PATH, std::to_string(slot), soPin};
  args.insert(args.end(), userPins.begin(), userPins.end());
  View view;
  for (const std::string& line : Lines(args, &view.failure)) {
    const size_t blank = line.find(' ');
    const std::string key = line.substr(0, blank);
    const std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    if (key == "info") {
      view.info = Hex(rest);
    } else if (key == "flags") {
      view.flags = Hex(rest);
    } else if (key == "label") {
      view.label = rest;
    } else if (key == "user") {
      const size_t split = rest.find(' ');
      view.user = Hex(rest.substr(split + 1));
      if (view.user == CKR_OK) view.userPin = rest.substr(0, split);
    } else if (key == "so") {
      view.so = Hex(rest);
    }
  }
  return view;
}

}  // namespace other
