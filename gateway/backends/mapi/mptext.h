// mptext: the text body (flag 0, PR_BODY) or the HTML body (flag 1, PR_BODY_HTML) of a
// message moved through its property stream; the bytes pass unchanged.
#pragma once
#include <cstdint>

#include "core/mime/nfmessage.h"
#include "mapi/mapi_api.h"

namespace mapiwrap {

class mptext {
 public:
  mptext();
  ~mptext();
  mptext(const mptext &) = delete;
  mptext &operator=(const mptext &) = delete;

  // Reads the body into out. A body longer than limit bytes is not read: MAPI_E_TOO_BIG with
  // its entry, out unchanged. MAPI_E_NOT_FOUND when the message has no such body.
  HRESULT mp2nf(IMessage *message, nfmessage *out, int html, uint64_t limit);
  // Writes the body of in; an empty body writes nothing.
  HRESULT nf2mp(IMessage *message, const nfmessage *in, int html);

  HRESULT status = S_OK;
};

}  // namespace mapiwrap
