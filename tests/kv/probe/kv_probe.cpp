// A shared library holding its own copy of the key-value layer (test only).
#include <cstdio>

#include "tmr_conf.h"

#define PROBE_CAT2(a, b) a##_##b
#define PROBE_CAT(a, b) PROBE_CAT2(a, b)
#define PROBE(name) PROBE_CAT(PROBE_CAT(probe, PROBE_PREFIX), name)
#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

static TmrConfKey *g_key = nullptr;

// Opens "Probe" and sets Value, keeping the key open.
PROBE_EXPORT ResultCode PROBE(set_open)(const char *value) {
  ResultCode rc = TMR_ConfOpenKey(&g_key, "Probe", TMR_KEY_ALL_ACCESS, nullptr);
  return rc ? rc : TMR_ConfSetString(g_key, "Value", value);
}

PROBE_EXPORT ResultCode PROBE(close)() {
  ResultCode rc = TMR_ConfCloseKey(g_key);
  g_key = nullptr;
  return rc;
}

// One-shot read of Value into buffer[size].
PROBE_EXPORT ResultCode PROBE(query)(char *buffer, uint32_t size) {
  TmrConfKey *key = nullptr;
  ResultCode rc = TMR_ConfOpenKey(&key, "Probe", TMR_KEY_READ, nullptr);
  if (rc) return rc;
  rc = TMR_ConfQueryString(key, "Value", buffer, size);
  TMR_ConfCloseKey(key);
  return rc;
}
