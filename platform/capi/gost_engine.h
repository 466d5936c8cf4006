// The OpenSSL GOST engine, loaded once per process for digests, ciphers, key methods and
// ASN.1 methods. It is never made the default for everything: TLS keeps its own algorithms.
#pragma once

namespace zv::capi {

// true when the engine is loaded and registered (the first call does the work).
bool ensure_gost_engine();

// true when the engine is loaded and its GOST 28147-89 ciphers use the CryptoPro-A parameter
// set, which existing GOST mail and keys use (set once, for the process).
bool gost_engine_ready();

}  // namespace zv::capi
