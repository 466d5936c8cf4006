/* TMRSMIME: the S/MIME processing module. Exported C functions of the module and the records
 * that cross its boundary. Every export takes the context first (where it has one) and
 * returns 0 for success and -1 for failure, leaving entries on the calling thread's error
 * stacks, unless said otherwise; callers test only for zero. A context is used by one thread
 * at a time. Every record the module hands out is freed by the module: MHA_smime_free,
 * MHA_object_free, MHA_result_free, MHA_free, NSG_free_*. Texts are windows-1251. */
#ifndef TMRSMIME_H
#define TMRSMIME_H

#include <stdint.h>

#include "zdms.h"
#include "zwintypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The module's per-user context: opaque to callers. */
typedef struct MHA_CTX MHA_CTX;

/* A message buffer: a protected package, a decoded inner message or a notification text.
 * Data and Length have the layout of a CcaBlob. A caller that builds one as input fills Data
 * and Length and zeroes the rest. */
typedef struct MHA_SMIME {
  BYTE *Data;
  DWORD Length;
  char ContentType[128]; /* NUL-terminated; "multipart/signed", "application/octet-stream" or "" */
  BYTE Hash[128];        /* encoder: raw hash bytes; decoder: the X-Message-Hash text */
  DWORD LengthHash;      /* bytes used in Hash */
} MHA_SMIME;

/* Address texts of a sender or recipient: type ("SMTP", "EX", "NOTES", compared without
 * regard to case), display name and address. The module reads them and never writes into
 * them. */
typedef struct MHA_ADDRESS {
  char *TypeAddress;
  char *Name;
  char *Address;
} MHA_ADDRESS;

/* Kinds of MHA_OBJECT.Type. */
#define MHD_BEGIN_MAIN_MESSAGE 0
#define MHD_END_MAIN_MESSAGE 1
#define MHD_BEGIN_ATTACH_MESSAGE 2
#define MHD_END_ATTACH_MESSAGE 3
#define MHD_BODY 4
#define MHD_ATTACHMENT 5
#define MHD_FROM 6
#define MHD_TO 7
#define MHD_CC 8
#define MHD_BCC 9
#define MHD_DATE 10
#define MHD_SUBJECT 11
#define MHD_MIME_MESSAGE 12
#define MHD_HTML 13

/* One message item. A caller fills only the fields of the kind it builds and zeroes the rest. */
typedef struct MHA_OBJECT {
  int32_t Type;
  int32_t PositionMessage;      /* MHD_BEGIN_ATTACH_MESSAGE */
  char *Body;                   /* MHD_BODY */
  DWORD LengthBody;
  int32_t MethodAttachment;     /* MHD_ATTACHMENT */
  int32_t PositionAttachment;
  char *NameAttachment;
  char *ContentIdAttachment;    /* null or empty when absent */
  BYTE *DataAttachment;
  DWORD LengthAttachment;
  MHA_ADDRESS From;             /* MHD_FROM */
  MHA_ADDRESS To;               /* MHD_TO */
  MHA_ADDRESS Cc;               /* MHD_CC */
  MHA_ADDRESS Bcc;              /* MHD_BCC */
  FILETIME Date;                /* MHD_DATE, UTC */
  char *Subject;                /* MHD_SUBJECT */
  BYTE *MimeMessage;            /* MHD_MIME_MESSAGE */
  DWORD LengthMimeMessage;
  BYTE *Html;                   /* MHD_HTML */
  DWORD LengthHtml;
} MHA_OBJECT;

/* Encode flags (MHA_encode_init); the low four are also the protection bits that
 * MHA_smime_info and MHA_decode_init report. */
#define MHD_ENCRYPTED_DATA 0x1
#define MHD_SIGNED_DATA 0x2
#define MHD_COMPRESSED_DATA 0x4
#define MHD_CONFIRM_DATA 0x8
#define MHD_NO_ATTACH_SIGN 0x40
#define MHD_READY_MIME 0x80
#define MHD_STRIP_MIME_VERSION 0x800
/* One Bcc recipient's own copy: the To and Cc lines are written as usual but their addresses
 * are not encryption recipients; the MHD_BCC item is (its certificates are checked when
 * encrypting). Without this flag MHD_BCC items are ignored, so a package shared by the To and
 * Cc recipients never names a Bcc recipient. */
#define MHD_BCC_COPY 0x1000

/* Decode flags: input bits of the flag word of MHA_decode_init. */
#define MHD_ARCHIVE_RESULT 0x10
#define MHD_RETURN_INNER 0x20
#define MHD_SKIP_ATTACH_CHECK 0x100
#define MHD_HIDE_SIGN_FILES 0x200
#define MHD_SKIP_SIGN_CHECK 0x400

/* StatusDecrypt / StatusSign of a message that was not encrypted / not signed. */
#define MHA_NOT_SIGNED (-1)

/* One checked attachment signature. */
typedef struct MHA_ATTACH_SIGNER {
  int32_t Status; /* CCD_* */
  char *Name;
  PCCA_CERT Cert;
  struct MHA_ATTACH_SIGNER *Next;
} MHA_ATTACH_SIGNER;

/* The result of one decode, freed with MHA_result_free by the context that produced it. */
typedef struct MHA_RESULT {
  int32_t StatusDecrypt; /* MHA_NOT_SIGNED, 0 decrypted, 1 decryption error */
  char *NameEncrypter;
  PCCA_CERT CertEncrypter;
  int32_t StatusSign;    /* MHA_NOT_SIGNED or CCD_* */
  char *NameSigner;
  PCCA_CERT CertSigner;
  int64_t SignTime;      /* seconds since 1970 UTC */
  char *From;
  char *To;
  char *Date;
  char *Cc;
  char *Subject;
  MHA_ATTACH_SIGNER *AttachmentSigners;
  char *Report;          /* CR LF lines of the verification report, NUL-terminated */
} MHA_RESULT;

/* A file handed to or returned by MHA_make_tmrsign. */
typedef struct MHA_FILE {
  BYTE *Data;
  DWORD Length;
  char Name[516]; /* NUL-terminated */
} MHA_FILE;

/* The four pointers handed to MHA_zcert_init_load_key. */
typedef struct MHA_LOAD_KEY {
  void *Pointer1;
  void *Pointer2;
  void *Pointer3;
  void *Pointer4;
} MHA_LOAD_KEY;

/* Signer description of the detached note signatures. Allocated by the caller, filled by the
 * module, emptied with NSG_free_signer. */
typedef struct NSG_SIGNER {
  PCCA_CERT Cert;  /* null when the certificate could not be found */
  char *NotesName; /* may be null */
  char *Name;      /* subject name, or "Unknown" */
  char *Alias;     /* common name, or empty */
  FILETIME SignTime;
  int32_t IsOwn;   /* 1 when the signer is the context's own certificate */
} NSG_SIGNER;

/* Result of NSG_check_note: the signer fields, then the check status. Freed with
 * NSG_free_verification. */
typedef struct NSG_VERIFICATION {
  PCCA_CERT Cert;
  char *NotesName;
  char *Name;
  char *Alias;
  FILETIME SignTime;
  int32_t IsOwn;
  int32_t Status; /* CCD_* */
  char *StatusText;
} NSG_VERIFICATION;

/* A detached signature made by NSG_sign_note, emptied with NSG_free_signature. */
typedef struct NSG_SIGNATURE {
  BYTE *Data;
  DWORD Length;
} NSG_SIGNATURE;

/* Context and certificate. */
/* 0 with a new context, or -1 with *context null. */
ZV_EXPORT int MHA_create_context(MHA_CTX **context);
/* The module keeps the pointer: the text must stay valid until MHA_zcert_init returns. */
ZV_EXPORT int MHA_set_email_to_context(MHA_CTX *context, const char *email);
/* 0 ready; 1 no private key; 4 no personal certificate; -1 any other failure. The profile
 * and the further arguments have no effect. */
ZV_EXPORT int MHA_zcert_init(MHA_CTX *context, const char *profile ZV_OPTIONAL_ARG(0),
                             void *b ZV_OPTIONAL_ARG(0), void *c ZV_OPTIONAL_ARG(0));
ZV_EXPORT int MHA_zcert_init_profile(MHA_CTX *context, const char *profile,
                                     void *b ZV_OPTIONAL_ARG(0), void *c ZV_OPTIONAL_ARG(0));
ZV_EXPORT int MHA_zcert_init_ext(MHA_CTX *context, void *a, void *b, void *c);
/* MHA_zcert_init for a further context of the same user: the private key is copied in memory
 * from the ready context from (its passphrase is not asked again); every certificate check
 * runs. from may be in use meanwhile: only its certificate and key are read. Results as
 * MHA_zcert_init. */
ZV_EXPORT int MHA_zcert_init_like(MHA_CTX *context, const MHA_CTX *from);
ZV_EXPORT int MHA_zcert_init_load_key(MHA_LOAD_KEY *record);
ZV_EXPORT int MHA_zcert_final_load_key(void *pointer);
ZV_EXPORT int MHA_zcert_crl_refresh(MHA_CTX *context, void *unused ZV_OPTIONAL_ARG(0));
ZV_EXPORT int MHA_zcert_view_cert(MHA_CTX *context, PCCA_CERT cert);
/* Releases the certificate, names and all encoder and decoder state; -1 for a null context. */
ZV_EXPORT int MHA_zcert_final(MHA_CTX *context);
/* 0 when encryption certificates exist for the address. */
ZV_EXPORT int MHA_is_cert_by_address(MHA_CTX *context, MHA_ADDRESS *address);
/* The subject name of the personal certificate (borrowed; null before MHA_zcert_init). */
ZV_EXPORT const char *MHA_get_owner(MHA_CTX *context);
/* 1 when the context works without the crypto provider; always 0 here. */
ZV_EXPORT int MHA_NotUseSkzi(MHA_CTX *context);
/* Do nothing and return 0. */
ZV_EXPORT int MHA_CheckExpiringCertKey(MHA_CTX *context, void *a ZV_OPTIONAL_ARG(0),
                                       void *b ZV_OPTIONAL_ARG(0));
ZV_EXPORT int MHA_CheckRAUpdate(MHA_CTX *context);

/* Encoder. */
ZV_EXPORT int MHA_encode_init(MHA_CTX *context, DWORD flags);
/* The record and its texts are read during the call only. */
ZV_EXPORT int MHA_encode_add(MHA_CTX *context, const MHA_OBJECT *object);
/* A new record in *out, freed with MHA_smime_free. */
ZV_EXPORT int MHA_encode_final(MHA_CTX *context, MHA_SMIME **out);
ZV_EXPORT int MHA_encode_free(MHA_CTX *context);

/* Notification text. */
ZV_EXPORT int MHA_init_text(MHA_CTX *context);
/* Writes a line for MHD_FROM, MHD_TO, MHD_CC, MHD_DATE and MHD_SUBJECT; 0 without writing for
 * any other kind. */
ZV_EXPORT int MHA_add_to_text(MHA_CTX *context, MHA_OBJECT *object);
ZV_EXPORT int MHA_final_text(MHA_CTX *context, MHA_SMIME **out);

/* Decoder. */
/* 0 with the protection bits of the message's outer header; -1 when it is neither signed nor
 * enveloped (flags not written). */
ZV_EXPORT int MHA_smime_info(MHA_CTX *context, const MHA_SMIME *message, int *flags);
/* 0 every check passed; 1 a signature is not correct; 0xE0030011 wrong container format; -1
 * any other failure. Reads Data and Length, writes Hash and LengthHash. On 0 and 1 *result
 * is the caller's (MHA_result_free); *inner is set only with MHD_RETURN_INNER
 * (MHA_smime_free), else null. */
ZV_EXPORT int MHA_decode_init(MHA_CTX *context, MHA_SMIME *message, int *flags,
                              MHA_RESULT **result, MHA_SMIME **inner);
/* The next decoded part, null after the last; each freed with MHA_object_free. */
ZV_EXPORT int MHA_decode_extract(MHA_CTX *context, MHA_OBJECT **out);
ZV_EXPORT int MHA_decode_extract_tmrfile(MHA_CTX *context, MHA_OBJECT **out);
ZV_EXPORT int MHA_decode_final(MHA_CTX *context);
/* Always 0; *out borrows the caller's blob and must not be freed with MHA_smime_free. */
ZV_EXPORT int MHA_get_smime_from_tnef(MHA_CTX *context, const MHA_SMIME *tnef, MHA_SMIME *out,
                                      int *flags);
ZV_EXPORT int MHA_make_tmrsign(MHA_CTX *context, const MHA_FILE *files, int count,
                               const MHA_SMIME *prefix, MHA_FILE *out);

/* Detached note signatures. */
ZV_EXPORT int NSG_sign_note(MHA_CTX *context, DWORD length, const void *data,
                            NSG_SIGNATURE *signature);
/* 0 signature correct; 1 checked with another status; -1 failure (no record). */
ZV_EXPORT int NSG_check_note(MHA_CTX *context, DWORD length, const void *data,
                             const CcaBlob *signature, NSG_VERIFICATION **verification);
ZV_EXPORT int NSG_get_signer(MHA_CTX *context, const CcaBlob *signature, NSG_SIGNER *signer);
ZV_EXPORT int NSG_get_current_user(MHA_CTX *context, NSG_SIGNER *signer);
ZV_EXPORT int NSG_test_sign_format(MHA_CTX *context, const CcaBlob *blob);
ZV_EXPORT int NSG_free_signer(MHA_CTX *context, NSG_SIGNER *signer);
ZV_EXPORT int NSG_free_verification(MHA_CTX *context, NSG_VERIFICATION *verification);
ZV_EXPORT int NSG_free_signature(MHA_CTX *context, NSG_SIGNATURE *signature);

/* KOI8-R <-> windows code page (windows-1251). A KOI8-R character windows-1251 lacks becomes
 * "?", a windows-1251 character KOI8-R lacks becomes "E"; KOI8-R 0xBF is the numero sign.
 * These read the source up to its NUL and write exactly its length plus one bytes: the
 * destination must hold that many. */
ZV_EXPORT void DOP_koi8r_to_windows(const char *source, char *destination);
ZV_EXPORT void DOP_windows_to_koi8r(const char *source, char *destination);
/* The same into a destination of size bytes: at most size - 1 converted bytes and a NUL.
 * 0 when the whole source fitted; -1 when it was cut (the cut text is still terminated) or
 * for a null pointer or size 0 (nothing written). */
ZV_EXPORT int DOP_koi8r_to_windows_n(const char *source, char *destination, DWORD size);
ZV_EXPORT int DOP_windows_to_koi8r_n(const char *source, char *destination, DWORD size);

/* Free functions: null accepted, result 0. */
ZV_EXPORT int MHA_smime_free(MHA_CTX *context, MHA_SMIME *message);
ZV_EXPORT int MHA_object_free(MHA_CTX *context, MHA_OBJECT *object);
ZV_EXPORT int MHA_result_free(MHA_CTX *context, MHA_RESULT *result);
ZV_EXPORT void MHA_free(void *memory);
ZV_EXPORT int MHA_close_context(MHA_CTX *context);

#ifdef __cplusplus
}
#endif

#endif
