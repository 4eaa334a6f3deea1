/*
 * Makes a temporary copy of some bytes that only the owner can reach, and removes it when the copy
 * goes away. The constructor makes a new folder with mkdtemp and then one file inside it, opened
 * exclusively. It records the folder first and the file only once every byte is written and
 * closed, so the destructor removes exactly what was made. WriteAllBytes and ReadFileBytes are the
 * plain descriptor loops used around it: the first retries partial and interrupted writes, the
 * second reads a whole file in 8 KB pieces.
 */
#include "PrivateWorkingCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "Paths.h"

PrivateWorkingCopy::PrivateWorkingCopy(const std::vector<unsigned char>& bytes, const std::string& fileName) {
  // An empty name or one with a slash would not stay inside the new folder. Nothing is made and
  // IsOk stays false.
  if (fileName.empty() || fileName.find('/') != std::string::npos) return;
  std::string folder = tolmar::paths::TempFolder() + "/quenta-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) return;  // mode 0700
  // The folder is recorded before the file is tried, so the destructor removes it after any later
  // failure.
  m_folder = folder;

  const std::string file = folder + "/" + fileName;
  // O_EXCL and O_NOFOLLOW make the open fail if the name already exists or is a symbolic link.
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const bool written = WriteAllBytes(fd, bytes);
  // close runs even after a failed write, and a failing close also counts as a failed copy.
  const bool closed = close(fd) == 0;
  if (!written || !closed) {
    unlink(file.c_str());
    return;
  }
  m_file = file;
}

PrivateWorkingCopy::~PrivateWorkingCopy() {
  if (m_folder.empty()) return;
  if (!m_file.empty()) unlink(m_file.c_str());
  // The file is unlinked first because rmdir only removes an empty folder.
  rmdir(m_folder.c_str());
}

bool WriteAllBytes(int fd, const std::vector<unsigned char>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write counts as failure so that the loop cannot spin. An empty vector returns
    // true without calling write.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ReadFileBytes(const std::string& path, std::vector<unsigned char>& bytes) {
  bytes.clear();
  if (path.empty()) return false;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return false;
  }
  unsigned char buffer[8192];
  bool ok = true;
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // After a read error partway, bytes keeps what was read so far, but the result is false.
    if (n < 0) ok = false;
    if (n <= 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  close(fd);
  return ok;
}
