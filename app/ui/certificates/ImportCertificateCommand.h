// The Import button's dialog sequence: the file (and for a PKCS#12 file its
// password) asked for on the main thread, then the manager's import worker
// started.
#pragma once

class CertificateManagerDlg;

class Command {
 public:
  virtual void execute() = 0;

 protected:
  ~Command() = default;
};

class ImportCertificateCommand : public Command {
 public:
  explicit ImportCertificateCommand(CertificateManagerDlg* dialog) : m_dialog(dialog) {}
  void execute() override;

 private:
  CertificateManagerDlg* m_dialog;
};
