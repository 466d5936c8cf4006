/* Who signed a decoded message: the check a receiver of a signed answer makes before it
 * believes what the answer says about its sender. */
#ifndef ZV_TMRSMIME_SIGNER_H
#define ZV_TMRSMIME_SIGNER_H
#include "tmrsmime.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the result's message signature is correct and the signer's certificate carries the
 * address (ASCII case ignored), 0 when not (no signature, a wrong one, another address), -1
 * for a null argument or a failed certificate look-up. The context is the one that produced
 * the result; the caller holds it as for every other call. */
ZV_EXPORT int MHA_signer_has_address(MHA_CTX *context, const MHA_RESULT *result,
                                     const char *address);

#ifdef __cplusplus
}
#endif
#endif
