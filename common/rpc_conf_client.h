// The client side of the configuration functions' remote mode: one TCP connection to the
// configuration server per call, the parameters of the call passed over the exchange.
//
// The configuration file functions call these when a server is given (remote_configured):
//   ZCONF_GetString(server, ...)  -> remote_get_string(server, ...)
//   ZCONF_ReadFile(server, ...)   -> remote_read_file(server, ...)
//   ZCONF_WriteFile(server, ...)  -> remote_write_file(server, ...)
// ZCONF_GetULONG and ZCONF_GetBin read through ZCONF_GetString, and the Set functions read
// and write through ZCONF_ReadFile and ZCONF_WriteFile, each with the same server.
#pragma once
#include <cstdint>

#include "zcom_conf.h"

namespace zv::rpc {

// A server counts only with a host name and a port; anything else is no server and the
// remote calls refuse it with 0xE0640001.
bool remote_configured(const ConfigServer *server);

// Function 0: a key's value into the caller's buffer of *length bytes (*length becomes the
// received length with the NUL). A buffer too small for the value gives 0xE0660006 with the
// needed size in *length.
uint32_t remote_get_string(const ConfigServer *server, const char *path, const char *section,
                           const char *key, uint32_t key_type, char *buffer, uint32_t *length);

// Function 1: the file's configuration text. The server's 0xE0660006 gives 0xE0660006 with
// the needed size in *length; another negative status is returned as it came.
uint32_t remote_read_file(const ConfigServer *server, const char *path, char *buffer,
                          uint32_t *length);

// Function 2: writes length bytes of text as the file.
uint32_t remote_write_file(const ConfigServer *server, const char *path, const char *text,
                           uint32_t length);

}  // namespace zv::rpc
