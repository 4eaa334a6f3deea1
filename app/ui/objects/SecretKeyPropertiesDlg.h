// The modal form in which the user describes one secret key: label, key ID
// with its length, key type, value (typed or random) and usage flags. In
// add mode every field is open; in edit mode key type, value and
// "Modifiable" stay as the token has them. The form only checks input: after
// 5100 the caller reads the working record and writes the key itself.
// End codes: 5100 accepted, 5104 closed by the close box, 5117 destroyed
// while still modal.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/radiobut.h>
#include <wx/spinbutt.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "SecretKeyForm.h"
#include "SecretKeyInfo.h"

class HexTextCtrl;

class SecretKeyPropertiesDlg : public wxDialog {
 public:
  static const long ID_TXT_KEY_LABEL;
  static const long ID_TEXTCTRL_KEYIDLEN;
  static const long ID_SPINBUTTON_KEYIDLEN;
  static const long ID_TEXTCTRL_KEYID;
  static const long ID_BTN_RANDOMIZE;
  static const long ID_CBX_KEY_TYPE;
  static const long ID_RAD_SET_VALUE;
  static const long ID_RAD_RANDOMLY_GENERATED;
  static const long ID_TXT_KEY_VAL;
  static const long ID_CHK_MODIFIABLE;
  static const long ID_CHK_DERIVE;
  static const long ID_CHK_ENCRYPT;
  static const long ID_CHK_DECRYPT;
  static const long ID_CHK_WRAP;
  static const long ID_CHK_UNWRAP;
  static const long ID_CHK_SIGN;
  static const long ID_CHK_VERIFY;
  static const long ID_STATICTEXT1;
  static const long ID_STATICLINE1;
  static const long ID_BTN_ADD_OR_EDIT;
  static const long ID_BTN_CLEAR;
  static const long ID_BTN_DEFAULT;

  static constexpr int kWindowId = 0x22;
  static constexpr const char* kWindowName = "TOLMAR_SECRET_KEY_PROPERTIES_DLG";
  static constexpr int kMaxLabelChars = 32;

  // `keyIds` holds the key IDs of the keys already listed, of which the
  // first `count` are checked; it must outlive the form. `index` is the
  // edited key's place in it, -1 in add mode. The current key ID is not
  // used. The key value of `key` is not taken over.
  SecretKeyPropertiesDlg(wxWindow* parent, int id, const wxString& name, wxString currentKeyId, int index,
                         const wxString* keyIds, unsigned long count, bool editMode, const CK_VEXA_SK_INFO& key);
  ~SecretKeyPropertiesDlg() override;

  // The working record; read it after the form ended with 5100.
  const CK_VEXA_SK_INFO& GetKeyInfo() const { return m_skInfo; }

  // The two actions behind the buttons: accept (5100) when every check
  // passes, and restore the defaults.
  void clickOk();
  void clickDefault();

 private:
  void renderGui(wxWindow* parent);

  void OnInit(wxInitDialogEvent& event);
  void OnClose(wxCloseEvent& event);
  void OnUpdateKeyLabelText(wxCommandEvent& event);
  void OnUpdateKeyIdText(wxCommandEvent& event);
  void OnSpnKeyIdLenChange(wxSpinEvent& event);
  void OnBtnRandomizeClick(wxCommandEvent& event);
  void OnCbxKeyTypeSelect(wxCommandEvent& event);
  void OnRadSetValueSelect(wxCommandEvent& event);
  void OnRadRandomlyGeneratedSelect(wxCommandEvent& event);
  void OnBtnAddOrEditClick(wxCommandEvent& event);
  void OnBtnClearClick(wxCommandEvent& event);
  void OnBtnDefaultClick(wxCommandEvent& event);

  // The routines the handlers share.
  void Randomize();
  void SetValueRoutine();
  void RandomlyGeneratedRoutine();
  void SetKeyValueLimit();
  // The key ID synchronisation's own edits of the field ("00" into an empty
  // field, the cut past 32 bytes), made after the edit that raised them.
  void MendKeyId();
  void SetStatus(const wxString& text);
  void FocusField(tolmar::skform::Field field, tolmar::skform::Caret caret);
  tolmar::skform::FormInput ReadForm() const;

  CK_VEXA_SK_INFO m_skInfo;
  int m_intIndex;
  const wxString* m_pKeyIds;
  unsigned long m_ulKeyIdCount;
  bool m_bIsEdit = false;
  int m_intMaxKeyIdLength = tolmar::skform::kMaxKeyIdLength;
  bool m_bKeyIdMendQueued = false;

  wxTextCtrl* m_txtKeyLabel = nullptr;
  wxTextCtrl* m_txtKeyIdLen = nullptr;
  wxSpinButton* m_spnKeyIdLen = nullptr;
  HexTextCtrl* m_txtKeyId = nullptr;
  wxButton* m_btnRandomize = nullptr;
  wxChoice* m_cbxKeyType = nullptr;
  wxRadioButton* m_radSetValue = nullptr;
  wxRadioButton* m_radRandomlyGenerated = nullptr;
  wxRadioButton* m_radNoValueSource = nullptr;
  HexTextCtrl* m_txtKeyVal = nullptr;
  wxCheckBox* m_chkModifiable = nullptr;
  wxCheckBox* m_chkDerive = nullptr;
  wxCheckBox* m_chkEncrypt = nullptr;
  wxCheckBox* m_chkDecrypt = nullptr;
  wxCheckBox* m_chkWrap = nullptr;
  wxCheckBox* m_chkUnwrap = nullptr;
  wxCheckBox* m_chkSign = nullptr;
  wxCheckBox* m_chkVerify = nullptr;
  wxStaticText* m_lblStatus = nullptr;
  wxButton* m_btnAddOrEdit = nullptr;
  wxButton* m_btnClear = nullptr;
  wxButton* m_btnDefault = nullptr;
};
