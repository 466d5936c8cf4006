// Whether the verified signer of a decoded message is the holder of a given address.
#include "tmrsmime_signer.h"

#include "smime_context.h"
#include "zdms.h"

ZV_EXPORT int MHA_signer_has_address(MHA_CTX *context, const MHA_RESULT *result,
                                     const char *address) {
  if (!context || !context->Cca || !result || !address || !*address) return -1;
  if (result->StatusSign != CCD_CORRECT || !result->CertSigner) return 0;
  int found = 0;
  if (CCA_is_address_in_cert(context->Cca, address, result->CertSigner, &found) != 0) return -1;
  return found ? 1 : 0;
}
