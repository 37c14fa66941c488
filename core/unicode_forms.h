#pragma once
// ICU's normalizers, each fetched once per process.
//
// ICU builds an instance on first use behind a guard of its own atomics, which
// ThreadSanitizer cannot see: threads that each asked ICU for the instance
// would be seen racing on its first use. Asked through a static here, every
// thread meets the instance through the compiler's guard instead.
#include <unicode/normalizer2.h>

namespace nb {

// None when ICU cannot provide it.
const icu::Normalizer2* nfc_normalizer();
const icu::Normalizer2* nfkd_normalizer();

}  // namespace nb
