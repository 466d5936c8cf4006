// mpmessage: one MAPI message, opened or created in a folder, or created as an embedded
// message in a new attachment of a parent message. A failed open or create leaves m_pMessage
// null (its step is recorded); the caller tests it.
#pragma once
#include <string>

#include "backends/mapi/entry_id_buf.h"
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
  // The hexadecimal text of the message's entry ID into text; text is unchanged on failure.
  HRESULT GetEntryID(std::string &text);

  IMessage *m_pMessage = nullptr;
  IAttach *m_pAtt = nullptr;
  IAddrBook *m_pAddrBook = nullptr;  // borrowed
};

}  // namespace mapiwrap
