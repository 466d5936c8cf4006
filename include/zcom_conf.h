/* ZCOM: INI-like configuration texts, configuration files, the file cache and the
 * process-wide configuration source.
 *
 * Text format: lines split at LF; control bytes (below 0x20) before a line's first content
 * byte and before its LF are dropped; nothing else is trimmed. "#" starts a comment, "["
 * a section (name up to the first "]"), every other line is key=value. A key part ending in
 * "|S", "|U" or "|B" (and longer than two bytes) carries the key type. Names compare with
 * ASCII letters folded; the first section and the first key of a name win.
 *
 * Every function returns a ResultCode and records failures on the calling thread's error
 * stacks (stack 1 unless said otherwise). Texts returned to the caller are freed with
 * ZMEM_free. */
#ifndef ZCOM_CONF_H
#define ZCOM_CONF_H

#include <stdint.h>

#include "zcom_base.h"

#ifdef __cplusplus
#include <mutex>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Configuration codes (facility 102). */
#define ZS_CONF_OK 0x20660000u              /* success of the configuration functions */
#define ZI_GENERAL_OK 0x20640000u           /* success of Parse (no lines), Assemble, lookups */
#define ZE_CONF_NO_ENV 0xE0660001u          /* "Environment variable %s not set" */
#define ZE_CONF_CANT_READ 0xE0660002u       /* "Can't read config file %s" */
#define ZE_CONF_BAD_TEXT 0xE0660003u        /* a name or value that cannot stand on one line
                                               (returned; the entry is a free text) */
#define ZE_CONF_NO_SECTION 0xE0660004u      /* "There is no section '%s'" */
#define ZE_CONF_NO_KEY 0xE0660005u          /* "There is no key '%s' in section %s" */
#define ZE_CONF_BUFFER 0xE0660006u          /* "Buffer size is insufficient" */
#define ZE_CONF_BAD_TYPE 0xE0660007u        /* "Unsuitable type %d for key '%s' ..." */
#define ZE_CONF_NOT_INTEGER 0xE0660008u     /* "%s is noninteger value" */
#define ZE_CONF_NOT_HEX 0xE0660009u         /* "%c%c is nonhexadecimal value" */
#define ZE_CONF_TOO_LONG_INT 0xE066000Au    /* "Too long integer - %s" */
#define ZE_CONF_CANT_WRITE 0xE066000Bu      /* "Can't write config file %s" */
#define ZE_CONF_BAD_NODE 0xE066000Du        /* "Invalid data type - %d" */
#define ZE_CONF_CANT_PARSE 0xE066000Eu      /* "Can't parse config file %s" */
#define ZE_CONF_SECTION_EXISTS 0xE066000Fu  /* "Section '%s' already exists" */
#define ZE_CONF_LINE_NO_EQ 0xE0660010u      /* "Bad format in the line %d ... (no '=')" */
#define ZE_CONF_LINE_BAD_TYPE 0xE0660011u   /* "Bad format in the line %d ... (bad key type)" */
#define ZE_CONF_LINE_NO_BRACKET 0xE0660012u /* "Bad format in the line %d ... (no ']')" */

/* Node kinds and key types of a parsed configuration. */
#define ZCONF_NODE_HEAD 0
#define ZCONF_NODE_SECTION 1
#define ZCONF_NODE_KEY 2
#define ZCONF_NODE_COMMENT 3
#define ZCONF_TYPE_NONE 0
#define ZCONF_TYPE_STRING 1
#define ZCONF_TYPE_ULONG 2
#define ZCONF_TYPE_BIN 3

/* Quiet flags of ZCONF_GetStringEx. */
#define ZCONF_QUIET_SECTION 1
#define ZCONF_QUIET_KEY 2

/* Longest path the file cache and conf_file keep (259 characters). */
#define ZCONF_MAX_PATH 260

/* One line of a parsed configuration, or its head (kind 0). The caller owns the head; the
 * chain behind it belongs to the head and is released by ZCONF_FreeParsed. */
typedef struct ConfigNode {
  uint16_t kind;
  uint16_t key_type;
  char *name;  /* section name, key name or comment text */
  char *value; /* the key's value; empty for sections and comments */
  struct ConfigNode *next;
} ConfigNode;

/* A remote configuration server. Given instead of null, it selects the remote mode of the
 * file functions: the call goes to that server over the parameter exchange. */
typedef struct ConfigServer {
  char host[260];
  uint16_t port;
  uint32_t reply_waits;
} ConfigServer;

/* The publisher's lock of the configuration source. */
#ifdef __cplusplus
typedef std::recursive_mutex ZCONF_LOCK;
#else
typedef struct ZCONF_LOCK ZCONF_LOCK;
#endif

/* ---- Texts and parsed configurations ---- */

/* Parses the first length bytes of text (NUL-terminated) into head, releasing what head held.
 * 0x20640000 for a text without lines, 0 after at least one line, else the first error; on an
 * error head keeps the lines parsed so far. */
ZV_EXPORT ResultCode ZCONF_Parse(const char *text, uint32_t length, ConfigNode *head);
/* Writes the configuration as text (LF line ends, none at the end) with its terminator.
 * *length in: buffer size; out: size needed or used. 0xE0660006 when too small (pushed only
 * when *length was not 0). */
ZV_EXPORT ResultCode ZCONF_Assemble(const ConfigNode *head, char *buffer, uint32_t *length);
ZV_EXPORT ResultCode ZCONF_FreeParsed(ConfigNode *head);

/* Editing. Names and values that cannot stand on one line unchanged (CR, LF or NUL anywhere,
 * "]" in a section name, a key name that would read back differently) give 0xE0660003. */
ZV_EXPORT ResultCode ZCONF_AddSection(ConfigNode *head, const char *name);
ZV_EXPORT ResultCode ZCONF_DeleteSection(ConfigNode *head, const char *name);
ZV_EXPORT ResultCode ZCONF_DeleteKey(ConfigNode *head, const char *section, const char *key);
ZV_EXPORT ResultCode ZCONF_RenameSection(ConfigNode *head, const char *name,
                                         const char *new_name);
ZV_EXPORT ResultCode ZCONF_PutString(ConfigNode *head, const char *section, const char *key,
                                     const char *value, int key_type);
ZV_EXPORT ResultCode ZCONF_PutULONG(ConfigNode *head, const char *section, const char *key,
                                    uint32_t value);
ZV_EXPORT ResultCode ZCONF_PutBin(ConfigNode *head, const char *section, const char *key,
                                  const BYTE *data, int length);

/* Reading typed values out of a parsed configuration. */
ZV_EXPORT ResultCode ZCONF_GetStringEx(const ConfigNode *head, const char *section,
                                       const char *key, uint32_t key_type, char *buffer,
                                       uint32_t *length, int flags);
ZV_EXPORT ResultCode ZCONF_GetULONGEx(const ConfigNode *head, const char *section,
                                      const char *key, uint32_t *value);
ZV_EXPORT ResultCode ZCONF_GetBinEx(const ConfigNode *head, const char *section,
                                    const char *key, BYTE *buffer, uint32_t *length);

/* ---- Whole files (no cache) ---- */

/* The file's bytes as a new NUL-terminated text (free with ZMEM_free). */
ZV_EXPORT ResultCode ZCONF_ReadWholeIniFile(const char *path, char **text);
/* Replaces the file by the text, atomically and under the file's writer lock. */
ZV_EXPORT ResultCode ZCONF_WriteWholeIniFile(const char *path, const char *text);
/* The same; ZCONF_UPDATE_NO_SYNC in flags replaces the file without waiting for the disk. */
ZV_EXPORT ResultCode ZCONF_WriteWholeIniFileEx(const char *path, const char *text,
                                               uint32_t flags);

/* ---- Through the cache (server null) ---- */

ZV_EXPORT ResultCode ZCONF_ReadFile(const ConfigServer *server, const char *path, char *buffer,
                                    uint32_t *length);
/* Parses the text first and writes only a text that parses. */
ZV_EXPORT ResultCode ZCONF_WriteFile(const ConfigServer *server, const char *path,
                                     const char *text, uint32_t length);
ZV_EXPORT ResultCode ZCONF_GetString(const ConfigServer *server, const char *path,
                                     const char *section, const char *key, uint32_t key_type,
                                     char *buffer, uint32_t *length);
ZV_EXPORT ResultCode ZCONF_GetULONG(const ConfigServer *server, const char *path,
                                    const char *section, const char *key, uint32_t *value);
ZV_EXPORT ResultCode ZCONF_GetBin(const ConfigServer *server, const char *path,
                                  const char *section, const char *key, BYTE *buffer,
                                  uint32_t *length);
/* Read-modify-write of one key on the current file, under the file's writer lock. A missing
 * file counts as an empty configuration. */
ZV_EXPORT ResultCode ZCONF_SetString(const ConfigServer *server, const char *path,
                                     const char *section, const char *key, const char *value,
                                     int key_type);
ZV_EXPORT ResultCode ZCONF_SetULONG(const ConfigServer *server, const char *path,
                                    const char *section, const char *key, uint32_t value);
ZV_EXPORT ResultCode ZCONF_SetBin(const ConfigServer *server, const char *path,
                                  const char *section, const char *key, const BYTE *data,
                                  int length);

/* Any read-modify-write of a configuration file: under the file's writer lock, reads and
 * parses the current file (a missing file is empty), calls edit on it and, when edit
 * succeeds, writes the result atomically and refreshes the file's cache slot. When result is
 * not null it receives the written configuration (its old lines are released). */
typedef ResultCode (*ZCONF_EditFn)(ConfigNode *head, void *context);
ZV_EXPORT ResultCode ZCONF_UpdateFile(const char *path, ZCONF_EditFn edit, void *context,
                                      ConfigNode *result);
#define ZCONF_UPDATE_NO_SYNC 1u
/* ZCONF_UpdateFile with ZCONF_UPDATE_NO_SYNC in flags replaces the file without waiting for
 * the disk (see zv::FileSync::kDeferred): for changes that may be lost in a power loss, or
 * whose sync the caller does itself. */
ZV_EXPORT ResultCode ZCONF_UpdateFileEx(const char *path, ZCONF_EditFn edit, void *context,
                                        ConfigNode *result, uint32_t flags);

/* ---- Straight from the disk; failures meant for the user go to stack 2 ---- */

ZV_EXPORT ResultCode ZCONF_ReadString(const char *path, const char *section, const char *key,
                                      uint32_t key_type, char *buffer, uint32_t *length);
ZV_EXPORT ResultCode ZCONF_ReadULONG(const char *path, const char *section, const char *key,
                                     uint32_t *value);
ZV_EXPORT ResultCode ZCONF_ReadBin(const char *path, const char *section, const char *key,
                                   BYTE *buffer, uint32_t *length);

/* The configuration files written into folder from now on take the temporary file of each
 * write from spare files kept there (made in workshop and moved in), as the rest of the
 * program's new files in that folder do; see platform/fs/spare_files.h. 0. */
ZV_EXPORT ResultCode ZCONF_KeepSpares(const char *folder, const char *workshop);

/* ---- Environment and configuration source ---- */

/* Copies the variable's value with its terminator into buffer (size bytes). 0x20660000;
 * 0xE0660001 on stack 2 when it is not set; 0xE0660006 on stack 2 when it does not fit. */
ZV_EXPORT ResultCode ZCONF_getenv(const char *name, char *buffer, uint32_t size);
/* Publishes the configuration source; nothing is copied, the last call wins. */
ZV_EXPORT ResultCode ZCONF_PutParam(const ConfigServer *server, const char *path,
                                    ConfigNode *parsed, ZCONF_LOCK *lock);
/* The published values (parsed may be null), read inside the published lock if any. */
ZV_EXPORT ResultCode ZCONF_GetParam(const ConfigServer **server, const char **path,
                                    ConfigNode **parsed);

#ifdef __cplusplus
}
#endif

#endif
