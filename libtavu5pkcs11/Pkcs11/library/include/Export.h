// Declarations of every entry the modules export, from the entry list. The
// modules are built with hidden visibility; only these carry default
// visibility (and the version scripts list them), so the two modules loaded
// in one process never mix.
#pragma once

#include "EntryList.h"
#include "VexaPkcs11.h"

#define TAVU5_EXPORT __attribute__((visibility("default")))
// (a, b) -> a, b
#define TAVU5_UNPAREN(...) __VA_ARGS__

#define TAVU5_DECLARE_EXPORT(name, exit, token, polling, params, args) TAVU5_EXPORT CK_RV name params;
extern "C" {
TAVU5_STANDARD_ENTRIES(TAVU5_DECLARE_EXPORT)
TAVU5_VENDOR_ENTRIES(TAVU5_DECLARE_EXPORT)
}
TAVU5_DECORATED_ENTRIES(TAVU5_DECLARE_EXPORT)
#undef TAVU5_DECLARE_EXPORT
