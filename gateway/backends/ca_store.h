// The trusted certificates of the default locations (the file and folder OpenSSL names, or
// SSL_CERT_FILE and SSL_CERT_DIR), parsed once and shared by the client TLS contexts of the
// process. Reading the system bundle in full costs tens of milliseconds; each connection
// used to pay it. The store is read again when the file's identity, size or times change or
// the locations are named otherwise, so a changed bundle takes effect at the next
// connection as before. The folder is looked up by hash, on demand, as before.
#pragma once
#include <openssl/x509.h>

namespace zvcli {

// A new reference to the current store (the caller frees it), or null when it cannot be
// made (OpenSSL's errors are left on its queue).
X509_STORE *shared_ca_store();

}  // namespace zvcli
