// Factories of the layer's objects, shared between their files. Every pointer given out
// carries one reference.
#pragma once
#include "mapi/message_data.h"
#include "mapi/object_base.h"
#include "mapi/store_docs.h"

namespace zv::mapi {

// Stores
// The context of the store sid under the logon's home; the display name is left empty.
StorePtr store_ctx(const CorePtr &core, const ObjectId &sid);
HRESULT open_store(CorePtr core, const ObjectId &sid, IMsgStore **out);
// flags: MAPI_MODIFY or MAPI_BEST_ACCESS give a message that takes changes.
HRESULT open_entry_in_store(const StorePtr &st, ULONG cb, LPENTRYID eid, ULONG flags, ULONG *type,
                            IUnknown **out);
bool compare_entryids(ULONG cb1, const void *e1, ULONG cb2, const void *e2, HRESULT &hr);

// Folders
HRESULT open_folder(const StorePtr &st, const ObjectId &fid, IMAPIFolder **out);
// The folder that holds a message, by looking in each folder of the store.
HRESULT find_message_folder(const StorePtr &st, const ObjectId &mid, ObjectId &fid);

// Messages and attachments
class AttachHost;
IMessage *new_message(const StorePtr &st, const ObjectId &fid, const ObjectId &mid,
                      MessageData data, bool is_new, bool writable = true);
// An embedded message whose SaveChanges writes back into its attachment.
IMessage *new_embedded(const StorePtr &st, IAttach *host, MessageData data,
                       std::function<void(MessageData &&)> commit, bool writable);
IAttach *new_attach(const StorePtr &st, IMessage *parent, AttachData data,
                    std::function<void(AttachData &&)> commit, bool writable);
// Writes a message file; SaveChanges and delivery use it.
HRESULT write_message(const StorePtr &st, const ObjectId &fid, const ObjectId &mid,
                      MessageData &data);

// Named properties of a store
HRESULT ids_from_names(const StorePtr &st, ULONG count, LPMAPINAMEID *names, ULONG flags,
                       LPSPropTagArray *tags);
// The names of the ids in *tags, or of every named property when *tags is null (then *tags
// gets their tags); only names of the set propSet when it is given; MAPI_NO_STRINGS and
// MAPI_NO_IDS leave out that kind. An id without a name gives a null entry and
// MAPI_W_ERRORS_RETURNED.
HRESULT names_from_ids(const StorePtr &st, LPSPropTagArray *tags, LPGUID propSet, ULONG flags,
                       ULONG *count, LPMAPINAMEID **names);

// Address book
HRESULT open_addrbook(CorePtr core, IAddrBook **out);
HRESULT load_users(const std::string &home, std::vector<UserDoc> &users);
// The SMTP address, proxies (without prefixes) and EX address of a user, for matching.
std::vector<std::string> user_addresses(const PropMap &user);

// Submission: delivery into the receive folders of the recipients' stores, a copy in the
// profile's spool folder and the sender's copy at fid/mid of st (written from data, which
// gets the file's times). S_OK once the submission is recorded; what a kill or a failure
// leaves unfinished is finished by finish_submissions, which a logon calls.
HRESULT submit_message(const StorePtr &st, const ObjectId &fid, const ObjectId &mid,
                       MessageData &data);
HRESULT finish_submissions(const CorePtr &core);

// Open a property as a stream over a value of a bag. 8-bit text is in the code page cp (the
// profile's when empty); text stored in the other width is converted: MAPI_E_BAD_CHARWIDTH
// when the code page lacks a character of it.
HRESULT open_prop_stream(const CorePtr &core, PropMap &bag, ULONG tag, ULONG flags, IUnknown *owner,
                         std::function<void()> changed, IUnknown **out,
                         const std::string &cp = std::string());
// The code page of a message's 8-bit bodies: the one PR_INTERNET_CPID names, else fallback.
std::string message_codepage(const PropMap &props, const std::string &fallback);

FILETIME now_filetime();
PropValue filetime_value(ULONG tag, FILETIME ft);

}  // namespace zv::mapi
