/* Linked into programs that carry their own copy of GMime (zv_gmime_link). g_mime_init
 * registers GMime's OpenPGP and S/MIME contexts, both built on gpgme, and starts gpgme; those
 * references alone load libgpgme, libassuan and libgpg-error into every run. The gateway
 * signs and encrypts with its own GOST code and never asks GMime for a crypto context, so
 * these definitions give the program GMime as it is built without crypto support:
 *  - the two contexts' constructors return NULL, as GMime's own do in such a build, and say
 *    why in a warning; GMime's signed and encrypted parts asking its registry for a context
 *    get none and report the protocol as unsupported;
 *  - a program that uses anything else of the two contexts links GMime's own context as well
 *    and fails to link (a duplicate definition, and gpgme undefined), instead of running
 *    without it. */
#include <gmime/gmime.h>
#include <stddef.h>

__attribute__((visibility("hidden"))) const char *gpgme_check_version_internal(const char *,
                                                                               size_t);

GType g_mime_gpg_context_get_type(void) { return G_TYPE_INVALID; }

GType g_mime_pkcs7_context_get_type(void) { return G_TYPE_INVALID; }

GMimeCryptoContext *g_mime_gpg_context_new(void) {
  g_warning("no OpenPGP context: this program is built without gpgme");
  return NULL;
}

GMimeCryptoContext *g_mime_pkcs7_context_new(void) {
  g_warning("no S/MIME context through GMime: this program is built without gpgme");
  return NULL;
}

/* g_mime_init's start of gpgme; its answer is not used. NULL is gpgme's "not available". */
const char *gpgme_check_version_internal(const char *wanted, size_t offset) {
  (void)wanted;
  (void)offset;
  return NULL;
}
