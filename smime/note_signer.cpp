// Signer records of the detached note signatures.
//
// A signer record keeps the certificate it found even though the certificate's name entries
// cannot be listed (ZDMS refuses CCA_struct_cert on every call): dropping the certificate
// there would make every correct note signature read "signer certificate not found".
#include "note_signer.h"

#include <cstdlib>
#include <cstring>

#include "smime_context.h"
#include "smime_errors.h"

namespace smime {
namespace {

const char *const kStatusTexts[] = {
    // Статус проверки ЭЦП: ПОДПИСЬ ВЕРНА
    "\xD1\xF2\xE0\xF2\xF3\xF1 \xEF\xF0\xEE\xE2\xE5\xF0\xEA\xE8 \xDD\xD6\xCF: "
    "\xCF\xCE\xC4\xCF\xC8\xD1\xDC \xC2\xC5\xD0\xCD\xC0",
    // Статус проверки ЭЦП: ПОДПИСЬ НЕ ВЕРНА
    "\xD1\xF2\xE0\xF2\xF3\xF1 \xEF\xF0\xEE\xE2\xE5\xF0\xEA\xE8 \xDD\xD6\xCF: "
    "\xCF\xCE\xC4\xCF\xC8\xD1\xDC \xCD\xC5 \xC2\xC5\xD0\xCD\xC0",
    // Статус проверки ЭЦП: НЕ НАЙДЕН СЕРТИФИКАТ ПОДПИСАВШЕГО
    "\xD1\xF2\xE0\xF2\xF3\xF1 \xEF\xF0\xEE\xE2\xE5\xF0\xEA\xE8 \xDD\xD6\xCF: \xCD\xC5 "
    "\xCD\xC0\xC9\xC4\xC5\xCD \xD1\xC5\xD0\xD2\xC8\xD4\xC8\xCA\xC0\xD2 "
    "\xCF\xCE\xC4\xCF\xC8\xD1\xC0\xC2\xD8\xC5\xC3\xCE",
    // Статус проверки ЭЦП: ОШИБКА ПРОВЕРКИ СЕРТИФИКАТА ПОДПИСАВШЕГО
    "\xD1\xF2\xE0\xF2\xF3\xF1 \xEF\xF0\xEE\xE2\xE5\xF0\xEA\xE8 \xDD\xD6\xCF: "
    "\xCE\xD8\xC8\xC1\xCA\xC0 \xCF\xD0\xCE\xC2\xC5\xD0\xCA\xC8 "
    "\xD1\xC5\xD0\xD2\xC8\xD4\xC8\xCA\xC0\xD2\xC0 \xCF\xCE\xC4\xCF\xC8\xD1\xC0\xC2\xD8\xC5\xC3\xCE",
    // Статус проверки ЭЦП: ОШИБКА ПРОВЕРКИ ПОДПИСИ
    "\xD1\xF2\xE0\xF2\xF3\xF1 \xEF\xF0\xEE\xE2\xE5\xF0\xEA\xE8 \xDD\xD6\xCF: "
    "\xCE\xD8\xC8\xC1\xCA\xC0 \xCF\xD0\xCE\xC2\xC5\xD0\xCA\xC8 \xCF\xCE\xC4\xCF\xC8\xD1\xC8",
};

constexpr const char *kRecord = "get_signer_record";

// Takes over a ZDMS name as an owned text.
bool own_name(MHA_CTX *context, char *name, char *&out) {
  out = strdup(name != nullptr ? name : "");
  CCA_free(context->Cca, name);
  return out != nullptr;
}

// The record of a signer that could not be found or named.
int unknown_signer(MHA_CTX *context, NSG_SIGNER &record, const char *step) {
  push_crypto_error(context);
  push_note_step(step, kRecord);
  int32_t own = record.IsOwn;
  release_signer(context, record);
  record.IsOwn = own;
  record.Name = strdup("Unknown");
  record.Alias = strdup("");
  if (record.Name != nullptr && record.Alias != nullptr) return 0;
  release_signer(context, record);
  return note_no_memory(kRecord);
}

}  // namespace

int note_status(int status) { return status >= 0 && status <= 3 ? status : 4; }

const char *note_status_text(int status) { return kStatusTexts[note_status(status)]; }

void push_note_step(const char *step, const char *function) {
  push_error(kStack1, kErrNoteStep, step, function);
}

int note_no_memory(const char *function) {
  push_error(kStackBoth, kErrNoteNoMemory);
  push_note_step("malloc", function);
  return -1;
}

void release_signer(MHA_CTX *context, NSG_SIGNER &record) {
  std::free(record.Alias);
  std::free(record.Name);
  if (record.Cert != nullptr)
    CCA_cert_free(context != nullptr ? context->Cca : nullptr, record.Cert);
  std::free(record.NotesName);
  std::memset(&record, 0, sizeof record);
}

int get_signer_record(MHA_CTX *context, const CertIssuerSerial *serial, NSG_SIGNER &record) {
  std::memset(&record, 0, sizeof record);
  CryptoApiContext *cca = context->Cca;
  if (context->OwnSerial != nullptr) {
    int differs = 1;
    if (CCA_compare_serial(cca, serial, context->OwnSerial, &differs) != 0)
      return unknown_signer(context, record, "CCA_compare_serial");
    record.IsOwn = differs == 0 ? 1 : 0;
  }
  int mode = context->Offline ? 1 : 3;
  if (CCA_find_cert_by_serial(cca, mode, serial, &record.Cert, CCA_ADDRESS_NOTES, nullptr) != 0)
    return unknown_signer(context, record, "CCA_find_cert_by_serial");
  char *name = nullptr;
  if (CCA_get_name_cert(cca, record.Cert, &name) != 0)
    return unknown_signer(context, record, "CCA_get_name_cert");
  if (!own_name(context, name, record.Name)) {
    release_signer(context, record);
    return note_no_memory(kRecord);
  }
  int found = 0;
  name = nullptr;
  if (CCA_get_auten_name(cca, record.Cert, &name, &found) != 0)
    return unknown_signer(context, record, "CCA_get_auten_name");
  if (!own_name(context, name, record.Alias)) {
    release_signer(context, record);
    return note_no_memory(kRecord);
  }
  return 0;
}

}  // namespace smime
