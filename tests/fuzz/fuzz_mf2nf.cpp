// Fuzz target: a message as it arrives (IMAP download, local SMTP, APPEND) through mf2nf,
// and what the reader accepts through nf2mf; the writer's output must parse again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/mime/mfmessage.h"
#include "zcom_base.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 20)) return 0;
  mfmessage in(std::string(reinterpret_cast<const char *>(data), size));
  nfmessage nf;
  if (in.mf2nf(nf) == 0) {
    mfmessage out;
    if (out.nf2mf(nf) != 0) std::abort();
    mfmessage again(out.text());
    nfmessage nf2;
    if (again.mf2nf(nf2) != 0) std::abort();
    // Nothing the writer leaves out: the same number of recipients and files comes back
    // (related files may change places, never disappear).
    if (nf2.recips.size() != nf.recips.size() || nf2.atts.size() < nf.atts.size()) std::abort();
  }
  ZMSTACK_Clear(ZMSTACK_LOG | ZMSTACK_USER);
  return 0;
}
