/* Windows-shaped plain types used at the exported C boundaries of the system's libraries.
 * Only the records and scalar types the interfaces carry; no behaviour. */
#ifndef ZWINTYPES_H
#define ZWINTYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int BOOL;
typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef int32_t HRESULT;
typedef void *HWND;
typedef void *HANDLE;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* 100-nanosecond ticks since 1 January 1601 UTC. */
typedef struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME;

typedef struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME;

#define ZV_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
}
#endif

#endif
