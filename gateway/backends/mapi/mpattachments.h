// mpattachments: the attachments of one MAPI message in both directions. Reading walks the
// message's attachment table (the mptable part) and appends to an nfmessage one element per
// row: a file (nfattSimple) or an attached message (embedded nfmessage). Writing makes one
// MAPI attachment per element of an nfmessage's list.
//
// Attached messages go through mpmessage both ways:
// - reading: the row's PR_ATTACH_DATA_OBJ is opened as an IMessage and handed to an mpmessage
//   (with m_pAddrBook), then mpmessage::mp2nf(new nfmessage, m_limit, m_depth + 1) fills the
//   embedded message; that mpmessage makes its own reading mpattachments with the depth it got.
// - writing: mpmessage(m_pMessage, m_pAddrBook) creates the embedded message (CreateEmbedded),
//   then mpmessage::nf2mp(embedded nfmessage, m_depth + 1); the carrying attachment is saved
//   here afterwards.
// depth counts the attached-message levels above the message these attachments belong to
// (0 for a message of a folder); an attached message deeper than kMaxDepth fails the message.
//
// Every failed step records 0xE0640002 (result, step, operation) on error stack 1 and ends the
// conversion of the message; what was appended or created before stays, and the caller does
// not save a message whose nf2mp failed.
#pragma once
#include <cstdint>
#include <string>

#include "backends/mapi/mptable.h"
#include "core/mime/nfmessage.h"
#include "mapi/mapi_api.h"

namespace mapiwrap {

class mpattachments : public mptable {
 public:
  // Deepest attached-message nesting that is converted.
  static constexpr int kMaxDepth = 100;
  // Number of values GetAttProps reads (method, rendering position, long name, entry ID,
  // short name, display name, Content-Id, media type).
  static constexpr ULONG kAttProps = 8;
  // Result of an attached message nested deeper than kMaxDepth (MAPI_E_TOO_COMPLEX).
  static constexpr HRESULT kTooDeep = static_cast<HRESULT>(0x80040117u);

  // Reading: opens message's attachment table with the attachment number as its one column.
  // limit: bytes the attachment data of this message may take together; data beyond it is
  // not read and fails the message (MAPI_E_TOO_BIG).
  mpattachments(IAddrBook *book, IMessage *message, uint64_t limit, int depth = 0);
  // Writing into message.
  mpattachments(IMessage *message, IAddrBook *book, int depth = 0);
  ~mpattachments();
  mpattachments(const mpattachments &) = delete;
  mpattachments &operator=(const mpattachments &) = delete;

  // Appends every attachment of the message to out's list; 0 at the end of the table.
  HRESULT mp2nf(nfmessage *out);
  // Makes one attachment per element of in's list, in order; the first failure is returned.
  HRESULT nf2mp(const nfmessage *in);

  // One row of the table into out (outcome in status; 1168 when the table is exhausted).
  HRESULT GetAttachment(nfmessage &out);
  // Opens attachment number into m_pAtt and reads its eight values into m_pProps.
  HRESULT GetAttProps(ULONG number);
  // The data of the attachment in m_pAtt into att->data.
  HRESULT ReadAtt(nfattSimple *att);
  // The stream named "CONTENTS" directly inside storage into *out (null when there is none).
  HRESULT DumpStorageTree(IStorage *storage, IStream **out);

  // One element of a list: a file or an attached message (exactly one of the two).
  HRESULT SetAttachment(const nfatt &element);
  // A by-value attachment holding att's data, name, media type and Content-Id.
  HRESULT CreateAttachment(const nfattSimple *att);

  HRESULT status = S_OK;
  IMessage *m_pMessage = nullptr;    // borrowed
  IAddrBook *m_pAddrBook = nullptr;  // borrowed
  IAttach *m_pAtt = nullptr;         // owned: the attachment being read
  LPSPropValue m_pProps = nullptr;   // owned: the values of GetAttProps
  ULONG m_cProps = 0;
  ULONG m_row = 0;  // next row of the current batch

 private:
  // Steps 4 and 5 of GetAttachment: the row as an attached message or as a file.
  void read_embedded(nfmessage &out);
  void read_simple(nfmessage &out);
  // The data stream of an OLE attachment: a docfile stream, or the CONTENTS stream of its
  // storage, else the whole storage as a compound file (storage stays open for the caller to
  // release after the stream); outcome in status.
  void open_ole_stream(IStream **stream, IStorage **storage);
  // storage copied into a temporary compound file of its own, read back as a stream; the file
  // is removed before the call returns.
  void copy_storage(IStorage *storage, IStream **stream);

  uint64_t m_limit = 0;
  int m_depth = 0;
};

}  // namespace mapiwrap
