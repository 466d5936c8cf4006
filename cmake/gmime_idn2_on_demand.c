/* Linked into programs that carry their own copy of GMime (zv_gmime_link). GMime converts an
 * address's domain with libidn2: to its ASCII form whenever that form of an address is asked
 * for (internet_address_mailbox_get_idn_addr, for any domain, ASCII or not), to Unicode when
 * it reads a "xn--" label. Linked as a needed library, libidn2 and its libunistring were
 * mapped and relocated at every start, and once called their code and mapping tables stay
 * resident (about 650 KiB), though nearly every domain needs no conversion. These definitions
 * stand in for the three functions GMime calls:
 *  - a domain in lowercase ASCII without a "xn--" label is answered here: the library gives
 *    such a domain back unchanged or refuses it (a label too long, a hyphen where none may
 *    be), and GMime keeps a refused domain as written, so the address is the same either way;
 *  - every other domain goes to the library's own function, loaded on the first such call;
 *    where it cannot be loaded, the conversion fails and GMime keeps the domain as written. */
#include <dlfcn.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

/* The program's own definitions: kept out of its dynamic symbol table. */
#define _IDN2_API __attribute__((visibility("hidden")))
#include <idn2.h>

typedef int (*convert_fn)(const char *, char **, int);

static pthread_once_t idn2_once = PTHREAD_ONCE_INIT;
static convert_fn idn2_ascii;
static convert_fn idn2_unicode;

static void load_idn2(void) {
  /* Kept loaded for the life of the process: the functions are called from then on. */
  void *lib = dlopen("libidn2.so.0", RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) return;
  convert_fn ascii = (convert_fn)dlsym(lib, "idn2_to_ascii_8z");
  convert_fn unicode = (convert_fn)dlsym(lib, "idn2_to_unicode_8z8z");
  if (ascii == NULL || unicode == NULL) return;
  idn2_ascii = ascii;
  idn2_unicode = unicode;
}

static int loaded(void) {
  pthread_once(&idn2_once, load_idn2);
  return idn2_unicode != NULL;
}

/* Lowercase ASCII, no label in the ASCII form of an international one: its own ASCII form. */
static int own_ascii_form(const char *domain) {
  for (const unsigned char *p = (const unsigned char *)domain; *p; ++p)
    if (*p >= 0x80 || (*p >= 'A' && *p <= 'Z')) return 0;
  return strstr(domain, "xn--") == NULL;
}

int idn2_to_ascii_8z(const char *input, char **output, int flags) {
  if (flags == 0 && input != NULL && output != NULL && own_ascii_form(input)) {
    *output = strdup(input);
    return *output != NULL ? IDN2_OK : IDN2_MALLOC;
  }
  if (!loaded()) return IDN2_MALLOC;
  return idn2_ascii(input, output, flags);
}

int idn2_to_unicode_8z8z(const char *input, char **output, int flags) {
  if (!loaded()) return IDN2_MALLOC;
  return idn2_unicode(input, output, flags);
}

/* The library's own idn2_free is free(3) on this system: what either gave is freed alike. */
void idn2_free(void *ptr) { free(ptr); }
