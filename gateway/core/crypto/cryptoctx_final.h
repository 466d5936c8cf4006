// End of the crypto contexts: finalises and closes every listed S/MIME context and empties
// g_cryptoctxlist. Runs by itself at program exit (registered by the first InitCryptoContext
// so that it runs before the S/MIME module and OpenSSL clean up); a caller may run it earlier
// once no thread uses a context any more. Running it again does nothing.
#pragma once

void FinalCryptoContexts();
