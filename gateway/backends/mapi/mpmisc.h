// mpmisc: sender, subject, message class, body code page, date and the archived mark of one
// message, read into or written from the neutral form.
#pragma once
#include "backends/mapi/mp_adrentry.h"
#include "core/mime/nfmessage.h"
#include "mapi/mapi_api.h"

namespace mapiwrap {

class mpmisc {
 public:
  mpmisc();
  ~mpmisc();
  mpmisc(const mpmisc &) = delete;
  mpmisc &operator=(const mpmisc &) = delete;

  // The sender is taken from an SMTP sender address, else PR_SENDER_SMTP_ADDRESS, else the
  // address-book entry of PR_SENDER_ENTRYID, and only then from the display name (an exact
  // resolution only). A sender without any address fails with 0xE0640002.
  HRESULT mp2nf(IMessage *message, IAddrBook *book, nfmessage *out);
  // Writes sender, subject, class, code page and the archived mark into the open message;
  // nothing is saved here (the caller saves the whole message, or nothing when a later step
  // of the conversion fails).
  HRESULT nf2mp(IMessage *message, IAddrBook *book, const nfmessage *in);

  // Whether the message read by mp2nf carried PR_INTERNET_CPID.
  bool has_codepage = false;

 private:
  HRESULT read_sender(IMessage *message, IAddrBook *book, nfmessage &out);
  void write_sender(IMessage *message);
  HRESULT set_one(IMessage *message, SPropValue value, const char *step);
  void free_props();

  LPSPropValue m_pProps = nullptr;
  mpadrentry m_al;
};

}  // namespace mapiwrap
