/* Linked into programs that carry their own copy of GMime (zv_gmime_link). GMime converts an
 * address's international domain with libidn2 (to ASCII when it writes the address, to
 * Unicode when it reads a "xn--" label); linked as a needed library, libidn2 and its
 * libunistring were mapped and relocated at every start, and their pages stayed resident in
 * every run, though a run meets such an address rarely. These definitions stand in for the
 * three functions GMime calls: the first call loads libidn2 and every call goes on to the
 * library's own function, so the conversions are the library's. Where it cannot be loaded,
 * the conversion fails and GMime keeps the domain as written, as it does for a domain the
 * library refuses. */
#include <dlfcn.h>
#include <pthread.h>
#include <stdlib.h>

/* The program's own definitions: kept out of its dynamic symbol table. */
#define _IDN2_API __attribute__((visibility("hidden")))
#include <idn2.h>

typedef int (*convert_fn)(const char *, char **, int);
typedef void (*free_fn)(void *);

static pthread_once_t idn2_once = PTHREAD_ONCE_INIT;
static convert_fn idn2_ascii;
static convert_fn idn2_unicode;
static free_fn idn2_release;

static void load_idn2(void) {
  /* Kept loaded for the life of the process: the functions are called from then on. */
  void *lib = dlopen("libidn2.so.0", RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) return;
  convert_fn ascii = (convert_fn)dlsym(lib, "idn2_to_ascii_8z");
  convert_fn unicode = (convert_fn)dlsym(lib, "idn2_to_unicode_8z8z");
  free_fn release = (free_fn)dlsym(lib, "idn2_free");
  if (ascii == NULL || unicode == NULL || release == NULL) return;
  idn2_ascii = ascii;
  idn2_unicode = unicode;
  idn2_release = release;
}

static int loaded(void) {
  pthread_once(&idn2_once, load_idn2);
  return idn2_release != NULL;
}

int idn2_to_ascii_8z(const char *input, char **output, int flags) {
  if (!loaded()) return IDN2_MALLOC;
  return idn2_ascii(input, output, flags);
}

int idn2_to_unicode_8z8z(const char *input, char **output, int flags) {
  if (!loaded()) return IDN2_MALLOC;
  return idn2_unicode(input, output, flags);
}

/* Only what one of the two conversions gave is freed here, so the library is loaded. */
void idn2_free(void *ptr) {
  if (loaded())
    idn2_release(ptr);
  else
    free(ptr);
}
