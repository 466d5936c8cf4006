/* ZCOM: the csv event log and the archive writer.
 *
 * A log line is day.month.year, time, host, module, severity word, code and text, separated
 * by the delimiter and ended by LF (windows-1251). A field that holds the delimiter, a
 * double quote, CR or LF is written as a quoted csv field (quotes doubled), so no text can
 * shift the columns or start a line of its own. Files are named by the update period. */
#ifndef ZCOM_LOG_H
#define ZCOM_LOG_H

#include <stdarg.h>
#include <stdint.h>

#include "zcom_base.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZE_LOG_FORMAT_MESSAGE 0xE0680001u /* "Can't format message" */
#define ZE_LOG_FORMAT_ENTRY 0xE0680002u   /* "Can't format entry" */
#define ZE_ARCH_BAD_FOLDER 0xE06F0001u    /* "Bad archive directory" */
#define ZE_ARCH_BAD_NAME 0xE06F0002u      /* "Bad filename" */
#define ZE_ARCH_BAD_GROUPING 0xE06F0003u  /* "Bad grouping period" */

/* Update periods: how the log files are named. */
#define ZLOG_PERIOD_SIZE 1  /* "<prefix><n>#.csv", the next n once MaxFileSize is reached */
#define ZLOG_PERIOD_YEAR 2  /* "<prefix>YYYY.csv" */
#define ZLOG_PERIOD_MONTH 3 /* "<prefix>YYYYMM.csv" */
#define ZLOG_PERIOD_DAY 4   /* "<prefix>YYYYMMDD.csv" */
                            /* any other value: "<prefix>.csv" */

/* Archive grouping: a folder per month or per day below the archive folder. */
#define ZARCH_GROUP_MONTH 3
#define ZARCH_GROUP_DAY 4

typedef struct LogParams {
  char *FileName;         /* path prefix of every log file: a folder and a file-name prefix */
  uint32_t UpdatePeriod;  /* ZLOG_PERIOD_* */
  uint32_t MaxFileSize;   /* bytes; period 1 goes on to the next number at this size */
  uint32_t HeadersNum;    /* entries of headers */
  char **headers;         /* [0] English, [1] Russian; commas already the delimiter; may be null */
  char *Module;           /* text of the module column */
  uint32_t RepeatCount;   /* attempts to open a file another writer holds */
  uint32_t RepeatDelay;   /* milliseconds between those attempts */
  uint32_t IsGMT;         /* non-zero: UTC, else local time */
  char Delimiter;         /* column separator */
} LogParams;

/* Loads the module's parameters from the [Log] section of the file (Module included). The
 * event log then also receives stack 1 through ZMSTACK_Out(1, ...). */
ZV_EXPORT ResultCode ZLOG_GetLogParam(const char *config_path);
/* The same, with the file-name part of FileName (after its last "/") replaced by module and
 * Module set to module. */
ZV_EXPORT ResultCode ZLOG_GetLogParamEx(const char *config_path, const char *module);
/* Sets the module's parameters from copies of the arguments; commas of the headers become
 * the delimiter. */
ZV_EXPORT ResultCode ZLOG_SetLogParam(const char *file_name, uint32_t update_period,
                                      uint32_t max_file_size, uint32_t headers_num,
                                      const char **headers, const char *module,
                                      uint32_t repeat_count, uint32_t repeat_delay,
                                      uint32_t is_gmt, char delimiter);
/* One line (severity 0 to 3); params null means the module's own. Nothing is pushed. */
ZV_EXPORT ResultCode ZLOG_Event(const LogParams *params, int severity, uint32_t code,
                                const char *format, ...);
ZV_EXPORT ResultCode ZLOG_EventEx(const LogParams *params, int severity, uint32_t code,
                                  const char *format, va_list arguments);
/* Deletes the regular files that begin with [Log] FileName and were last written more than
 * [Log] DeleteFilePeriod days ago. An empty FileName or a period of 0 deletes nothing. */
ZV_EXPORT ResultCode ZLOG_DeleteOldLogs(const char *config_path);

/* Stores data as a new file in the month (3) or day (4) folder below folder; never
 * overwrites: a taken name gets "~1", "~2", ... before its extension. out_path (room for 260
 * bytes) receives the path written. The name must be a plain file name. */
ZV_EXPORT ResultCode ZARCH_WriteToArchive(const char *folder, const char *name,
                                          const void *data, int length, int grouping,
                                          char *out_path);

#ifdef __cplusplus
}
#endif

#endif
