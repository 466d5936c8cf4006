/* The key-value layer over the main configuration file (tmrdrq.cfg): sections opened like
 * registry keys, typed values, one parsed copy per deliverable.
 *
 * Each deliverable that links this layer (TMRCONF, TMRSMIME, ZDMS) has its own shared copy,
 * open count and modified mark; the symbols are hidden so that the copies stay apart. The file
 * is read at the first open; changes are written at the last close (or TMR_ConfFlush) as a
 * locked read-modify-write of the current file, so keys written meanwhile by another process
 * or deliverable are kept.
 *
 * Results: 0 or a code (E_INVALIDARG 0x80070057 for bad arguments or a closed layer, or the
 * configuration codes of zcom_conf.h). */
#ifndef TMR_CONF_H
#define TMR_CONF_H

#include <stdint.h>

#include "zcom_base.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TMR_E_INVALIDARG 0x80070057u
#define TMR_E_FAIL 0x80004005u
#define TMR_KEY_READ 0x20019u
#define TMR_KEY_ALL_ACCESS 0x2001Fu
#define TMR_CONF_MAX_NAME 259 /* section names and paths, characters */

/* Value types of the typed calls. */
#define TMR_CONF_STRING 1
#define TMR_CONF_DWORD 2
#define TMR_CONF_BINARY 3

typedef struct TmrConfKey TmrConfKey;

ResultCode TMR_ConfOpenKey(TmrConfKey **key, const char *section, uint32_t access, void *reserved);
ResultCode TMR_ConfCloseKey(TmrConfKey *key);
ResultCode TMR_ConfFlush(void);
/* "TmrSmime". */
const char *TMR_ConfSection(void);
/* The file path into path[260]. 0, or the code of the failed environment read, or
 * 0xFFFFFFFF when the executable's folder cannot be had. */
ResultCode TMR_ConfFilePath(char *path);
ResultCode TMR_ConfDeleteKey(const char *section, void *reserved);

ResultCode TMR_ConfQueryDWORD(TmrConfKey *key, const char *name, uint32_t *value);
ResultCode TMR_ConfQueryDWORDDef(TmrConfKey *key, const char *name, uint32_t *value, uint32_t def);
ResultCode TMR_ConfSetDWORD(TmrConfKey *key, const char *name, uint32_t value);
ResultCode TMR_ConfQueryString(TmrConfKey *key, const char *name, char *buffer, uint32_t size);
ResultCode TMR_ConfQueryStringDef(TmrConfKey *key, const char *name, char *buffer, uint32_t size,
                                  const char *def);
/* buffer of at least 260 bytes. */
ResultCode TMR_ConfQueryPathDef(TmrConfKey *key, const char *name, char *buffer, const char *def);
ResultCode TMR_ConfSetString(TmrConfKey *key, const char *name, const char *text);
ResultCode TMR_ConfSetPath(TmrConfKey *key, const char *name, const char *text);
ResultCode TMR_ConfQueryValue(TmrConfKey *key, const char *name, void *buffer, uint32_t *size,
                              uint32_t type);
ResultCode TMR_ConfSetValue(TmrConfKey *key, const char *name, const void *value, uint32_t length,
                            uint32_t type);
ResultCode TMR_ConfQueryProtected(TmrConfKey *key, const char *name, char *buffer, uint32_t size);
ResultCode TMR_ConfSetProtected(TmrConfKey *key, const char *name, const char *text);

/* One-shot calls: open, one value, close. */
ResultCode TMR_ConfGetValue(const char *section, const char *name, void *buffer, uint32_t *size,
                            uint32_t *type, const void *def, uint32_t def_length, uint32_t def_type,
                            void *reserved);
ResultCode TMR_ConfPutValue(const char *section, const char *name, const void *value,
                            uint32_t length, uint32_t type, void *reserved);
ResultCode TMR_ConfGetDWORDEx(const char *section, const char *name, uint32_t *value,
                              void *reserved, uint32_t def);
ResultCode TMR_ConfPutDWORD(const char *section, const char *name, uint32_t value, void *reserved);
ResultCode TMR_ConfGetDWORD(const char *section, const char *name, uint32_t *value, void *reserved);
/* The path-value reader of the crypto modules: buffer of at least 260 bytes. */
ResultCode TMR_ConfGetPath(const char *section, const char *key, char *buffer, const char *def,
                           void *reserved);

#ifdef __cplusplus
}
#endif

#endif
