// mprecipients: the recipients of one message. Reading: the rows of the recipient table become
// nfrecipient records, every address that is not SMTP replaced by the primary SMTP address the
// address book knows. Writing: each recipient is resolved in the address book; the first one
// replaces the message's recipient list, the next ones are added.
#pragma once
#include "backends/mapi/mp_adrentry.h"
#include "backends/mapi/mptable.h"
#include "core/mime/nfmessage.h"

namespace mapiwrap {

class mprecipients : public mptable {
 public:
  // Reading: opens the recipient table of message with the six columns.
  mprecipients(IAddrBook *book, IMessage *message);
  // Writing into message.
  mprecipients(IMessage *message, IAddrBook *book);
  ~mprecipients();

  // Appends the recipients in table order; 0 at the end of the table.
  HRESULT mp2nf(nfmessage *out);
  // The next recipient into out; 1168 at the end of the table.
  HRESULT GetRecipient(nfrecipient *out);
  // Writes every recipient of in; the first failure ends it.
  HRESULT nf2mp(const nfmessage *in);
  HRESULT SetRecipient(const nfrecipient *in);

  HRESULT status = S_OK;

 private:
  HRESULT address_of(nfrecipient &out);

  mpadrentry m_al;
  ULONG row_ = 0;
  ULONG modify_flags_ = 0;
  IMessage *m_pMessage = nullptr;    // borrowed
  IAddrBook *m_pAddrBook = nullptr;  // borrowed
};

}  // namespace mapiwrap
