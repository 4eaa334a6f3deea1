// What each module's function table file expands the entry list with: the C
// thunk of every entry (its frame around its body, its fixed answer, or its
// answer with no frame) and the rows of both function tables.
#pragma once

#include "Entries.h"

namespace entries {

// Parameters the answer does not look at.
template <typename... Values>
inline void Unused(const Values&...) {}

struct Fixed {
  CK_RV result;
  const char* exitLine;
};
#define TAVU5_FIXED_ANSWER(name, result, line) constexpr Fixed name##_Answer{result, line};
TAVU5_FIXED_ANSWERS(TAVU5_FIXED_ANSWER)
#undef TAVU5_FIXED_ANSWER

}  // namespace entries

// The answers, by the list's token and polling columns.
#define TAVU5_ANSWER_Body(name, exit, params, args)                                                      \
  CK_RV name params {                                                                                     \
    return RunEntry(#name, ExitStyle::exit, [&](EntryFrame& f) { return entries::name(f, TAVU5_UNPAREN args); }); \
  }
#define TAVU5_ANSWER_Fixed(name, exit, params, args)                                                      \
  CK_RV name params {                                                                                      \
    entries::Unused args;                                                                                  \
    return RunEntry(#name, ExitStyle::exit, [](EntryFrame& f) {                                            \
      return f.Verbatim(entries::name##_Answer.exitLine, entries::name##_Answer.result);                   \
    });                                                                                                    \
  }
#define TAVU5_ANSWER_Ready(name, exit, params, args) \
  CK_RV name params {                                \
    entries::Unused args;                            \
    return CKR_OK;                                   \
  }
#define TAVU5_POLLING_Own(name, exit, token, params, args) TAVU5_ANSWER_Body(name, exit, params, args)
#define TAVU5_POLLING_Same(name, exit, token, params, args) TAVU5_ANSWER_##token(name, exit, params, args)
#define TAVU5_POLLING_Unsupported(name, exit, token, params, args) \
  CK_RV name params {                                              \
    entries::Unused args;                                          \
    return CKR_FUNCTION_NOT_SUPPORTED;                             \
  }
#define TAVU5_POLLING_Absent(name, exit, token, params, args)
#define TAVU5_FIRST_ARGUMENT(first, ...) first
#define TAVU5_POLLING_NonBlocking(name, exit, token, params, args)                                        \
  CK_RV name params {                                                                                     \
    if (!(TAVU5_FIRST_ARGUMENT args & CKF_DONT_BLOCK)) {                                                  \
      entries::Unused args;                                                                               \
      return CKR_FUNCTION_NOT_SUPPORTED;                                                                  \
    }                                                                                                     \
    return RunEntry(#name, ExitStyle::exit, [&](EntryFrame& f) { return entries::name(f, TAVU5_UNPAREN args); }); \
  }

// X for the entry lists: one thunk per entry.
#define TAVU5_TOKEN_THUNK(name, exit, token, polling, params, args) TAVU5_ANSWER_##token(name, exit, params, args)
#define TAVU5_POLLING_THUNK(name, exit, token, polling, params, args) \
  TAVU5_POLLING_##polling(name, exit, token, params, args)

// X for the entry lists: the function table rows and, for the polling
// module's own table type, its vendor fields.
#define TAVU5_TABLE_ROW(name, ...) name,
#define TAVU5_POLLING_ROW_Own(name) name,
#define TAVU5_POLLING_ROW_NonBlocking(name) name,
#define TAVU5_POLLING_ROW_Same(name) name,
#define TAVU5_POLLING_ROW_Unsupported(name) name,
#define TAVU5_POLLING_ROW_Absent(name)
#define TAVU5_POLLING_ROW(name, exit, token, polling, ...) TAVU5_POLLING_ROW_##polling(name)
#define TAVU5_POLLING_FIELD_Own(name) CK_##name name;
#define TAVU5_POLLING_FIELD_NonBlocking(name) CK_##name name;
#define TAVU5_POLLING_FIELD_Same(name) CK_##name name;
#define TAVU5_POLLING_FIELD_Unsupported(name) CK_##name name;
#define TAVU5_POLLING_FIELD_Absent(name)
#define TAVU5_POLLING_FIELD(name, exit, token, polling, ...) TAVU5_POLLING_FIELD_##polling(name)
