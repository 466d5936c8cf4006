/* TMRUI: the user-interface module. Exported C functions: the result sheet of a received
 * message, the receipts dialog of a sent message, the send-options question and the notice
 * box, plus the initialisation windows. The dialogs are modal and run for the calling thread;
 * the caller's records are only read. */
#ifndef TMRUI_H
#define TMRUI_H

#include <stdint.h>

#include "tmrsmime.h"
#include "zwintypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Counts of a sent message's receipt table. */
typedef struct RecipTableCounts {
  DWORD total;     /* number of recipients (entries in the buffer) */
  DWORD errors;    /* entries with result 1 */
  DWORD successes; /* entries with result 2 */
} RecipTableCounts;

/* The fixed head of one receipt-table entry. Entries are packed one after another in one
 * buffer: each head is followed at once by the display name (len1 bytes), the address (len2)
 * and the address type (len3), each NUL-terminated, and the next entry starts
 * RECIP_TABLE_ENTRY_HEAD + len1 + len2 + len3 bytes after this one. Heads after the first are
 * therefore not aligned: copy a head out (memcpy) before reading it. */
typedef struct RecipTableEntry {
  DWORD len1;       /* length of the display name, NUL included */
  DWORD len2;       /* length of the address, NUL included */
  DWORD len3;       /* length of the address type, NUL included */
  DWORD rtype;      /* 1 shared folder, anything else a user */
  DWORD result;     /* 0 no receipt, 1 receipt of a failed check, 2 successful */
  DWORD reserved;   /* not read */
  int64_t SignTime; /* signing time of the receipt, seconds since 1970; 0 none */
} RecipTableEntry;

#define RECIP_TABLE_ENTRY_HEAD 32
#define RECIP_RTYPE_SHARED_FOLDER 1
#define RECIP_RESULT_NONE 0
#define RECIP_RESULT_ERROR 1
#define RECIP_RESULT_OK 2

/* Dialog answers. */
#define TMRUI_IDOK 1
#define TMRUI_IDCANCEL 2
/* TMR_UIShowResult: the result record cannot be read or the context is null. */
#define TMRUI_INVALID_PARAMETER 87

/* The result sheet over a decode result: 1 the user accepts opening the message, 2 Cancel
 * (also after a failure inside the dialog), 87 without a dialog. flags is not read. */
ZV_EXPORT int TMR_UIShowResult(HWND parent, MHA_CTX *context, const MHA_RESULT *result,
                               DWORD flags);

/* The receipts dialog: 1 OK, 2 Cancel. unused is not read (callers pass the bytes filled);
 * first is the start of the entry buffer. */
ZV_EXPORT int TMR_UIShowNotificationStatus(HWND parent, const RecipTableCounts *counts,
                                           DWORD unused, const RecipTableEntry *first);

/* The send-options question. flags: 0x8 "Signed" ticked, 0x10 ticked and locked, 0x1
 * "Encrypted" ticked, 0x2 ticked and locked. 0 when confirmed, with *choice set to
 * MHD_SIGNED_DATA and/or MHD_ENCRYPTED_DATA; 1 on Cancel, *choice untouched. */
ZV_EXPORT int GetUserInput(HWND parent, DWORD flags, int *choice);

/* A notice of how a message will be sent (or, with 0x10, saved): flags 0x1 encrypted, 0x2
 * signed. 1 OK, 2 Cancel. */
ZV_EXPORT int TMR_UISendNotifyBox(HWND owner, DWORD flags);

/* Initialisation windows and the certificate manager (no caller in the system). */
ZV_EXPORT int TMR_UIShowInit(HWND parent, const char *title, const char *description,
                             int32_t state);
ZV_EXPORT void *TMR_UIShowUnmodalInit(HWND parent, const char *title, const char *description,
                                      const char *prompt);
ZV_EXPORT void TMR_UIDeleteUnmodalInit(void *window);
ZV_EXPORT void *TMR_UIShowManager(void);

#ifdef __cplusplus
}
#endif

#endif
