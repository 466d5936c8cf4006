// The MAPI-style interfaces as abstract classes with reference counting. Only the methods
// the back end, the settings module and the admin tool call. Every method returns an HRESULT;
// objects handed out carry one reference that the caller gives back with Release.
#pragma once
#include "mapi/mapi_defs.h"

// A header for an identifier of variable length. ab continues past its declared single byte, and
// the true length travels beside the pointer as a separate cb argument, so never use sizeof for
// it.
typedef struct ENTRYID {
  BYTE abFlags[4];
  BYTE ab[1];
} ENTRYID, *LPENTRYID;

// A list of names ended by a null pointer, by OLE convention.
typedef WCHAR **SNB;

// The root of every interface here. The order of the virtual methods fixes the table layout, so
// callers and implementations must be built from the same declarations.
struct IUnknown {
  // By the COM rule a successful call adds a reference to what it stores in *ppv, which the caller
  // must release separately.
  virtual HRESULT QueryInterface(const IID &riid, void **ppv) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  // Protected so that callers cannot delete through an interface pointer and must go through
  // Release. It is virtual so that the implementing class is destroyed in full.
  virtual ~IUnknown() = default;
};
typedef IUnknown *LPUNKNOWN;

// Read, Write and Seek work on one current position, so mixing reads and writes needs a Seek
// between them whenever they concern different places.
struct IStream : IUnknown {
  // A memory stream reports its end by a short or zero count with S_OK, not by an error. A copy
  // loop must therefore stop on *pcbRead, not on the result code.
  virtual HRESULT Read(void *pv, ULONG cb, ULONG *pcbRead) = 0;
  virtual HRESULT Write(const void *pv, ULONG cb, ULONG *pcbWritten) = 0;
  virtual HRESULT Seek(LARGE_INTEGER move, ULONG origin, ULARGE_INTEGER *newPos) = 0;
  virtual HRESULT SetSize(ULARGE_INTEGER size) = 0;
  virtual HRESULT Commit(ULONG flags) = 0;
  virtual HRESULT Stat(STATSTG *stat, ULONG flags) = 0;
};
typedef IStream *LPSTREAM;

struct IEnumSTATSTG : IUnknown {
  // Names in the records are CoTaskMemFree'd by the caller.
  virtual HRESULT Next(ULONG celt, STATSTG *rgelt, ULONG *fetched) = 0;
  virtual HRESULT Reset() = 0;
};

// A directory-like node of a compound file whose elements are streams or further storages. r, r1,
// r2 and r3 are the reserved arguments of the OLE signatures.
struct IStorage : IUnknown {
  virtual HRESULT CreateStream(const WCHAR *name, ULONG mode, ULONG r1, ULONG r2,
                               IStream **stm) = 0;
  virtual HRESULT OpenStream(const WCHAR *name, void *r1, ULONG mode, ULONG r2, IStream **stm) = 0;
  virtual HRESULT CreateStorage(const WCHAR *name, ULONG mode, ULONG r1, ULONG r2,
                                IStorage **stg) = 0;
  virtual HRESULT OpenStorage(const WCHAR *name, IStorage *prio, ULONG mode, SNB exclude, ULONG r,
                              IStorage **stg) = 0;
  virtual HRESULT CopyTo(ULONG ciidExclude, const IID *rgiidExclude, SNB snbExclude,
                         IStorage *dest) = 0;
  virtual HRESULT Commit(ULONG flags) = 0;
  virtual HRESULT EnumElements(ULONG r1, void *r2, ULONG r3, IEnumSTATSTG **enm) = 0;
  virtual HRESULT Stat(STATSTG *stat, ULONG flags) = 0;
};
typedef IStorage *LPSTORAGE;

// A table keeps a column set and a row cursor between calls, so the usual order is SetColumns,
// then SeekRow if needed, then QueryRows until it returns no rows. TBL_NOADVANCE asks for rows
// without moving the cursor.
struct IMAPITable : IUnknown {
  virtual HRESULT SetColumns(LPSPropTagArray cols, ULONG flags) = 0;
  virtual HRESULT QueryColumns(ULONG flags, LPSPropTagArray *cols) = 0;
  virtual HRESULT GetRowCount(ULONG flags, ULONG *count) = 0;
  virtual HRESULT SeekRow(ULONG bookmark, LONG rowCount, LONG *rowsSought) = 0;
  virtual HRESULT QueryRows(LONG rowCount, ULONG flags, LPSRowSet *rows) = 0;
  virtual HRESULT Restrict(LPSRestriction res, ULONG flags) = 0;
  virtual HRESULT SortTable(LPSSortOrderSet sort, ULONG flags) = 0;
};
typedef IMAPITable *LPMAPITABLE;

// Edits to a property object are pending until SaveChanges; a message, for example, keeps them in
// memory and loses them if it is released first.
struct IMAPIProp : IUnknown {
  virtual HRESULT SaveChanges(ULONG flags) = 0;
  // Under the MAPI contract the values come back in the order of the tags asked for, and one that
  // cannot be given is a PT_ERROR entry with its code in Value.err. The call then returns
  // MAPI_W_ERRORS_RETURNED, which SUCCEEDED accepts, so check each entry's type.
  virtual HRESULT GetProps(LPSPropTagArray tags, ULONG flags, ULONG *count,
                           LPSPropValue *props) = 0;
  virtual HRESULT GetPropList(ULONG flags, LPSPropTagArray *tags) = 0;
  // out is typed as IUnknown whatever the iid asks for, so the caller casts it to the interface
  // requested. A message accepts only IID_IStream.
  virtual HRESULT OpenProperty(ULONG tag, LPCIID iid, ULONG ifaceOptions, ULONG flags,
                               LPUNKNOWN *out) = 0;
  // A success code covers the call, not every property: single failures are listed in problems,
  // where ulIndex points into the array passed in.
  virtual HRESULT SetProps(ULONG count, LPSPropValue props, LPSPropProblemArray *problems) = 0;
  virtual HRESULT DeleteProps(LPSPropTagArray tags, LPSPropProblemArray *problems) = 0;
  // MAPI gives these tags back with an unspecified type; set the real one with CHANGE_PROP_TYPE
  // before using them to read or write.
  virtual HRESULT GetIDsFromNames(ULONG count, LPMAPINAMEID *names, ULONG flags,
                                  LPSPropTagArray *tags) = 0;
  virtual HRESULT GetNamesFromIDs(LPSPropTagArray *tags, LPGUID propSet, ULONG flags, ULONG *count,
                                  LPMAPINAMEID **names) = 0;
};

// Adds no methods. The separate type only keeps pointers to different kinds of object from being
// mixed up.
struct IMailUser : IMAPIProp {};
typedef IMailUser *LPMAILUSER;

struct IAttach : IMAPIProp {};
typedef IAttach *LPATTACH;

// Attachments are addressed by number, not by position. The number comes from CreateAttach or from
// the PR_ATTACH_NUM column of GetAttachmentTable.
struct IMessage : IMAPIProp {
  virtual HRESULT GetAttachmentTable(ULONG flags, LPMAPITABLE *table) = 0;
  virtual HRESULT OpenAttach(ULONG num, LPCIID iid, ULONG flags, LPATTACH *attach) = 0;
  virtual HRESULT CreateAttach(LPCIID iid, ULONG flags, ULONG *num, LPATTACH *attach) = 0;
  virtual HRESULT DeleteAttach(ULONG num, ULONG uiParam, void *progress, ULONG flags) = 0;
  virtual HRESULT GetRecipientTable(ULONG flags, LPMAPITABLE *table) = 0;
  // With flags 0 the given list replaces all recipients; the MODRECIP flags change the existing
  // list instead.
  virtual HRESULT ModifyRecipients(ULONG flags, LPADRLIST mods) = 0;
  virtual HRESULT SubmitMessage(ULONG flags) = 0;
};
typedef IMessage *LPMESSAGE;

struct IMAPIContainer : IMAPIProp {
  virtual HRESULT GetContentsTable(ULONG flags, LPMAPITABLE *table) = 0;
  virtual HRESULT GetHierarchyTable(ULONG flags, LPMAPITABLE *table) = 0;
  // objType receives the kind of object opened, such as MAPI_FOLDER or MAPI_MESSAGE. Check it
  // before casting out, since one method serves several kinds.
  virtual HRESULT OpenEntry(ULONG cb, LPENTRYID eid, LPCIID iid, ULONG flags, ULONG *objType,
                            LPUNKNOWN *out) = 0;
};

struct IMAPIFolder : IMAPIContainer {
  virtual HRESULT CreateMessage(LPCIID iid, ULONG flags, LPMESSAGE *msg) = 0;
  virtual HRESULT DeleteMessages(LPENTRYLIST msgs, ULONG uiParam, void *progress, ULONG flags) = 0;
  virtual HRESULT CreateFolder(ULONG type, LPSTR name, LPSTR comment, LPCIID iid, ULONG flags,
                               IMAPIFolder **folder) = 0;
};
typedef IMAPIFolder *LPMAPIFOLDER;

struct IMsgStore : IMAPIProp {
  // Declared again here because a store is an IMAPIProp and not an IMAPIContainer; the two
  // OpenEntry methods are unrelated and need separate overrides.
  virtual HRESULT OpenEntry(ULONG cb, LPENTRYID eid, LPCIID iid, ULONG flags, ULONG *objType,
                            LPUNKNOWN *out) = 0;
  virtual HRESULT GetReceiveFolder(LPSTR messageClass, ULONG flags, ULONG *cb, LPENTRYID *eid,
                                   LPSTR *explicitClass) = 0;
  // The answer is in *result, not in the return value: S_OK means only that the comparison was
  // made.
  virtual HRESULT CompareEntryIDs(ULONG cb1, LPENTRYID eid1, ULONG cb2, LPENTRYID eid2, ULONG flags,
                                  ULONG *result) = 0;
};
typedef IMsgStore *LPMDB;

struct IAddrBook : IMAPIProp {
  virtual HRESULT OpenEntry(ULONG cb, LPENTRYID eid, LPCIID iid, ULONG flags, ULONG *objType,
                            LPUNKNOWN *out) = 0;
  virtual HRESULT CompareEntryIDs(ULONG cb1, LPENTRYID eid1, ULONG cb2, LPENTRYID eid2, ULONG flags,
                                  ULONG *result) = 0;
  virtual HRESULT ResolveName(ULONG uiParam, ULONG flags, LPSTR title, LPADRLIST adrList) = 0;
};
typedef IAddrBook *LPADRBOOK;

// The way in after MAPILogonEx: the rows of the stores table supply the entry ids for
// OpenMsgStore, and the store then opens folders and messages.
struct IMAPISession : IUnknown {
  virtual HRESULT GetMsgStoresTable(ULONG flags, LPMAPITABLE *table) = 0;
  virtual HRESULT OpenMsgStore(ULONG uiParam, ULONG cb, LPENTRYID eid, LPCIID iid, ULONG flags,
                               LPMDB *store) = 0;
  virtual HRESULT OpenAddressBook(ULONG uiParam, LPCIID iid, ULONG flags, LPADRBOOK *ab) = 0;
  virtual HRESULT OpenEntry(ULONG cb, LPENTRYID eid, LPCIID iid, ULONG flags, ULONG *objType,
                            LPUNKNOWN *out) = 0;
  virtual HRESULT CompareEntryIDs(ULONG cb1, LPENTRYID eid1, ULONG cb2, LPENTRYID eid2, ULONG flags,
                                  ULONG *result) = 0;
  // Ends the logon but does not stand in for Release; the session pointer still holds its
  // reference.
  virtual HRESULT Logoff(ULONG uiParam, ULONG flags, ULONG reserved) = 0;
};
typedef IMAPISession *LPMAPISESSION;
