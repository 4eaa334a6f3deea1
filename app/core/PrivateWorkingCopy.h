// A private working copy of some bytes for an outside program to read: a
// new owner-only folder under ${TMPDIR:-/tmp} holding one owner-only file,
// both removed when the copy goes away.
#pragma once

#include <string>
#include <vector>

class PrivateWorkingCopy {
 public:
  PrivateWorkingCopy(const std::vector<unsigned char>& bytes, const std::string& fileName);
  ~PrivateWorkingCopy();
  PrivateWorkingCopy(const PrivateWorkingCopy&) = delete;
  PrivateWorkingCopy& operator=(const PrivateWorkingCopy&) = delete;

  // False when the folder or the file could not be made or written.
  bool IsOk() const { return !m_file.empty(); }
  const std::string& GetPath() const { return m_file; }

 private:
  std::string m_folder;
  std::string m_file;
};

// Writes all the bytes to an open file; false when a write fails.
bool WriteAllBytes(int fd, const std::vector<unsigned char>& bytes);
// The whole content of a file; false when it cannot be opened or read.
bool ReadFileBytes(const std::string& path, std::vector<unsigned char>& bytes);
