// The translations a native-speaker review settled, pinned as they stand in
// the committed catalogues (app/po), so that a merge of the sources or an
// older catalogue cannot bring the earlier wording back unnoticed. Unlike
// the other language tests, this one carries the texts themselves.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "PoFile.h"

namespace {

struct Reviewed {
  const char* language;
  const char* id;
  const char* text;
};

const Reviewed kReviewed[] = {
    // Bulgarian: "extraction" is the word for extractable keys.
    {"bg", "Derive", "Извеждане"},
    // The button column has room for the whole name.
    {"bg", "Change User PIN", "Смяна на потребителски PIN"},
    // Beside "SO PIN:" in the initialisation dialog.
    {"bg", "User PIN:", "Потребителски PIN:"},
    {"bg", "Verify User PIN:", "Потвърдете потребителския PIN:"},
    // Stands under "Issued To" ("Издаден на").
    {"bg", "Issued On", "Дата на издаване"},
    {"bg", "Application needs to restart for the new language settings to take effect. Restart application now?",
     "Приложението трябва да се рестартира, за да влязат в сила новите езикови настройки. Да се рестартира ли "
     "приложението сега?"},
    {"bg", "Default", "По подразбиране"},
    // "SO PIN" and "PIN" as the subject take the article.
    {"bg", "SO PIN has not been changed because the operation was cancelled.",
     "SO PIN кодът не е сменен, защото операцията беше отменена."},
    {"bg", "SO PIN has been changed successfully.", "SO PIN кодът е сменен успешно."},
    {"bg", "SO PIN must be at least %d characters long.", "SO PIN кодът трябва да е дълъг поне %d знака."},
    {"bg", "The normal user's PIN has not yet been initialized.",
     "PIN кодът на обикновения потребител още не е инициализиран."},
    {"bg", "SO PIN is too long or too short.", "SO PIN кодът е твърде дълъг или твърде къс."},
    {"bg", "SO PIN is locked and cannot be used.", "SO PIN кодът е заключен и не може да се използва."},
    // As the other texts of the re-initialisation say it.
    {"bg", "Re-initialize Token", "Повторно инициализиране"},
    // One form (the noun) for every button of a row.
    {"bg", "View", "Преглед"},
    {"bg", "Export", "Експорт"},
    {"bg", "Import", "Импорт"},
    {"bg", "Delete", "Изтриване"},
    {"bg", "Delete All", "Изтриване на всички"},
    {"bg", "Set as Default", "Задаване по подразбиране"},
    {"bg", "Add", "Добавяне"},
    {"bg", "Edit", "Редактиране"},
    // Kept "OK", the About box showed GTK's own word for its OK button.
    {"bg", "OK", "Добре"},

    // Brazilian Portuguese: the PIN is current or default, not the user.
    {"pt_BR", "Current User PIN:", "PIN atual do usuário:"},
    {"pt_BR", "This application detected your token with a default User PIN.",
     "Este aplicativo detectou que o seu token usa o PIN padrão do usuário."},
    {"pt_BR", "Please input the current User PIN.", "Digite o PIN atual do usuário."},
    {"pt_BR", "User has logged in successfully but default User PIN has not been changed.",
     "Login do usuário realizado com sucesso, mas o PIN padrão do usuário não foi alterado."},
    {"pt_BR", "User has logged in successfully. Default User PIN has not been changed.",
     "Login do usuário realizado com sucesso. O PIN padrão do usuário não foi alterado."},
    {"pt_BR", "User has logged in successfully. Default User PIN has also been changed.",
     "Login do usuário realizado com sucesso. O PIN padrão do usuário também foi alterado."},
    {"pt_BR", "Always ask to change default User PIN upon login (Recommended)",
     "Sempre pedir para alterar o PIN padrão do usuário ao fazer login (recomendado)"},
    {"pt_BR", "Token has been automatically logged out.", "A sessão do token foi encerrada automaticamente."},
    {"pt_BR", "Logging preferences are available for accounts with Admin privileges only.",
     "As preferências de log estão disponíveis apenas para contas de administrador."},

    // Spanish.
    {"es", "The specified user cannot be logged into the session, because it is already logged into the session.",
     "El usuario especificado no puede iniciar sesión porque ya la tiene iniciada."},
    {"es",
     "The specified user cannot be logged into the session, because another user is already logged into the "
     "session.",
     "El usuario especificado no puede iniciar sesión porque otro usuario ya la tiene iniciada."},
    // The short form: the six buttons of its row share one width.
    {"es", "Set as Default", "Predeterminado"},
    // The rename dialog's title (and the main window's button).
    {"es", "Rename Token", "Cambiar nombre del token"},
    {"es", "The initialization process will irreversibly delete ALL the contents of your card/token.",
     "La inicialización borrará de forma irreversible TODO el contenido de la tarjeta/token."},
    {"es", "Logging preferences are available for accounts with Admin privileges only.",
     "Las preferencias de registro solo están disponibles para cuentas de administrador."},
    {"es", "The provided signature/MAC can be seen to be invalid solely on the basis of its length.",
     "La firma/MAC proporcionada no es válida por su longitud."},
    {"es", "The provided wrapped key can be seen to be invalid solely on the basis of its length.",
     "La clave encapsulada proporcionada no es válida por su longitud."},
};

TEST(TranslationReview, StaysInTheCatalogues) {
  std::map<std::string, std::map<std::string, std::string>> catalogues;
  for (const Reviewed& entry : kReviewed) {
    auto catalogue = catalogues.find(entry.language);
    if (catalogue == catalogues.end())
      catalogue = catalogues
                      .emplace(entry.language,
                               testsupport::ReadPo(std::string(TOLMAR_PO_DIR) + "/" + entry.language + ".po"))
                      .first;
    const auto found = catalogue->second.find(entry.id);
    if (found == catalogue->second.end()) {
      ADD_FAILURE() << entry.language << ": no translation of \"" << entry.id << "\"";
      continue;
    }
    EXPECT_EQ(found->second, entry.text) << entry.language << ": \"" << entry.id << "\"";
  }
}

}  // namespace
