/*
 * Walks the message stores of a MAPI session and writes their folders, messages, recipients and
 * attachments as indented text. The work takes two passes over the stores: the first opens them
 * and records folder names by entry id, the second writes the text, so an entry id can be replaced
 * by a path even when it points to a folder written later. Dumper carries the state of both
 * passes, the name map and the growing output. Its methods recurse from folder to message to
 * attachment, and back to message for embedded ones.
 */
#include "admin_dump.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "mapi/codepage.h"
#include "mapi/store_layout.h"

using namespace zv::mapi;

namespace {

// The methods borrow the MAPI objects passed to them and leave the release to the caller; rows()
// is the exception, as it releases its table.
struct Dumper {
  IMAPISession *session;
  std::string cp;
  std::string out;
  std::map<std::string, std::string> names;  // entry-id body (after the flag bytes) -> path

  // Two ids that differ only in their first four bytes get the same key. An id of four bytes or
  // fewer gives the empty key.
  static std::string key(const SBinary &b) {
    return b.cb > 4 ? std::string(reinterpret_cast<char *>(b.lpb) + 4, b.cb - 4) : std::string();
  }
  // 8-bit text in UTF-8, from the code page page (the profile's when empty).
  std::string text(const char *s, const std::string &page = "") {
    // Text that does not convert is kept as its raw bytes, and a null pointer reads as empty text.
    std::string u;
    return cp_to_utf8(page.empty() ? cp : page, s ? s : "", u) ? u : std::string(s ? s : "");
  }
  // Tries the recorded names first, then the entry id format, and falls back to hex: the bytes 0A
  // FF come out as 0aff. An id that parses but has no name gets a fixed marker, so its bytes do
  // not reach the dump.
  std::string binary(const SBinary &b) {
    auto it = names.find(key(b));
    if (it != names.end()) return "<" + it->second + ">";
    EntryRef ref;
    if (parse_entryid(b.lpb, b.cb, ref)) return "<entry id>";
    std::string h;
    char buf[3];
    for (ULONG k = 0; k < b.cb; ++k) std::snprintf(buf, sizeof buf, "%02x", b.lpb[k]), h += buf;
    return h;
  }
  // Compares the property id without its type, so the 8-bit and wide forms of a property are left
  // out alike.
  static bool volatile_tag(ULONG tag) {
    switch (PROP_ID(tag)) {
      case 0x0039:
      case 0x0E06:
      case 0x3007:
      case 0x3008:
      case 0x0FF6:
      case 0x0FFF:
      case 0x0E21:
      case 0x3000:
        return true;
      default:
        return false;
    }
  }
  std::string value(const SPropValue &v, const std::string &page = "") {
    char buf[64];
    switch (PROP_TYPE(v.ulPropTag)) {
      case PT_STRING8:
        return "\"" + text(v.Value.lpszA, page) + "\"";
      case PT_UNICODE: {
        std::string u;
        return utf16_to_utf8(v.Value.lpszW, u) ? "\"" + u + "\"" : "<bad wide text>";
      }
      case PT_BINARY:
        return binary(v.Value.bin);
      case PT_BOOLEAN:
        return v.Value.b ? "true" : "false";
      case PT_ERROR:
        std::snprintf(buf, sizeof buf, "error 0x%08X", static_cast<unsigned>(v.Value.err));
        return buf;
      case PT_MV_STRING8: {
        std::string s = "[";
        // The elements are read in the profile's code page; page applies to the single string case
        // above.
        for (ULONG k = 0; k < v.Value.MVszA.cValues; ++k)
          s += (k ? ", \"" : "\"") + text(v.Value.MVszA.lppszA[k]) + "\"";
        return s + "]";
      }
      case PT_MV_BINARY: {
        std::string s = "[";
        for (ULONG k = 0; k < v.Value.MVbin.cValues; ++k)
          s += (k ? ", " : "") + binary(v.Value.MVbin.lpbin[k]);
        return s + "]";
      }
      default:
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v.Value.l));
        return buf;
    }
  }
  void props(IMAPIProp *obj, const std::string &indent) {
    ULONG n = 0;
    LPSPropValue v = nullptr;
    // FAILED lets warnings through: GetProps reports properties it could not return with a warning
    // and a PT_ERROR value in their place, and those are printed as errors.
    if (FAILED(obj->GetProps(nullptr, 0, &n, &v))) return;
    // 8-bit bodies are in the code page PR_INTERNET_CPID names.
    std::string body_cp;
    // This needs a loop of its own, because a body can come before PR_INTERNET_CPID in the array.
    // Without that property body_cp stays empty and the profile's code page is used.
    for (ULONG k = 0; k < n; ++k)
      if (v[k].ulPropTag == PR_INTERNET_CPID) body_cp = codepage_name(v[k].Value.l);
    for (ULONG k = 0; k < n; ++k) {
      if (volatile_tag(v[k].ulPropTag)) continue;
      char tag[16];
      std::snprintf(tag, sizeof tag, "%08X", v[k].ulPropTag);
      bool body = v[k].ulPropTag == PR_BODY_A || v[k].ulPropTag == PR_BODY_HTML_A;
      out += indent + tag + " = " + value(v[k], body ? body_cp : "") + "\n";
    }
    MAPIFreeBuffer(v);
  }
  // Rows of a table with the given columns.
  template <class F>
  void rows(IMAPITable *t, std::initializer_list<ULONG> cols, F each) {
    // SPropTagArray ends in an array of variable length, so it is allocated for the number of
    // columns asked for.
    std::vector<ULONG> c(cols);
    SPropTagArray *tags = static_cast<SPropTagArray *>(std::malloc(CbNewSPropTagArray(c.size())));
    tags->cValues = static_cast<ULONG>(c.size());
    std::copy(c.begin(), c.end(), tags->aulPropTag);
    LPSRowSet set = nullptr;
    if (HrQueryAllRows(t, tags, nullptr, nullptr, 0, &set) == S_OK) {
      // The values in a row stand in the order of cols, which is why the callbacks address them by
      // index. The row set stays allocated while each runs, including any recursion into
      // subfolders or embedded messages.
      for (ULONG r = 0; r < set->cRows; ++r) each(set->aRow[r]);
      FreeProws(set);
    }
    std::free(tags);
    // Takes over the caller's reference, also when the query fails, so callers can reuse their
    // table pointer for the next table.
    t->Release();
  }
  // Records the folders below f, not f itself; the root is named by dump_profile. With path
  // "Main", a child "Inbox" is stored as "folder Main/Inbox" and its own children continue from
  // "Main/Inbox".
  void name_folders(IMAPIFolder *f, const std::string &path) {
    IMAPITable *t = nullptr;
    if (f->GetHierarchyTable(0, &t) != S_OK) return;
    rows(t, {PR_ENTRYID, PR_DISPLAY_NAME_A}, [&](const SRow &r) {
      std::string p = path + "/" + text(r.lpProps[1].Value.lpszA);
      names[key(r.lpProps[0].Value.bin)] = "folder " + p;
      IUnknown *u = nullptr;
      ULONG type = 0;
      if (f->OpenEntry(r.lpProps[0].Value.bin.cb, (LPENTRYID)r.lpProps[0].Value.bin.lpb, nullptr, 0,
                       &type, &u) == S_OK) {
        name_folders(static_cast<IMAPIFolder *>(u), p);
        u->Release();
      }
    });
  }
  void message(IMessage *m, const std::string &indent, int depth) {
    props(m, indent);
    IMAPITable *t = nullptr;
    if (m->GetRecipientTable(0, &t) == S_OK)
      rows(t, {PR_RECIPIENT_TYPE, PR_DISPLAY_NAME_W, PR_SMTP_ADDRESS_A, PR_EMAIL_ADDRESS_A},
           [&](const SRow &r) {
             out += indent + "recipient";
             for (ULONG k = 0; k < r.cValues; ++k) out += " " + value(r.lpProps[k]);
             out += "\n";
           });
    if (m->GetAttachmentTable(0, &t) == S_OK)
      rows(t, {PR_ATTACH_NUM, PR_ATTACH_METHOD},
           [&](const SRow &r) { attachment(m, r, indent, depth); });
  }
  void attachment(IMessage *m, const SRow &r, const std::string &indent, int depth) {
    IAttach *a = nullptr;
    if (m->OpenAttach(r.lpProps[0].Value.l, nullptr, 0, &a) != S_OK) return;
    out += indent + "attachment\n";
    props(a, indent + "  ");
    IUnknown *u = nullptr;
    // The depth limit bounds the recursion: the outer message has depth 0, an attachment at depth
    // 99 still opens a message at depth 100, and the attachments of that one are listed without
    // being opened.
    if (r.lpProps[1].Value.l == ATTACH_EMBEDDED_MSG && depth < 100 &&
        a->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0, &u) == S_OK) {
      out += indent + "  embedded message\n";
      message(static_cast<IMessage *>(u), indent + "    ", depth + 1);
      u->Release();
    } else if (r.lpProps[1].Value.l == ATTACH_OLE &&
               a->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IStorage, 0, 0, &u) == S_OK) {
      IEnumSTATSTG *e = nullptr;
      if (static_cast<IStorage *>(u)->EnumElements(0, nullptr, 0, &e) == S_OK) {
        STATSTG st;
        // Next returns S_FALSE once no element is left, which ends the loop. Only the top level of
        // the storage is listed, with names and sizes but no contents.
        while (e->Next(1, &st, nullptr) == S_OK) {
          std::string n;
          utf16_to_utf8(st.pwcsName, n);
          out +=
              indent + "  storage element " + n + " " + std::to_string(st.cbSize.QuadPart) + "\n";
          // The name is allocated by the enumerator and has to be freed by the caller for each
          // element.
          CoTaskMemFree(st.pwcsName);
        }
        e->Release();
      }
      u->Release();
    }
    a->Release();
  }
  void folder(IMAPIFolder *f, const std::string &path) {
    out += "folder " + path + "\n";
    props(f, "  ");
    IMAPITable *t = nullptr;
    if (f->GetContentsTable(0, &t) == S_OK)
      rows(t, {PR_ENTRYID}, [&](const SRow &r) {
        IUnknown *u = nullptr;
        ULONG type = 0;
        if (f->OpenEntry(r.lpProps[0].Value.bin.cb, (LPENTRYID)r.lpProps[0].Value.bin.lpb, nullptr,
                         0, &type, &u) != S_OK) {
          // A message that does not open leaves a line in the dump, so the number of entries still
          // matches the contents table.
          out += "  message (unreadable)\n";
          return;
        }
        out += "  message\n";
        message(static_cast<IMessage *>(u), "    ", 0);
        u->Release();
      });
    if (f->GetHierarchyTable(0, &t) == S_OK)
      rows(t, {PR_ENTRYID, PR_DISPLAY_NAME_A}, [&](const SRow &r) {
        IUnknown *u = nullptr;
        ULONG type = 0;
        if (f->OpenEntry(r.lpProps[0].Value.bin.cb, (LPENTRYID)r.lpProps[0].Value.bin.lpb, nullptr,
                         0, &type, &u) == S_OK) {
          folder(static_cast<IMAPIFolder *>(u), path + "/" + text(r.lpProps[1].Value.lpszA));
          u->Release();
        }
      });
  }
};

}  // namespace

HRESULT dump_profile(IMAPISession *session, const std::string &cp, std::string &out) {
  Dumper d{session, cp, {}, {}};
  IMAPITable *t = nullptr;
  HRESULT hr = session->GetMsgStoresTable(0, &t);
  if (hr != S_OK) return hr;
  std::vector<std::pair<std::string, std::string>> stores;  // entry id, name
  d.rows(t, {PR_ENTRYID, PR_DISPLAY_NAME_A}, [&](const SRow &r) {
    // The id is copied because rows() frees the row set before the stores are opened.
    stores.emplace_back(std::string((char *)r.lpProps[0].Value.bin.lpb, r.lpProps[0].Value.bin.cb),
                        d.text(r.lpProps[1].Value.lpszA));
  });
  IAddrBook *ab = nullptr;
  if (session->OpenAddressBook(0, nullptr, 0, &ab) == S_OK) ab->Release();
  std::vector<IMsgStore *> open;
  for (auto &[eid, name] : stores) {  // name every folder first, so ids read as paths
    IMsgStore *s = nullptr;
    // A store that does not open ends this pass and leaves hr set, so the second pass is skipped:
    // out becomes empty, the stores opened so far are released and the error is returned.
    if ((hr = session->OpenMsgStore(0, eid.size(), (LPENTRYID)eid.data(), nullptr, MDB_WRITE,
                                    &s)) != S_OK)
      break;
    open.push_back(s);
    // Dropping four bytes gives the same form as Dumper::key, so that binary() finds the store's
    // id.
    d.names[eid.substr(4)] = "store " + name;
    IUnknown *root = nullptr;
    ULONG type = 0;
    // An entry id of length zero opens the root folder of the store.
    if (s->OpenEntry(0, nullptr, nullptr, 0, &type, &root) == S_OK) {
      SizedSPropTagArray(1, eid_tag) = {1, {PR_ENTRYID}};
      ULONG n = 0;
      LPSPropValue v = nullptr;
      if (static_cast<IMAPIFolder *>(root)->GetProps(reinterpret_cast<LPSPropTagArray>(&eid_tag), 0,
                                                     &n, &v) == S_OK)
        d.names[Dumper::key(v[0].Value.bin)] = "folder " + name;
      MAPIFreeBuffer(v);
      d.name_folders(static_cast<IMAPIFolder *>(root), name);
      root->Release();
    }
  }
  // Runs only when all stores opened, so open[k] and stores[k] belong to the same store.
  for (size_t k = 0; k < open.size() && hr == S_OK; ++k) {
    d.out += "store " + stores[k].second + "\n";
    d.props(open[k], "  ");
    IUnknown *root = nullptr;
    ULONG type = 0;
    if (open[k]->OpenEntry(0, nullptr, nullptr, 0, &type, &root) == S_OK) {
      d.folder(static_cast<IMAPIFolder *>(root), stores[k].second);
      root->Release();
    }
  }
  for (auto *s : open) s->Release();
  out = d.out;
  return hr;
}
