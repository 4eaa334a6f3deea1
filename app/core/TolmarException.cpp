/*
 * Turns PKCS#11 result codes, the application's certificate codes and wxWidgets thread errors into
 * translated text for the user. Each description builder picks its text by table lookup, by
 * comparison or by switch, and hands it to Join, which puts an optional context in front with one
 * blank between. The code builders make the matching bracketed code, where ContextPrefix puts the
 * context before the word "Error". The tables hold only message identifiers marked with
 * wxTRANSLATE; wxGetTranslation or _() translates each one when the text is built, so the language
 * in force at that moment is used.
 */
#include "TolmarException.h"

#include <wx/intl.h>
#include <wx/translation.h>

namespace {

// One row of a lookup table: a result code and the untranslated message identifier shown for it.
struct ResultText {
  // Compared by exact equality in Lookup, so a row matches one code only.
  CK_RV rv;
  const char* text;  // message identifier, translated when the text is built
};

// PKCS#11 results with their descriptions. 0xB1, 0x1B0, 0x1B1 and vendor
// codes deliberately have none.
// TRANSLATORS: descriptions of PKCS#11 results; each follows a context such as "Failed to login." after a blank.
const ResultText kCryptokiTexts[] = {
    {0x00, wxTRANSLATE("The function executed successfully.")},
    {0x01, wxTRANSLATE("The function was aborted.")},
    {0x02, wxTRANSLATE("The system has insufficient memory to perform the requested function.")},
    {0x03, wxTRANSLATE("The specified slot ID is not valid.")},
    {0x05, wxTRANSLATE("An unrecoverable error has occurred.")},
    {0x06, wxTRANSLATE("The requested function could not be performed.")},
    {0x07, wxTRANSLATE("The arguments supplied to the function were not appropriate.")},
    {0x08, wxTRANSLATE("Function is called in non-blocking mode and there are no new slot events to return.")},
    {0x09, wxTRANSLATE("The library cannot use native operating system methods to spawn new threads.")},
    {0x0A, wxTRANSLATE("The type of locking requested by the application for thread-safety is not available.")},
    {0x10, wxTRANSLATE("The attribute cannot be set/modified by the application.")},
    {0x11, wxTRANSLATE("The attribute's value cannot be obtained because the object is either sensitive or unextractable.")},
    {0x12, wxTRANSLATE("An invalid attribute type was specified in a template.")},
    {0x13, wxTRANSLATE("An invalid value was specified for a particular attribute in a template.")},
    {0x20, wxTRANSLATE("The plaintext input data to a cryptographic operation is invalid.")},
    {0x21, wxTRANSLATE("The plaintext input data to a cryptographic operation has a bad length.")},
    {0x30, wxTRANSLATE("Some problem has occurred with the token and/or slot.")},
    {0x31, wxTRANSLATE("The token does not have sufficient memory to perform the requested function.")},
    {0x32, wxTRANSLATE("The token was removed from its slot.")},
    {0x40, wxTRANSLATE("The encrypted input to a decryption operation has been determined to be invalid ciphertext.")},
    {0x41, wxTRANSLATE("The ciphertext is either too short, too long, or is not a multiple of some particular blocksize.")},
    {0x50, wxTRANSLATE("The function was canceled in mid-execution.")},
    {0x51, wxTRANSLATE("There is currently no function executing in parallel in the specified session.")},
    {0x54, wxTRANSLATE("The requested function is not supported by this Cryptoki library.")},
    {0x60, wxTRANSLATE("The specified key handle is not valid.")},
    {0x62, wxTRANSLATE("The supplied key's size is outside the range of key sizes that the token can handle.")},
    {0x63, wxTRANSLATE("The specified key is not the correct type of key to use with the specified mechanism.")},
    {0x64, wxTRANSLATE("An extraneous key was supplied to the function.")},
    {0x65, wxTRANSLATE("One of the keys specified is not the same key that was being used in the original saved session.")},
    {0x66, wxTRANSLATE("The function needs to be supplied with one or more keys that were being used in the original saved session.")},
    {0x67, wxTRANSLATE("The value of the specified key cannot be digested for some reason.")},
    {0x68, wxTRANSLATE("The key's attributes are not set to perform the desired cryptographic purpose.")},
    {0x69, wxTRANSLATE("Unable to wrap the key as requested.")},
    {0x6A, wxTRANSLATE("The specified private or secret key cannot be wrapped.")},
    {0x70, wxTRANSLATE("An invalid mechanism was specified to the cryptographic operation.")},
    {0x71, wxTRANSLATE("Invalid parameters were supplied to the mechanism specified to the cryptographic operation.")},
    {0x82, wxTRANSLATE("The specified object handle is not valid.")},
    {0x90, wxTRANSLATE("There is already an active operation (or combination of active operations) which prevents Cryptoki library from activating the specified operation.")},
    {0x91, wxTRANSLATE("There is no active operation of an appropriate type in the specified session.")},
    {0xA0, wxTRANSLATE("The specified PIN is incorrect.")},
    {0xA1, wxTRANSLATE("The specified PIN has invalid characters in it.")},
    {0xA2, wxTRANSLATE("The specified PIN is too long or too short.")},
    {0xA3, wxTRANSLATE("The specified PIN has expired, and the requested operation cannot be carried out.")},
    {0xA4, wxTRANSLATE("The specified PIN is \"locked\", and cannot be used.")},
    {0xB0, wxTRANSLATE("The session was closed.")},
    {0xB3, wxTRANSLATE("The specified session handle was invalid.")},
    {0xB4, wxTRANSLATE("The specified token does not support parallel sessions.")},
    {0xB5, wxTRANSLATE("The specified session was unable to accomplish the desired action because it is a read-only session.")},
    {0xB6, wxTRANSLATE("A session with the token is already open, and so the token cannot be initialized.")},
    {0xB7, wxTRANSLATE("A read-only session already exists, and so the SO cannot be logged in.")},
    {0xB8, wxTRANSLATE("A read/write SO session already exists, and so a read-only session cannot be opened.")},
    {0xC0, wxTRANSLATE("The provided signature/MAC is invalid.")},
    {0xC1, wxTRANSLATE("The provided signature/MAC can be seen to be invalid solely on the basis of its length.")},
    {0xD0, wxTRANSLATE("The template specified for creating an object is incomplete, and lacks some necessary attributes.")},
    {0xD1, wxTRANSLATE("The template specified for creating an object has conflicting attributes.")},
    {0xE0, wxTRANSLATE("The token was not present in its slot.")},
    {0xE1, wxTRANSLATE("The Cryptoki library and/or slot does not recognize the token in the slot.")},
    {0xE2, wxTRANSLATE("The requested action could not be performed because the token is write-protected.")},
    {0xF0, wxTRANSLATE("The key handle specified to be used to unwrap another key is not valid.")},
    {0xF1, wxTRANSLATE("Unable to perform unwrapping operation because the supplied key's size is outside the range of key sizes that the token can handle.")},
    {0xF2, wxTRANSLATE("The type of the key specified to unwrap another key is not consistent with the mechanism specified for unwrapping.")},
    {0x100, wxTRANSLATE("The specified user cannot be logged into the session, because it is already logged into the session.")},
    {0x101, wxTRANSLATE("Token has been automatically logged out.")},
    {0x102, wxTRANSLATE("The normal user's PIN has not yet been initialized.")},
    {0x103, wxTRANSLATE("An invalid value was specified as user type.")},
    {0x104, wxTRANSLATE("The specified user cannot be logged into the session, because another user is already logged into the session.")},
    {0x105, wxTRANSLATE("An attempt was made to have more distinct users simultaneously logged into the token than the token and/or library permits.")},
    {0x110, wxTRANSLATE("The provided wrapped key is not valid.")},
    {0x112, wxTRANSLATE("The provided wrapped key can be seen to be invalid solely on the basis of its length.")},
    {0x113, wxTRANSLATE("The key handle specified to be used to wrap another key is not valid.")},
    {0x114, wxTRANSLATE("Unable to perform wrapping operation because the supplied key's size is outside the range of key sizes that the token can handle.")},
    {0x115, wxTRANSLATE("The type of the key specified to wrap another key is not consistent with the mechanism specified for wrapping.")},
    {0x120, wxTRANSLATE("The token''s random number generator does not accept seeding from an application.")},
    {0x121, wxTRANSLATE("The specified token does not have a random number generator.")},
    {0x130, wxTRANSLATE("Invalid or unsupported domain parameters were supplied to the function.")},
    {0x150, wxTRANSLATE("The output of the function is too large to fit in the supplied buffer.")},
    {0x160, wxTRANSLATE("The supplied saved cryptographic operations state is invalid, and so it cannot be restored to the specified session.")},
    {0x170, wxTRANSLATE("The information requested could not be obtained because the token considers it sensitive.")},
    {0x180, wxTRANSLATE("The cryptographic operations state of the specified session cannot be saved for some reason.")},
    {0x190, wxTRANSLATE("The function cannot be executed because the Cryptoki library has not yet been initialized.")},
    {0x191, wxTRANSLATE("The Cryptoki library has already been initialized.")},
    {0x1A0, wxTRANSLATE("The mutex-handling function passed a bad mutex object as an argument.")},
    {0x1A1, wxTRANSLATE("The mutex supplied to the mutex-unlocking function was not locked.")},
    {0x200, wxTRANSLATE("The signature request is rejected by the user.")},
    // C_VEXA_InitToken when clearing the card is refused.
    {~CK_RV{0}, wxTRANSLATE("The zeroize user data function for the token has been permanently disabled.")},
};

// Certificate import and delete results. Three PKCS#11 codes reappear here with certificate
// wording, so 0xA0 reads as an incorrect password here but as an incorrect PIN in kCryptokiTexts.
// The other rows are the TOLMAR_ codes of TolmarException.h. A code with no row here yields an
// empty description.
const ResultText kCertificateTexts[] = {
    {0x20, wxTRANSLATE("Invalid certificate data.")},
    {0x31, wxTRANSLATE("Token already has the maximum number of certificates.")},
    {0xA0, wxTRANSLATE("The specified password is incorrect.")},
    {TOLMAR_CERT_NOT_FOUND, wxTRANSLATE("Certificate is not found.")},
    {TOLMAR_PUBLIC_KEY_NOT_FOUND, wxTRANSLATE("Public key is not found.")},
    {TOLMAR_PRIVATE_KEY_NOT_FOUND, wxTRANSLATE("Private key is not found.")},
    {TOLMAR_MATCHING_PUBLIC_KEY_MISSING, wxTRANSLATE("Matching public key does not exist.")},
    {TOLMAR_MATCHING_PRIVATE_KEY_MISSING, wxTRANSLATE("Matching private key does not exist.")},
    {TOLMAR_CERT_ID_INVALID, wxTRANSLATE("Certificate ID is invalid.")},
    {TOLMAR_CERT_DATA_INVALID, wxTRANSLATE("Certificate data is invalid.")},
    {TOLMAR_CERT_FILE_ATTRIBUTES_INVALID, wxTRANSLATE("Certificate file has invalid attributes.")},
    {TOLMAR_FILE_OPEN_FAILED, wxTRANSLATE("Unable to open the specified file.")},
};

// One message identifier per count, so translators can inflect each.
// TRANSLATORS: follows "Incorrect User PIN." or "Incorrect SO PIN." after a blank.
const char* const kAttemptsLeft[] = {
    wxTRANSLATE("Only 1 attempt left."),   wxTRANSLATE("2 attempts left."),
    wxTRANSLATE("3 attempts left."),       wxTRANSLATE("4 attempts left."),
    wxTRANSLATE("5 attempts left."),       wxTRANSLATE("6 attempts left."),
    wxTRANSLATE("7 attempts left."),       wxTRANSLATE("8 attempts left."),
    wxTRANSLATE("9 attempts left."),       wxTRANSLATE("10 attempts left."),
    wxTRANSLATE("11 attempts left."),      wxTRANSLATE("12 attempts left."),
    wxTRANSLATE("13 attempts left."),      wxTRANSLATE("14 attempts left."),
};

// Scans the table in order and returns the translation of the first row whose code equals rv. A
// code with no row gives an empty string, which callers either test or pass on to Join as it is. N
// comes from the array type, so only true arrays can be passed, not pointers.
template <size_t N>
wxString Lookup(const ResultText (&table)[N], CK_RV rv) {
  for (const ResultText& entry : table)
    if (entry.rv == rv) return wxGetTranslation(entry.text);
  return wxString();
}

// With an empty context the description comes back alone; otherwise the two are joined by one
// blank. An empty description is still appended, so the context "Failed to login." with no
// description gives "Failed to login. " with a trailing blank.
wxString Join(const wxString& context, const wxString& description) {
  if (context.empty()) return description;
  return wxString::Format("%s %s", context, description);
}

// Codes are printed with "%08X" as 32-bit values, and only the low 32 bits of the possibly wider
// CK_RV are kept. So ~CK_RV{0} prints as 0xFFFFFFFF whatever the width of CK_RV.
unsigned Low32(unsigned long value) { return static_cast<unsigned>(value & 0xFFFFFFFFUL); }

// The context with a trailing blank, or nothing, so a bracketed code reads "(Login Error: ...)" or
// "(Error: ...)".
wxString ContextPrefix(const wxString& context) { return context.empty() ? context : context + " "; }

}  // namespace

// Looks rv up in the PKCS#11 table. A code without a row gets a generic text followed by the code:
// rv 0x80000001 with the context "Failed to sign." gives "Failed to sign. An unknown Cryptoki
// error has occurred. [0x80000001]".
wxString CryptokiException::GetErrDescription(CK_RV rv, const wxString& context) {
  wxString description = Lookup(kCryptokiTexts, rv);
  if (description.empty())
    // TRANSLATORS: followed by the result code in brackets, "[0x00000123]".
    description = wxString::Format("%s [0x%08X]", _("An unknown Cryptoki error has occurred."), Low32(rv));
  return Join(context, description);
}

// Builds only the bracketed code, not the description. rv 0xA0 with an empty context gives
// "(Error: 0x000000A0)"; with the context "Login" it gives "(Login Error: 0x000000A0)".
wxString CryptokiException::GetErrCode(CK_RV rv, const wxString& context) {
  // TRANSLATORS: a noun, shown in brackets before a result code: "(Error: 0x000000A0)".
  return wxString::Format("(%s%s: 0x%08X)", ContextPrefix(context), _("Error"), Low32(rv));
}

// Describes PIN failures for the User PIN or the SO PIN, as isSoPin selects. Codes 1 to 14 are
// read here as the number of attempts left, not as PKCS#11 results. So rv 3 selects
// kAttemptsLeft[2], "3 attempts left.", after "Incorrect User PIN. ", while CKR_PIN_INCORRECT asks
// the user to try again. Length and lock results get their own sentences. Any other code leaves
// the description empty, which gives the context and a blank.
wxString TolmarException::GetPinErrDescription(CK_RV rv, bool isSoPin, const wxString& context) {
  wxString description;
  if ((rv >= 1 && rv <= 14) || rv == CKR_PIN_INCORRECT) {
    // TRANSLATORS: followed after a blank by "Please try again." or the number of attempts left.
    description = (isSoPin ? _("Incorrect SO PIN.") : _("Incorrect User PIN.")) + " ";
    // The outer test lets in either a count from 1 to 14 or CKR_PIN_INCORRECT, and only a count
    // reaches kAttemptsLeft, so the index rv - 1 stays within its 14 entries.
    if (rv == CKR_PIN_INCORRECT)
      description += _("Please try again.");
    else
      description += wxGetTranslation(kAttemptsLeft[rv - 1]);
  } else if (rv == CKR_PIN_LEN_RANGE) {
    description = isSoPin ? _("SO PIN is too long or too short.") : _("User PIN is too long or too short.");
  } else if (rv == CKR_PIN_LOCKED) {
    description = isSoPin ? _("SO PIN is locked and cannot be used.") : _("User PIN is locked and cannot be used.");
  }
  return Join(context, description);
}

// Only the certificate table is consulted, so a PKCS#11 code without a row there, such as 0x00,
// gives just the context and a blank.
wxString TolmarException::GetCertificateErrDescription(CK_RV rv, const wxString& context) {
  return Join(context, Lookup(kCertificateTexts, rv));
}

// Only two codes have texts here: the value -2 converted to CK_RV, and CKR_DEVICE_MEMORY, which is
// read here as the limit on secret keys. Any other code leaves the description empty.
wxString TolmarException::GetSecretKeyErrDescription(CK_RV rv, const wxString& context) {
  wxString description;
  if (rv == static_cast<CK_RV>(-2))
    description = _("Token does not support the specified key length.");
  else if (rv == CKR_DEVICE_MEMORY)
    description = _("Token already has the maximum number of secret keys.");
  return Join(context, description);
}

// Always joins with one blank, even when either part is empty, unlike Join.
wxString TolmarException::GetFullErrMessage(const wxString& first, const wxString& second) {
  return wxString::Format("%s %s", first, second);
}

// Takes no code and always returns an empty string.
wxString TolmarException::GetErrCode() { return wxString(); }

// Appends the bracketed code after a blank: the text "Import failed." with code 0x31 and an empty
// context gives "Import failed. (Error: 0x00000031)".
wxString TolmarException::GetErrMessage(const wxString& text, CK_RV code, const wxString& context) {
  return text + wxString::Format(" (%s%s: 0x%08X)", ContextPrefix(context), _("Error"), Low32(code));
}

// Only wxTHREAD_RUNNING and wxTHREAD_NO_RESOURCE get their own sentence. Every other value,
// wxTHREAD_NO_ERROR included, falls to the default and is shown as an unknown thread error with
// its number.
wxString ThreadException::GetErrDescription(wxThreadError error, const wxString& context) {
  wxString description;
  switch (error) {
    case wxTHREAD_RUNNING:
      description = _("The thread is already running.");
      break;
    case wxTHREAD_NO_RESOURCE:
      description = _("There were insufficient resources to create a new thread.");
      break;
    default:
      description = wxString::Format("%s [0x%08X]", _("An unknown thread error has occurred."),
                                     static_cast<unsigned>(error));
      break;
  }
  return Join(context, description);
}

// Follows the same split as GetErrDescription. The two named values show their enumerator names
// untranslated, and any other value shows its number, e.g. "(Error: 0x00000003)" for 3.
wxString ThreadException::GetErrCode(wxThreadError error, const wxString& context) {
  if (error == wxTHREAD_RUNNING)
    return wxString::Format("(%s%s: wxTHREAD_RUNNING)", ContextPrefix(context), _("Error"));
  if (error == wxTHREAD_NO_RESOURCE)
    return wxString::Format("(%s%s: wxTHREAD_NO_RESOURCE)", ContextPrefix(context), _("Error"));
  return wxString::Format("(%s%s: 0x%08X)", ContextPrefix(context), _("Error"), static_cast<unsigned>(error));
}
