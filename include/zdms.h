/* ZDMS: the CryptoAPI interface module. Exported C functions of the module and the records
 * that cross its boundary. Every export takes the context first (the free functions ignore
 * it) and returns 0 for success and -1 for failure unless said otherwise; on failure the
 * context keeps the module's own error code (0x4001..0x4074) with a user text and a debug
 * text, read with CCA_get_text_error and CCA_get_debug_error. Only TMRSMIME calls ZDMS.
 * Whatever the module hands out is freed by it: CCA_free (buffers, blob data, names,
 * encoded certificates), CCA_cert_free (certificate contexts), CCA_serial_free. */
#ifndef ZDMS_H
#define ZDMS_H

#include <stdint.h>

#include "zwintypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Trailing arguments that callers may leave out (the module does not read them). */
#ifndef ZV_OPTIONAL_ARG
#ifdef __cplusplus
#define ZV_OPTIONAL_ARG(value) = value
#else
#define ZV_OPTIONAL_ARG(value)
#endif
#endif

/* One user's CryptoAPI session: opaque to callers. */
typedef struct CryptoApiContext CryptoApiContext;

/* A certificate context handed out by the module; opaque to callers, released with
 * CCA_cert_free. */
typedef struct CCA_CERT_CONTEXT CCA_CERT_CONTEXT;
typedef const CCA_CERT_CONTEXT *PCCA_CERT;

/* A key handle of the module (session keys, the file key). 0 is no key. */
typedef uintptr_t CCA_HKEY;

/* A byte buffer. Inputs are the caller's; outputs are allocated by the module as
 * Length + 8 zeroed bytes and released with CCA_free. */
typedef struct CcaBlob {
  BYTE *Data;
  DWORD Length;
} CcaBlob;

/* Issuer name and serial number of a certificate; opaque to callers, made by the module,
 * released with CCA_serial_free. Serial numbers keep the least significant byte first. */
typedef struct CertIssuerSerial CertIssuerSerial;

/* Result of a signature check. */
typedef struct CcaCheckResult {
  int32_t Status;      /* CCD_*: 4 on entry, CCD_CORRECT on success */
  PCCA_CERT SignerCert; /* freed by the caller with CCA_cert_free */
  int64_t SignTime;    /* seconds since 1970 UTC */
} CcaCheckResult;

/* Check statuses. */
#define CCD_CORRECT 0
#define CCD_BAD_SIGNATURE 1
#define CCD_SIGNER_NOT_FOUND 2
#define CCD_SIGNER_CERT_ERROR 3
#define CCD_CHECK_ERROR 4

/* Flags of CCA_test_check_signature. */
#define CCD_NOT_CERT 0x1     /* check without a certificate: refused */
#define CCD_NO_REPORT 0x2    /* check only, no report */
#define CCD_SHORT_DUMP 0x4   /* short document dump in the report */

/* Context flag bits (CCA_set_flag always adds CCA_FLAG_COLLECT_ALL). */
#define CCA_FLAG_EMBED_SIGNER_CERT 0x1  /* the signer's certificate goes into signed messages */
#define CCA_FLAG_ADD_TO_ADDRESS_BOOK 0x2 /* new certificates also go to the "AddressBook" store */
#define CCA_FLAG_COLLECT_ALL 0x8        /* searches collect every match (up to 64) */
#define CCA_FLAG_MEMORY_STORE_ONLY 0x10 /* CCA_init opens only the memory store */

/* Address types of CCA_find_cert_by_address. */
#define CCA_ADDRESS_EX 0
#define CCA_ADDRESS_SMTP 1
#define CCA_ADDRESS_NOTES 2

/* Certificates one search hands out at most; the caller's array holds this many. */
#define CCA_MAX_FOUND_CERTS 64

/* Results of CCA_init besides 0 and -1. */
#define CCA_INIT_NO_PRIVATE_KEY 1
#define CCA_INIT_NO_PERSONAL_CERT 4

/* Context life cycle. */
ZV_EXPORT int CCA_create_context(CryptoApiContext **context);
/* Keeps the pointer, not a copy: the caller keeps the text alive. */
ZV_EXPORT void CCA_set_email_to_context(CryptoApiContext *context, const char *email);
ZV_EXPORT int CCA_set_flag(CryptoApiContext *context, DWORD flags, void *unused ZV_OPTIONAL_ARG(0));
/* 0, CCA_INIT_NO_PRIVATE_KEY, CCA_INIT_NO_PERSONAL_CERT or -1; the extra arguments are not
 * read. */
ZV_EXPORT int CCA_init(CryptoApiContext *context, void *a ZV_OPTIONAL_ARG(0),
                       void *b ZV_OPTIONAL_ARG(0), void *c ZV_OPTIONAL_ARG(0));
/* CCA_init whose private key is copied in memory from another context of the same personal
 * certificate instead of read from the key file (no passphrase question); every check of
 * CCA_init runs. CCA_INIT_NO_PRIVATE_KEY when from holds no key of that certificate. The
 * context from may be in use meanwhile: only its certificate and key are read. */
ZV_EXPORT int CCA_init_like(CryptoApiContext *context, const CryptoApiContext *from);
ZV_EXPORT int CCA_get_my_cert(CryptoApiContext *context, PCCA_CERT *cert,
                              CertIssuerSerial **serial);
ZV_EXPORT int CCA_final(CryptoApiContext *context);
ZV_EXPORT int CCA_close_context(CryptoApiContext *context);
/* Do nothing and return 0, whatever the arguments. */
ZV_EXPORT int CCA_init_zcert_for_load_key_only(void *arguments);
ZV_EXPORT int CCA_final_zcert_for_load_key_only(void *argument);
ZV_EXPORT int CCA_ctrl_session(CryptoApiContext *context, void *argument);

/* Last error: code (-1 for a null context) and texts (empty for a null context; valid until
 * the next failure or until the context is freed). */
ZV_EXPORT int CCA_get_code_error(CryptoApiContext *context);
ZV_EXPORT const char *CCA_get_text_error(CryptoApiContext *context);
ZV_EXPORT const char *CCA_get_debug_error(CryptoApiContext *context);

/* Free functions: null accepted, result 0. */
ZV_EXPORT int CCA_free(CryptoApiContext *context, void *memory);
ZV_EXPORT int CCA_cert_free(CryptoApiContext *context, PCCA_CERT cert);
ZV_EXPORT int CCA_serial_free(CryptoApiContext *context, CertIssuerSerial *serial);

/* Certificate search and stores. */
ZV_EXPORT int CCA_find_cert_by_address(CryptoApiContext *context, int mode, int address_type,
                                       const char *address,
                                       PCCA_CERT certs[CCA_MAX_FOUND_CERTS], int *count);
ZV_EXPORT int CCA_find_cert_by_serial(CryptoApiContext *context, int mode,
                                      const CertIssuerSerial *serial, PCCA_CERT *cert,
                                      int address_type, const char *address);
ZV_EXPORT int CCA_put_cert(CryptoApiContext *context, const BYTE *encoded, DWORD length,
                           PCCA_CERT *cert);
ZV_EXPORT int CCA_update_crl(CryptoApiContext *context);
ZV_EXPORT int CCA_is_address_in_cert(CryptoApiContext *context, const char *address,
                                     PCCA_CERT cert, int *found);
ZV_EXPORT int CCA_compare_serial(CryptoApiContext *context, const CertIssuerSerial *a,
                                 const CertIssuerSerial *b, int *differs);
ZV_EXPORT int CCA_get_cert(CryptoApiContext *context, PCCA_CERT cert, BYTE **encoded,
                           DWORD *length);

/* Signing and verification. */
ZV_EXPORT int CCA_sign_mem_sep(CryptoApiContext *context, const CcaBlob *data, PCCA_CERT signer,
                               CcaBlob *signature);
ZV_EXPORT int CCA_check_mem_sep(CryptoApiContext *context, const CcaBlob *data,
                                const CcaBlob *signature, PCCA_CERT signer,
                                CcaCheckResult *result);
ZV_EXPORT int CCA_check_mem_attach(CryptoApiContext *context, const CcaBlob *signed_message,
                                   CcaBlob *content, PCCA_CERT signer, CcaCheckResult *result);
ZV_EXPORT int CCA_sender_signed_data(CryptoApiContext *context, const CcaBlob *signature,
                                     CertIssuerSerial **serial, FILETIME *sign_time);
ZV_EXPORT int CCA_sender_signed_data_attach(CryptoApiContext *context,
                                            const CcaBlob *signed_message,
                                            CertIssuerSerial **serial, FILETIME *sign_time);

/* Encryption, decryption, hash and random numbers. */
ZV_EXPORT int CCA_encrypt_mem(CryptoApiContext *context, const CcaBlob *data, PCCA_CERT cert,
                              PCCA_CERT *recipients, int recipient_count, CcaBlob *enveloped);
ZV_EXPORT int CCA_decrypt_mem(CryptoApiContext *context, const CcaBlob *enveloped,
                              PCCA_CERT own_cert, void *unused, CcaBlob *content);
ZV_EXPORT int CCA_is_recipient_encrypted_data(CryptoApiContext *context,
                                              const CcaBlob *enveloped,
                                              const CertIssuerSerial *serial);
ZV_EXPORT int CCA_sender_encrypted_data(CryptoApiContext *context, const CcaBlob *enveloped,
                                        CertIssuerSerial **serial);
ZV_EXPORT int CCA_hash_mem(CryptoApiContext *context, const CcaBlob *data, CcaBlob *hash);

/* The certificate stores are kept in memory and checked for changed files at each look-up.
 * Between CCA_hold_stores and the matching CCA_release_stores on one thread they are checked
 * once, at the first look-up: an operation that checks several certificates (a decode, an
 * encode step) sees one state of the stores. Holds nest. */
ZV_EXPORT void CCA_hold_stores(void);
ZV_EXPORT void CCA_release_stores(void);
/* Computes, side by side on worker threads, the GOST R 34.11-94 hash of every block and its
 * digest with the algorithm of signature's signer (when given), and keeps them for this
 * thread until CCA_forget_digests or the next call: CCA_hash_mem and the signature checks of
 * the same block (same address and length) then take the kept value. Small blocks are left
 * out. The blocks must not change while their values are kept. */
ZV_EXPORT void CCA_digest_ahead(const CcaBlob *blocks, DWORD count, const CcaBlob *signature);
ZV_EXPORT void CCA_forget_digests(void);
ZV_EXPORT int CCA_get_random(CryptoApiContext *context, DWORD length, BYTE *buffer);

/* Session keys and the session and file encryption formats (GOST 28147-89). Keys are freed
 * with CCA_session_free. Session-key buffers are exported and imported under a key derived from
 * the key-export secret, a setting (ZOLTAVEN_KEY_EXPORT_SECRET names a file of 64 hexadecimal
 * digits; built-in default otherwise). Every session block gets its own IV, carried in it; a
 * block whose lengths do not fit is refused (0x4044), one whose imitation value differs
 * (0x4043). Buffers and blocks are freed with CCA_free. */
ZV_EXPORT int CCA_create_session(CryptoApiContext *context, CCA_HKEY *key);
ZV_EXPORT int CCA_session_free(CryptoApiContext *context, CCA_HKEY key);
ZV_EXPORT int CCA_get_session(CryptoApiContext *context, CCA_HKEY key, BYTE **buffer,
                              DWORD *length);
ZV_EXPORT int CCA_put_session(CryptoApiContext *context, const BYTE *buffer, DWORD length,
                              CCA_HKEY *key);
ZV_EXPORT int CCA_xor_session(CryptoApiContext *context, CCA_HKEY key1, CCA_HKEY key2,
                              CCA_HKEY *key);
ZV_EXPORT int CCA_encrypt_session(CryptoApiContext *context, const CcaBlob *data, CCA_HKEY key,
                                  void *unused, CcaBlob *block);
ZV_EXPORT int CCA_decrypt_session(CryptoApiContext *context, const CcaBlob *block, CCA_HKEY key,
                                  void *unused, CcaBlob *data);
/* The context's file key (owned by the context: CCA_session_free leaves it alone), or -1
 * (0x4045) when none is set. */
ZV_EXPORT int CCA_file_session(CryptoApiContext *context, CCA_HKEY *key);
/* Sets the context's file key to a copy of key (its IV and algorithm included); the caller
 * keeps and frees its own key. A previous file key is destroyed; key 0 removes it. CCA_final
 * destroys it too. 0, or -1 (0x4046) when the copy cannot be made. */
ZV_EXPORT int CCA_set_file_session(CryptoApiContext *context, CCA_HKEY key);
ZV_EXPORT int CCA_encrypt_file(CryptoApiContext *context, const CcaBlob *data,
                               CCA_HKEY wrap_key, CcaBlob *block);
ZV_EXPORT int CCA_decrypt_file(CryptoApiContext *context, const CcaBlob *block,
                               CCA_HKEY wrap_key, CcaBlob *data);

/* Verification report, certificate display and names. */
/* 0 on success. Anything else is a failure: the module's error code (a positive value,
 * 0x4001..0x4074; 0x4018 for a signature that does not verify) or -1 without working memory.
 * Callers must test for 0, never for a negative result. */
ZV_EXPORT int CCA_test_check_signature(DWORD flags, const CcaBlob *data, const CcaBlob *signature,
                                       const CcaBlob *encoded_cert, CcaBlob *report,
                                       char **error_text);
ZV_EXPORT int CCA_view_cert(CryptoApiContext *context, PCCA_CERT cert);
ZV_EXPORT int CCA_show_cert(CryptoApiContext *context, const BYTE *encoded, DWORD length);
ZV_EXPORT int CCA_show_crl(CryptoApiContext *context, const BYTE *encoded, DWORD length);
ZV_EXPORT int CCA_get_name_cert(CryptoApiContext *context, PCCA_CERT cert, char **name);
ZV_EXPORT int CCA_get_auten_name(CryptoApiContext *context, PCCA_CERT cert, char **name,
                                 int *found);
/* Always -1: the module does not list certificate name entries. */
ZV_EXPORT int CCA_struct_cert(CryptoApiContext *context, ...);

/* Callbacks installed by the dialogs module or the gateway (process-wide; null removes). */
/* The certificate chooser: subjects and details have count entries; *selected holds the
 * pre-selected position on entry and the chosen one on return. 1 when the user confirmed. */
typedef int (*CCA_CHOOSER_FN)(const char *const *subjects, int count, const char *label,
                              const char *const *details, int *selected, const char *title,
                              void *user);
ZV_EXPORT void CCA_set_cert_chooser(CCA_CHOOSER_FN chooser, void *user);
/* The viewer shows an encoded certificate (kind CCA_VIEW_CERT) or revocation list
 * (CCA_VIEW_CRL) modally; 0 when it was shown. Without a viewer nothing can be shown. */
#define CCA_VIEW_CERT 0
#define CCA_VIEW_CRL 1
typedef int (*CCA_VIEWER_FN)(int kind, const BYTE *encoded, DWORD length, void *user);
ZV_EXPORT void CCA_set_cert_viewer(CCA_VIEWER_FN viewer, void *user);
/* The passphrase of a protected personal key: at most size - 1 bytes and a terminator into
 * buffer; the length, or -1 when the user gives none. */
typedef int (*CCA_PASSPHRASE_FN)(char *buffer, int size, const char *prompt, void *user);
ZV_EXPORT void CCA_set_passphrase_prompt(CCA_PASSPHRASE_FN prompt, void *user);

/* Lets the user choose the personal certificate and remembers it under the e-mail of the
 * context that was last initialised successfully (ZDMS_SetMyCertFor: under that address).
 * 1 when a certificate was chosen and remembered, else 0. */
ZV_EXPORT int ZDMS_SetMyCert(void);
ZV_EXPORT int ZDMS_SetMyCertFor(const char *email);

#ifdef __cplusplus
}
#endif

#endif
