#include "CertificateExport.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "PrivateWorkingCopy.h"
#include "Tavu5Cryptoki.h"

namespace tolmar::certificates {

CK_RV ReadCertificateValue(Tavu5Cryptoki& cryptoki, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE certificate,
                           std::vector<unsigned char>& value) {
  value.clear();
  CK_ATTRIBUTE templ{CKA_VALUE, nullptr, 0};
  CK_RV rv = cryptoki.GetAttributeValue(session, certificate, &templ, 1);
  if (rv != CKR_OK || templ.ulValueLen == 0) return rv;
  std::vector<unsigned char> bytes(templ.ulValueLen);
  templ.pValue = bytes.data();
  rv = cryptoki.GetAttributeValue(session, certificate, &templ, 1);
  if (rv != CKR_OK) return rv;
  bytes.resize(std::min<size_t>(templ.ulValueLen, bytes.size()));
  value.swap(bytes);
  return CKR_OK;
}

wxString GetCleanFileName(wxString name, wxString extension) {
  for (const wxChar bad : {'"', '/', ':', '*', '\\', '<', '>', '?', '|'}) name.Replace(wxString(bad), " ");
  if (!extension.Contains(".")) name += ".";
  return name + extension;
}

wxString WrapPathForDisplay(wxString path) {
  for (size_t k = 1; k <= path.length() / 70; ++k) path.insert(70 * k, "\n");
  return path;
}

namespace {

// The file being written beside the target; removed unless renamed into
// place.
class TemporaryBeside {
 public:
  explicit TemporaryBeside(const std::string& target) {
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    for (int attempt = 0; attempt < 16 && m_fd < 0; ++attempt) {
      unsigned char random[6];
      if (RAND_bytes(random, sizeof random) != 1) {
        m_error = EIO;
        return;
      }
      static const char kHex[] = "0123456789abcdef";
      std::string suffix;
      for (unsigned char byte : random) suffix += {kHex[byte >> 4], kHex[byte & 15]};
      // Short whatever the target's name, which may be as long as a name
      // can be.
      m_path = folder + ".quenta-export-" + suffix;
      // Mode 0666 under the umask, as a file made in place would get.
      m_fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
      m_error = m_fd < 0 ? errno : 0;
      if (m_fd < 0 && m_error != EEXIST) break;
    }
    if (m_fd < 0) m_path.clear();
  }
  ~TemporaryBeside() {
    if (m_fd >= 0) close(m_fd);
    if (!m_path.empty()) unlink(m_path.c_str());
  }
  TemporaryBeside(const TemporaryBeside&) = delete;
  TemporaryBeside& operator=(const TemporaryBeside&) = delete;

  int Fd() const { return m_fd; }
  int Error() const { return m_error; }
  // Closes the file; false (with errno) when the close reports a failed
  // write.
  bool Close() {
    const int fd = m_fd;
    m_fd = -1;
    return close(fd) == 0;
  }
  bool RenameTo(const std::string& target) {
    if (rename(m_path.c_str(), target.c_str()) != 0) return false;
    m_path.clear();
    return true;
  }

 private:
  std::string m_path;
  int m_fd = -1;
  int m_error = 0;
};

}  // namespace

bool WriteCertificateFile(const wxString& path, const std::vector<unsigned char>& bytes, int* error) {
  const auto fail = [error](int number) {
    if (error != nullptr) *error = number;
    return false;
  };
  std::string target(path.fn_str());
  if (target.empty()) return fail(ENOENT);
  // A link is followed, as opening it for writing would: the file it names
  // is replaced, the link stays.
  struct stat st {};
  if (lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = realpath(target.c_str(), nullptr)) {
      target = real;
      free(real);
    }
  }
  const bool exists = stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return fail(EISDIR);
  // A device, pipe or socket is never replaced by a file.
  if (exists && !S_ISREG(st.st_mode)) return fail(EINVAL);
  const bool replacing = exists;
  // A file the user may not write stays, as it would when opened in place.
  if (replacing && access(target.c_str(), W_OK) != 0) return fail(errno);

  TemporaryBeside file(target);
  if (file.Fd() < 0) return fail(file.Error());
  if (replacing) fchmod(file.Fd(), st.st_mode & 07777);
  errno = 0;
  if (!WriteAllBytes(file.Fd(), bytes)) return fail(errno != 0 ? errno : EIO);
  if (fsync(file.Fd()) != 0) return fail(errno);
  if (!file.Close()) return fail(errno);
  if (!file.RenameTo(target)) return fail(errno);
  if (error != nullptr) *error = 0;
  return true;
}

}  // namespace tolmar::certificates
