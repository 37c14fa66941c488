/*
 * Looks up ICU's NFC and NFKD normalizers once each; a failed lookup is kept as null and not
 * retried, so callers must test the pointer.
 */
#include "core/unicode_forms.h"

namespace nb {

namespace {

// ICU reports failure through the status, so the pointer counts only once that is checked.
const icu::Normalizer2* checked(const icu::Normalizer2* instance, UErrorCode status) {
    return U_FAILURE(status) ? nullptr : instance;
}

}  // namespace

const icu::Normalizer2* nfc_normalizer() {
    static const icu::Normalizer2* const instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
        return checked(n, status);
    }();
    return instance;
}

const icu::Normalizer2* nfkd_normalizer() {
    static const icu::Normalizer2* const instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* n = icu::Normalizer2::getNFKDInstance(status);
        return checked(n, status);
    }();
    return instance;
}

}  // namespace nb
