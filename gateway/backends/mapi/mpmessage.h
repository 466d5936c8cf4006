// mpmessage: one MAPI message, opened or created in a folder, or created as an embedded
// message in a new attachment of a parent message. A failed open or create leaves m_pMessage
// null (its step is recorded); the caller tests it.
#pragma once
#include <cstdint>
#include <string>

#include "backends/mapi/entry_id_buf.h"
#include "core/mime/nfmessage.h"
#include "mapi/mapi_api.h"

namespace mapiwrap {

class mpmessage {
 public:
  // Opens the message of entry in folder, or creates a new one there when entry is null.
  mpmessage(IMAPIFolder *folder, IAddrBook *book, const EntryIdBuf *entry);
  // A new embedded message in a new attachment of parent.
  mpmessage(IMessage *parent, IAddrBook *book);
  ~mpmessage();
  mpmessage(const mpmessage &) = delete;
  mpmessage &operator=(const mpmessage &) = delete;

  // Makes the carrying attachment (embedded-message method, no rendering position) and opens
  // the message inside it for writing; neither is saved here.
  HRESULT CreateEmbedded(IMessage *parent);
  // Fills out from the message: sender, subject, code page, date and archived mark, the
  // recipients, the HTML and text bodies (either may be missing), then the attachments
  // (through a reading mpattachments made with what is left of limit and with depth). limit:
  // bytes the bodies and attachment data may take together; depth: attached-message levels
  // above this message (0 for a message of a folder). The first failing step is recorded and
  // returned; out is then partly filled.
  HRESULT mp2nf(nfmessage *out, uint64_t limit, int depth = 0);
  // Writes in into the open message, attachments last (a writing mpattachments made with
  // depth). Nothing is saved here: the caller saves the message (SaveChanges) or submits it
  // only when this returns success, so a conversion that fails part-way leaves nothing in the
  // store; the caller just releases the message.
  HRESULT nf2mp(const nfmessage *in, int depth = 0);
  // The hexadecimal text of the message's entry ID into text; text is unchanged on failure.
  HRESULT GetEntryID(std::string &text);

  IMessage *m_pMessage = nullptr;
  IAttach *m_pAtt = nullptr;
  IAddrBook *m_pAddrBook = nullptr;  // borrowed
};

}  // namespace mapiwrap
