/* ZCOM: result codes, per-thread error stacks, message lookup, memory and time helpers. */
#ifndef ZCOM_BASE_H
#define ZCOM_BASE_H

#include <stdarg.h>
#include <stdint.h>

#include "zwintypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t ResultCode;

/* A code is a failure when it is negative as a signed 32-bit number. */
#define ZV_FAILED(code) (((int32_t)(uint32_t)(code)) < 0)
#define ZV_SUCCEEDED(code) (!ZV_FAILED(code))
/* A Windows error value 1..0xFFFF in its HRESULT form 0x8007xxxx. */
#define ZV_HRESULT_FROM_WIN32(e) \
  ((uint32_t)(e) == 0 ? 0u       \
                      : ((uint32_t)(e) <= 0xFFFFu ? 0x80070000u + (uint32_t)(e) : (uint32_t)(e)))

/* Stack selection flags. */
#define ZMSTACK_LOG 1  /* stack 1: written to the event log */
#define ZMSTACK_USER 2 /* stack 2: texts shown to the user */

/* Codes used across every deliverable. */
#define ZE_SUCCESS 0x00000000u
#define ZE_GENERAL_EMPTY 0xE0640001u /* empty format or text, a missing argument */
#define ZE_STEP_FAILED 0xE0640002u   /* "Error 0x%X in function %s. Calling function: %s." */
#define ZI_INFO_TEXT 0x20640005u     /* "%s" information line */
#define ZE_FREE_TEXT 0xE0640009u     /* "%s" */
#define ZE_NO_MEMORY 0xE0650001u
#define ZW_NULL_SIZE 0x60650002u
#define ZW_NULL_POINTER 0x60650003u
#define ZE_BUFFER_TOO_SMALL 0xE0660006u /* "Buffer size is insufficient" */
#define ZE_BAD_FACILITY 0xE0670001u
#define ZE_E_OUTOFMEMORY 0x8007000Eu
#define ZE_SHARING_VIOLATION 0x80070020u

typedef struct ErrorEntry {
  uint32_t code;
  char *text;
} ErrorEntry;

/* Pushes one message onto the calling thread's chosen stacks (flags 1, 2 or 3), formatted
 * from the code's text in the user's language and the arguments. Texts of the module's own
 * codes are printf formats whose integer conversions take 32-bit values (%d, %u, %X; a
 * stored %ld, %lu or %lX is read as its 32-bit form). A Windows code records the system's
 * text as it stands. A text longer than 4095 characters is cut to 4095. Returns 0, or
 * 0xE0670001 (no row for the code), 0xE0640001 (empty format or text), 0xE0650001 (no
 * memory): the first stack's failure, else the second's; a failed stack keeps what it had. */
ZV_EXPORT ResultCode ZMSTACK_Write(int flags, uint32_t code, ...);
ZV_EXPORT ResultCode ZMSTACK_WriteEx(int flags, uint32_t code, va_list arguments);
/* Lends the chosen stacks' counts and entry arrays (oldest first); they stay valid until the
 * next push, clear or out on this thread. Pointers of an unselected stack are untouched. */
ZV_EXPORT ResultCode ZMSTACK_Read(int flags, int32_t *count1, ErrorEntry **entries1,
                                  int32_t *count2, ErrorEntry **entries2);
ZV_EXPORT ResultCode ZMSTACK_Clear(int flags);
/* Flags 2: *text receives stack 2 as lines "[0x<code>] <text>\n" (null when stack 2 is
 * empty; free with ZMEM_free); text must not be null (0xE0640001). Flags 1: stack 1 goes to
 * the event-log hook; without a hook 0xE0640001. Then the chosen stacks are emptied. On a
 * failure neither stack is emptied and *text holds null or what was built (caller frees). */
ZV_EXPORT ResultCode ZMSTACK_Out(int flags, char **text);

ZV_EXPORT ResultCode RXWriteError(int flags, uint32_t code, ...);
ZV_EXPORT ResultCode RXReadError(int flags, int32_t *count1, ErrorEntry **entries1, int32_t *count2,
                                 ErrorEntry **entries2);
ZV_EXPORT ResultCode RXClearError(int flags);
/* ZMSTACK_Out(flags) and, when a text results, a message box over owner with the caption
 * "zcom", the error icon and the set-foreground style. */
ZV_EXPORT ResultCode RXPrintError(HWND owner, int flags);

/* 1 when the user's language is Russian, else 0: the first of LC_ALL, LC_MESSAGES and LANG
 * that is set and not empty decides; asked afresh on every call. */
ZV_EXPORT int GetLangID(void);

/* Blocks the module hands to other deliverables come from here and go back with ZMEM_free.
 * ZMEM_alloc: 0 and a new uninitialised block; a null block argument gives 0x60650003 and
 * nothing else; no memory gives 0xE0650001 and *block null. Size 0 gives the warning
 * 0x60650002 (a success) together with a real, freeable block of one zero byte, never null.
 * ZMEM_realloc: old may be null; no memory gives 0xE0650001 and leaves old valid and the
 * caller's; size 0 gives 0x60650002 and a one-byte block in place of old.
 * ZCOM_strdup: a heap copy with its terminator and 0; an empty text gives a heap copy of ""
 * (never null); a null text gives *copy null and 0; no memory gives 0xE0650001. */
ZV_EXPORT ResultCode ZMEM_alloc(size_t size, void **block);
ZV_EXPORT ResultCode ZMEM_realloc(size_t size, void *old, void **block);
ZV_EXPORT void ZMEM_free(void *block);
ZV_EXPORT ResultCode ZCOM_strdup(const char *text, char **copy);

/* Unix time is 64-bit seconds. FILETIME: 100-nanosecond ticks since 1 January 1601 UTC
 * ((seconds + 11644473600) * 10000000); times before 1601 give 0 ticks and times beyond the
 * last calendar time of the record its maximum. UnixTimeToSystemTime: the calendar time in
 * UTC (milliseconds 0); FALSE when the time lies outside 1601..30827. */
ZV_EXPORT void UnixTimeToFileTime(int64_t seconds, FILETIME *time);
ZV_EXPORT BOOL UnixTimeToSystemTime(int64_t seconds, SYSTEMTIME *time);
ZV_EXPORT int64_t FileTimeToUnixTime(const FILETIME *time);

/* Message-box style bits and the button the box returns. */
#define ZCOM_MB_OK 0x00000000u
#define ZCOM_MB_ICONERROR 0x00000010u
#define ZCOM_MB_ICONWARNING 0x00000030u
#define ZCOM_MB_ICONINFORMATION 0x00000040u
#define ZCOM_MB_SETFOREGROUND 0x00010000u
#define ZCOM_IDOK 1

/* Message boxes go through one hook: the dialogs module installs its own when a display is
 * there; the default writes "<caption>: <text>" to stderr and returns ZCOM_IDOK at once.
 * type carries the ZCOM_MB_* style bits; the hook returns the button. A null hook restores
 * the default. */
typedef int (*ZCOM_MessageBoxHook)(HWND owner, const char *text, const char *caption,
                                   unsigned type);
ZV_EXPORT void ZCOM_SetMessageBoxHook(ZCOM_MessageBoxHook hook);
ZV_EXPORT int ZCOM_MessageBox(HWND owner, const char *text, const char *caption, unsigned type);

/* Stack 1 reaches the event log through this hook (installed by the event log): it gets the
 * thread's stack-1 entries, oldest first, and returns 0 or the failure that keeps them on the
 * stack. Null removes the hook. */
typedef ResultCode (*ZCOM_EventLogHook)(const ErrorEntry *entries, int32_t count);
ZV_EXPORT void ZCOM_SetEventLogHook(ZCOM_EventLogHook hook);

/* Where stack-1 entries go when the event log is there but cannot be written (a program puts
 * them into its debug log). With such a keeper ZMSTACK_Out hands it the entries once, with
 * the log's failure, and empties the stacks as after a written log, so the stacks of a
 * long-running thread stay bounded while the log is unwritable; without one the stacks keep
 * their entries. Null removes the keeper. */
typedef void (*ZCOM_UnwrittenLogHook)(const ErrorEntry *entries, int32_t count, ResultCode failure);
ZV_EXPORT void ZCOM_SetUnwrittenLogHook(ZCOM_UnwrittenLogHook hook);

#ifdef __cplusplus
}
#endif

#endif
