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
  ((uint32_t)(e) == 0 ? 0u : ((uint32_t)(e) <= 0xFFFFu ? 0x80070000u + (uint32_t)(e) : (uint32_t)(e)))

/* Stack selection flags. */
#define ZMSTACK_LOG 1  /* stack 1: written to the event log */
#define ZMSTACK_USER 2 /* stack 2: texts shown to the user */

/* Codes used across every deliverable. */
#define ZE_SUCCESS 0x00000000u
#define ZE_GENERAL_EMPTY 0xE0640001u       /* empty format, empty or too long text */
#define ZE_STEP_FAILED 0xE0640002u         /* "Error 0x%X in function %s. Calling function: %s." */
#define ZI_INFO_TEXT 0x20640005u           /* "%s" information line */
#define ZE_FREE_TEXT 0xE0640009u           /* "%s" */
#define ZE_NO_MEMORY 0xE0650001u
#define ZW_NULL_SIZE 0x60650002u
#define ZW_NULL_POINTER 0x60650003u
#define ZE_BUFFER_TOO_SMALL 0xE0660006u    /* "Buffer size is insufficient" */
#define ZE_BAD_FACILITY 0xE0670001u
#define ZE_E_OUTOFMEMORY 0x8007000Eu
#define ZE_SHARING_VIOLATION 0x80070020u

typedef struct ErrorEntry {
  uint32_t code;
  char *text;
} ErrorEntry;

ZV_EXPORT ResultCode ZMSTACK_Write(int flags, uint32_t code, ...);
ZV_EXPORT ResultCode ZMSTACK_WriteEx(int flags, uint32_t code, va_list arguments);
ZV_EXPORT ResultCode ZMSTACK_Read(int flags, int32_t *count1, ErrorEntry **entries1,
                                  int32_t *count2, ErrorEntry **entries2);
ZV_EXPORT ResultCode ZMSTACK_Clear(int flags);
ZV_EXPORT ResultCode ZMSTACK_Out(int flags, char **text);

ZV_EXPORT ResultCode RXWriteError(int flags, uint32_t code, ...);
ZV_EXPORT ResultCode RXReadError(int flags, int32_t *count1, ErrorEntry **entries1,
                                 int32_t *count2, ErrorEntry **entries2);
ZV_EXPORT ResultCode RXClearError(int flags);
ZV_EXPORT ResultCode RXPrintError(HWND owner, int flags);

/* 1 when the user's language is Russian, else 0. */
ZV_EXPORT int GetLangID(void);

ZV_EXPORT ResultCode ZMEM_alloc(size_t size, void **block);
ZV_EXPORT ResultCode ZMEM_realloc(size_t size, void *old, void **block);
ZV_EXPORT void ZMEM_free(void *block);
ZV_EXPORT ResultCode ZCOM_strdup(const char *text, char **copy);

ZV_EXPORT void UnixTimeToFileTime(int64_t seconds, FILETIME *time);
ZV_EXPORT BOOL UnixTimeToSystemTime(int64_t seconds, SYSTEMTIME *time);
ZV_EXPORT int64_t FileTimeToUnixTime(const FILETIME *time);

/* Message boxes go through one hook: the dialogs module when a display is there, otherwise
 * stderr and the event log. type carries the design's MB_* style bits. Returns the button. */
typedef int (*ZCOM_MessageBoxHook)(HWND owner, const char *text, const char *caption,
                                   unsigned type);
ZV_EXPORT void ZCOM_SetMessageBoxHook(ZCOM_MessageBoxHook hook);
ZV_EXPORT int ZCOM_MessageBox(HWND owner, const char *text, const char *caption, unsigned type);

/* Lines of stack 1 go to the event log through this hook (set by the event log). */
typedef ResultCode (*ZCOM_EventLogHook)(const ErrorEntry *entries, int32_t count);
ZV_EXPORT void ZCOM_SetEventLogHook(ZCOM_EventLogHook hook);

#ifdef __cplusplus
}
#endif

#endif
