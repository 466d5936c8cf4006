/* TMRCONF: the settings dialogs, opened by a host program. Each entry returns when its
 * dialog has closed; what was saved is in the configuration files. The parent is a wxWindow
 * of the host, or null. Without a display the entries write a line to stderr and return. */
#ifndef TMRCONF_H
#define TMRCONF_H

#ifdef __cplusplus
extern "C" {
#endif

#define TMRCONF_EXPORT __attribute__((visibility("default")))

/* Every page, behind the settings password when one is set; null parent: the active window.
 * The three further arguments are not used. */
TMRCONF_EXPORT void TamrelConfig(void *parent, void *unused1, const char *unused2, int unused3);
/* The same entry. */
TMRCONF_EXPORT void TamrelConfigMenu(void *parent, void *unused1, const char *unused2, int unused3);
/* The log page alone; no password is asked. */
TMRCONF_EXPORT void LogConfig(void *parent);
/* 1 when the dialogs can be shown (a display is named and the toolkit starts on it), else 0. */
TMRCONF_EXPORT int TMRCONF_DisplayAvailable(void);

typedef void (*TMRCONF_TamrelConfigFn)(void *, void *, const char *, int);
typedef void (*TMRCONF_LogConfigFn)(void *);
typedef int (*TMRCONF_DisplayAvailableFn)(void);

#ifdef __cplusplus
}
#endif

#endif
