/* A C program that uses the session, note, code-page, TNEF and initialisation exports only
 * through the headers of include/, as an outside caller does. Each export is bound to a
 * pointer of the C type its interface gives (a prototype that drifts does not compile under
 * -Werror); a few calls that need no keys check that the bound functions answer as their
 * interface says. Exit status 0 when every check holds. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "tmrsmime.h"
#include "tmrui.h"
#include "zdms.h"

/* Binds exports to typed constant pointers, then runs four groups of checks: code pages, notes and
   TNEF, sessions, and windows. A check is a condition handed to expect, which prints the name of
   one that fails and counts it, so the later ones still run. The groups share only that counter
   and may run in another order, since the two that need a context create and close their own.
   Bound pointers that no check calls are cast to void, so they serve the type comparison alone. */
typedef CryptoApiContext Ctx;

static int (*const create_session)(Ctx *, CCA_HKEY *) = CCA_create_session;
static int (*const session_free)(Ctx *, CCA_HKEY) = CCA_session_free;
static int (*const get_session)(Ctx *, CCA_HKEY, BYTE **, DWORD *) = CCA_get_session;
static int (*const put_session)(Ctx *, const BYTE *, DWORD, CCA_HKEY *) = CCA_put_session;
static int (*const xor_session)(Ctx *, CCA_HKEY, CCA_HKEY, CCA_HKEY *) = CCA_xor_session;
static int (*const encrypt_session)(Ctx *, const CcaBlob *, CCA_HKEY, void *,
                                    CcaBlob *) = CCA_encrypt_session;
static int (*const decrypt_session)(Ctx *, const CcaBlob *, CCA_HKEY, void *,
                                    CcaBlob *) = CCA_decrypt_session;
static int (*const file_session)(Ctx *, CCA_HKEY *) = CCA_file_session;
static int (*const set_file_session)(Ctx *, CCA_HKEY) = CCA_set_file_session;
static int (*const encrypt_file)(Ctx *, const CcaBlob *, CCA_HKEY, CcaBlob *) = CCA_encrypt_file;
static int (*const decrypt_file)(Ctx *, const CcaBlob *, CCA_HKEY, CcaBlob *) = CCA_decrypt_file;

static int (*const sign_note)(MHA_CTX *, DWORD, const void *, NSG_SIGNATURE *) = NSG_sign_note;
static int (*const check_note)(MHA_CTX *, DWORD, const void *, const CcaBlob *,
                               NSG_VERIFICATION **) = NSG_check_note;
static int (*const get_signer)(MHA_CTX *, const CcaBlob *, NSG_SIGNER *) = NSG_get_signer;
static int (*const get_current_user)(MHA_CTX *, NSG_SIGNER *) = NSG_get_current_user;
static int (*const test_sign_format)(MHA_CTX *, const CcaBlob *) = NSG_test_sign_format;
static int (*const free_signer)(MHA_CTX *, NSG_SIGNER *) = NSG_free_signer;
static int (*const free_verification)(MHA_CTX *, NSG_VERIFICATION *) = NSG_free_verification;
static int (*const free_signature)(MHA_CTX *, NSG_SIGNATURE *) = NSG_free_signature;
/* These two take no size and return nothing, so the caller must supply room for the text and its
   NUL. The _n form below takes the room in bytes and has a status to report that it ran out. */
static void (*const koi8r_to_windows)(const char *, char *) = DOP_koi8r_to_windows;
static void (*const windows_to_koi8r)(const char *, char *) = DOP_windows_to_koi8r;
static int (*const koi8r_to_windows_n)(const char *, char *, DWORD) = DOP_koi8r_to_windows_n;
static int (*const smime_from_tnef)(MHA_CTX *, const MHA_SMIME *, MHA_SMIME *,
                                    int *) = MHA_get_smime_from_tnef;

static int (*const show_init)(HWND, const char *, const char *, int32_t) = TMR_UIShowInit;
/* The pointer returned here is the one delete_unmodal_init takes, so the two types must stay in
   step. */
static void *(*const show_unmodal_init)(HWND, const char *, const char *,
                                        const char *) = TMR_UIShowUnmodalInit;
static void (*const delete_unmodal_init)(void *) = TMR_UIDeleteUnmodalInit;
static void *(*const show_manager)(void) = TMR_UIShowManager;

static int failures = 0;

/* Returns normally after a failure, so a caller must not rely on the condition having held. */
static void expect(int holds, const char *what) {
  if (!holds) {
    fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

static void code_pages(void) {
  /* "Привет" in KOI8-R and in windows-1251; the canary after the NUL stays. */
  char out[16];
  /* Byte 0xF0 is the first letter in KOI8-R but the second in windows-1251, so a conversion in the
     wrong direction cannot pass. The compare takes 7 bytes, six letters and the NUL, which makes a
     missing terminator fail too. */
  memset(out, '#', sizeof out);
  koi8r_to_windows("\xF0\xD2\xC9\xD7\xC5\xD4", out);
  expect(memcmp(out, "\xCF\xF0\xE8\xE2\xE5\xF2", 7) == 0, "DOP_koi8r_to_windows");
  expect(out[7] == '#', "DOP_koi8r_to_windows writes length + 1 bytes");
  memset(out, '#', sizeof out);
  windows_to_koi8r("\xCF\xF0\xE8\xE2\xE5\xF2", out);
  expect(memcmp(out, "\xF0\xD2\xC9\xD7\xC5\xD4", 7) == 0, "DOP_windows_to_koi8r");
  expect(out[7] == '#', "DOP_windows_to_koi8r writes length + 1 bytes");
  /* With room for 4 bytes, three letters and the NUL fit: the call gives -1, yet leaves a
     terminated text. The fresh fill is needed, as the earlier result would hide a write to out[4]. */
  memset(out, '#', sizeof out);
  expect(koi8r_to_windows_n("\xF0\xD2\xC9\xD7\xC5\xD4", out, 4) == -1 &&
             memcmp(out, "\xCF\xF0\xE8", 4) == 0 && out[4] == '#',
         "DOP_koi8r_to_windows_n stays inside the destination");
}

static void notes_and_tnef(void) {
  MHA_CTX *context = NULL;
  expect(MHA_create_context(&context) == 0 && context != NULL, "MHA_create_context");
  /* Well-formed DER, a SEQUENCE of 3 content bytes holding the INTEGER 1, so the refusals below
     must come from the structure and not from broken encoding. */
  BYTE not_a_signature[] = {0x30, 0x03, 0x02, 0x01, 0x01};
  CcaBlob blob = {not_a_signature, sizeof not_a_signature};
  expect(test_sign_format(context, &blob) == -1, "NSG_test_sign_format of a non-signature");
  NSG_SIGNER signer;
  memset(&signer, 0, sizeof signer);
  expect(get_signer(context, &blob, &signer) == -1, "NSG_get_signer of a non-signature");
  NSG_VERIFICATION *verification = NULL;
  /* The length 3 leaves out the NUL of "abc". The pointer starts null and must still be null after
     the failure, so there is nothing to free. */
  expect(check_note(context, 3, "abc", &blob, &verification) == -1 && verification == NULL,
         "NSG_check_note of a non-signature");
  expect(free_signer(context, NULL) == 0 && free_verification(context, NULL) == 0 &&
             free_signature(context, NULL) == 0,
         "NSG_free_* accept null");
  /* A TNEF blob whose length field claims more than there is. */
  BYTE tnef[] = "\x78\x9f\x3e\x22\xff\xff\xff\xffMIME-Version: 1.0\r\n";
  MHA_SMIME in, found;
  memset(&in, 0, sizeof in);
  /* The result and the flags start with values other than the expected ones, so nulls and zeros
     afterwards prove that the call wrote them. A damaged blob counts as nothing found: status 0,
     no data. */
  memset(&found, 0xAB, sizeof found);
  in.Data = tnef;
  /* The NUL that the literal adds is not part of the blob. */
  in.Length = sizeof tnef - 1;
  int flags = 7;
  expect(smime_from_tnef(context, &in, &found, &flags) == 0 && found.Data == NULL &&
             found.Length == 0 && flags == 0,
         "MHA_get_smime_from_tnef of a lying length");
  /* Closed after the last call that uses it. The casts that follow count as uses of two pointers;
     an unused static constant can draw a warning, which -Werror would make an error. */
  MHA_zcert_final(context);
  (void)sign_note;
  (void)get_current_user;
}

static void sessions(void) {
  Ctx *context = NULL;
  expect(CCA_create_context(&context) == 0 && context != NULL, "CCA_create_context");
  /* The context is created but not initialised, and the checks below depend on that state. */
  CCA_HKEY key = 0;
  /* The right side of && runs after the left, so the code is read once the call has failed and
     before another call on this context can change it. */
  expect(file_session(context, &key) == -1 && CCA_get_code_error(context) == 0x4045,
         "CCA_file_session without a file key: 0x4045");
  /* The length is little-endian: 0x2C + 0x01 * 256 = 300. The buffer has 404 bytes, more than the
     304 such a length needs, so the refusal is for the length itself and not for missing data. */
  BYTE buffer[4 + 400] = {0x2C, 0x01, 0x00, 0x00}; /* L = 300 */
  expect(put_session(context, buffer, sizeof buffer, &key) == -1 &&
             CCA_get_code_error(context) == 0x403F,
         "CCA_put_session of L = 300: 0x403F");
  expect(create_session(context, &key) == -1 && CCA_get_code_error(context) == 0x4039,
         "CCA_create_session on a context that was not initialised: 0x4039");
  expect(session_free(context, 0) == 0, "CCA_session_free of no key");
  CCA_close_context(context);
  (void)get_session;
  (void)xor_session;
  (void)encrypt_session;
  (void)decrypt_session;
  (void)set_file_session;
  (void)encrypt_file;
  (void)decrypt_file;
}

static void windows(void) {
  /* No display: every window answers at once. */
  expect(show_init(NULL, NULL, NULL, 0) == 1, "TMR_UIShowInit state 0 gives 1");
  expect(show_init(NULL, "T", "D", -1) == 1, "TMR_UIShowInit without a display gives 1 (OK)");
  void *window = show_unmodal_init(NULL, "T", "D", "P");
  expect(window == NULL, "TMR_UIShowUnmodalInit without a display gives null");
  /* The first call releases whatever the show call gave, null here. The second passes null
     outright, so that case is run even where a window did open. */
  delete_unmodal_init(window);
  delete_unmodal_init(NULL);
  expect(show_manager() == NULL, "TMR_UIShowManager gives null");
}

int main(void) {
  code_pages();
  notes_and_tnef();
  sessions();
  windows();
  if (failures == 0) puts("every check held");
  /* The count itself is not returned, because an exit status may keep only its low 8 bits and 256
     failures would then read as success. */
  return failures == 0 ? 0 : 1;
}
