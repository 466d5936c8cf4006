/* The debug log: trace lines with a level mask, written to one file of bounded size,
 * thread-safe. Lines are buffered: they reach the file when the buffer fills, with the next
 * line of level 1 or without a level, at most 200 ms after they were written (not in a
 * forked child, which starts no thread), at exit, from jlog_flush and from
 * jlog_flush_on_fatal_signal.
 * Texts are windows-1251 and written as they are. Nothing is written until a file name is set. */
#ifndef ZV_JLOG_H
#define ZV_JLOG_H

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

#define JLOG_EXPORT __attribute__((visibility("default")))

/* Writes the line when level shares a bit with the mask set by set_jlvl. */
JLOG_EXPORT void jlvl(unsigned level, const char *format, ...) __attribute__((format(printf, 2, 3)));
/* The same, with the source line of the call in front of the text. */
JLOG_EXPORT void jln(unsigned level, unsigned long line, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
/* A line without a level: written whenever the mask is not 0. */
JLOG_EXPORT void jlog(const char *format, ...) __attribute__((format(printf, 1, 2)));
JLOG_EXPORT void vjlvl(unsigned level, const char *format, va_list args);

/* The file is prefix + middle + "_" + name, e.g. "<log folder>/tmrdrq" "" "jlog.txt"
 * gives "<log folder>/tmrdrq_jlog.txt". */
JLOG_EXPORT void set_jlog_name_ext(const char *prefix, const char *middle, const char *name);
/* The size at which the file is moved to "<file>.1" (replacing an older one) and a new file
 * is started, so the log never holds more than two files of about this size. 0 gives the
 * default of 50 MB. */
JLOG_EXPORT void set_jlog_max_size(unsigned long long bytes);
/* Also writes the buffered lines. */
JLOG_EXPORT void set_jlvl(unsigned mask);
JLOG_EXPORT unsigned get_jlvl(void);
/* Writes the buffered lines now. */
JLOG_EXPORT void jlog_flush(void);
/* Writes the buffered lines without taking a lock: for a fatal-signal handler only
 * (async-signal-safe; a line being added at that moment may be lost). */
JLOG_EXPORT void jlog_flush_on_fatal_signal(void);
/* How many writes to the file were made so far (the buffering's counter, for tests). */
JLOG_EXPORT unsigned long long jlog_file_writes(void);
/* The path lines go to (empty before set_jlog_name_ext); copied into buf. */
JLOG_EXPORT void get_jlog_path(char *buf, unsigned size);

#ifdef __cplusplus
}
#endif

#endif
