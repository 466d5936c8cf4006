/*
 * Fills a MAPI message from a JSON description or from the text of an .eml file. Each of the two
 * entry points walks its own input and hands what it finds to shared writers for text properties,
 * bodies, recipients and attachments, which choose between the store's code page and wide text. A
 * message inside a message is filled by the same walk again, one level deeper. A failed write
 * stops the writes after it and its HRESULT is returned, with the properties set before left in
 * place. Attachments and embedded messages are saved here, but SaveChanges on the outermost
 * message is left to the caller.
 */
#include "admin_write.h"

#include <gmime/gmime.h>

#include <deque>
#include <nlohmann/json.hpp>

#include "core/mime/header_words.h"
#include "mapi/codepage.h"
#include "mapi/store_codec.h"

using nlohmann::json;
using namespace zv::mapi;

namespace {

// Text the code page cannot hold is returned as its UTF-8 bytes, so a caller that needs a wide
// property has to test the conversion itself, as set_text does.
std::string cp_text(const std::string &cp, const std::string &utf8) {
  std::string out;
  return utf8_to_cp(cp, utf8, out) ? out : utf8;
}

// The value is passed as a C string, so it ends at the first zero byte in bytes.
HRESULT set8(IMAPIProp *obj, ULONG tag, const std::string &bytes) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.lpszA = const_cast<char *>(bytes.c_str());
  return obj->SetProps(1, &v, nullptr);
}

// A text property from UTF-8: 8-bit in the code page cp when every character is there,
// else the wide form, as a client does with text its code page cannot hold.
HRESULT set_text(IMAPIProp *obj, ULONG tag, const std::string &utf8, const std::string &cp) {
  std::string bytes;
  if (utf8_to_cp(cp, utf8, bytes)) return set8(obj, tag, bytes);
  std::u16string w;
  if (!utf8_to_utf16(utf8, w)) return MAPI_E_BAD_CHARWIDTH;
  SPropValue v{};
  // Only the type half of the tag changes: PR_SUBJECT_A, 0x0037001E, becomes 0x0037001F.
  v.ulPropTag = CHANGE_PROP_TYPE(tag, PT_UNICODE);
  v.Value.lpszW = w.data();
  return obj->SetProps(1, &v, nullptr);
}

HRESULT set_long(IMAPIProp *obj, ULONG tag, LONG n) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.l = n;
  return obj->SetProps(1, &v, nullptr);
}

HRESULT write_stream(IMAPIProp *obj, ULONG tag, const std::string &bytes) {
  IUnknown *u = nullptr;
  HRESULT hr = obj->OpenProperty(tag, &IID_IStream, STGM_READWRITE, MAPI_CREATE | MAPI_MODIFY, &u);
  if (hr != S_OK) return hr;
  auto *s = static_cast<IStream *>(u);
  ULONG put = 0;
  // Write takes a 32-bit length, so a larger value is refused before the cast could cut it short.
  if (bytes.size() > 0xFFFFFFFFu)
    hr = MAPI_E_TOO_BIG;
  else
    hr = s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &put);
  if (hr == S_OK) hr = s->Commit(STGC_DEFAULT);
  s->Release();
  return hr;
}

// The text and HTML bodies of a message as found, each with its charset.
struct Body {
  // Tells an empty body from a missing one: an empty body is still written, and it keeps a later
  // part of the same type from taking its place.
  bool present = false;
  std::string bytes, charset;
};
struct Bodies {
  Body text, html;
};

// The bodies go into the store's code page when every character is there. Otherwise the text
// body is kept wide (PR_BODY_W) and the HTML body in the first code page that holds it all (the
// parts' own charsets, else UTF-8); PR_INTERNET_CPID names the code page of the 8-bit bodies,
// and the text body reads in it as PR_BODY_A. A body in a charset that cannot be decoded keeps
// its bytes.
HRESULT write_bodies(IMessage *msg, const Bodies &b, const std::string &cp) {
  struct Decoded {
    const Body *body;
    bool ok;
    std::string utf8;
  } parts[] = {{&b.text, false, {}}, {&b.html, false, {}}};
  for (auto &d : parts)
    d.ok = d.body->present && cp_to_utf8(d.body->charset.empty() ? "US-ASCII" : d.body->charset,
                                         d.body->bytes, d.utf8);
  auto holds = [&](const std::string &page) {
    std::string out;
    for (const auto &d : parts)
      if (d.ok && !utf8_to_cp(page, d.utf8, out)) return false;
    return true;
  };
  std::string page = "UTF-8";
  // The store's code page comes first, so it wins whenever it holds both bodies. For a
  // windows-1251 store and an ISO-8859-1 text with an é, windows-1251 fails, ISO-8859-1 is taken
  // as page, and the text body goes out wide. A charset without a known code page name is passed
  // over. With no body at all nothing can fail, so the store's page is taken if it has a name.
  for (const std::string &c : {cp, b.text.charset, b.html.charset}) {
    std::string name = codepage_name(codepage_id(c));
    if (!name.empty() && holds(name)) {
      page = name;
      break;
    }
  }
  // Compares ids because page holds the name given by codepage_name, while cp may spell the same
  // code page differently.
  bool in_store_cp = codepage_id(page) == codepage_id(cp);
  HRESULT hr = set_long(msg, PR_INTERNET_CPID, codepage_id(page));
  for (size_t k = 0; k < 2 && hr == S_OK; ++k) {
    const Decoded &d = parts[k];
    if (!d.body->present) continue;
    ULONG tag = k == 0 ? PR_BODY_A : PR_BODY_HTML_A;
    std::string bytes = d.body->bytes;
    if (d.ok && k == 0 && !in_store_cp) {
      std::u16string w;
      if (!utf8_to_utf16(d.utf8, w)) return MAPI_E_BAD_CHARWIDTH;
      // The stream takes bytes, and a UTF-16 unit is two of them; no terminating zero is written.
      hr = write_stream(msg, PR_BODY_W,
                        std::string(reinterpret_cast<const char *>(w.data()), w.size() * 2));
      continue;
    }
    if (d.ok) utf8_to_cp(page, d.utf8, bytes);
    hr = write_stream(msg, tag, bytes);
  }
  return hr;
}

struct Recip {
  std::string name, address;
  LONG type = MAPI_TO;
};

HRESULT add_recipients(IMessage *msg, IAddrBook *ab, const std::vector<Recip> &list,
                       const std::string &cp) {
  if (list.empty()) return S_OK;
  LPADRLIST al = nullptr;
  HRESULT hr = MAPIAllocateBuffer(static_cast<ULONG>(CbNewADRLIST(list.size())),
                                  reinterpret_cast<void **>(&al));
  if (hr != S_OK) return hr;
  // The count grows with each entry filled, so it matches the entries to be freed at the end.
  al->cEntries = 0;
  std::vector<std::string> keep;
  // The entries point into these strings, and a short string keeps its characters inside the
  // object, so a reallocation would leave the pointers dangling. A recipient adds at most three
  // strings: the lookup name, the converted name and the address.
  keep.reserve(list.size() * 3);
  // A deque does not move its elements when it grows at the end, so pointers into earlier names
  // stay valid without a reserve.
  std::deque<std::u16string> wide;
  for (const auto &r : list) {
    ADRENTRY &e = al->aEntries[al->cEntries++];
    e.cValues = 2;
    // Room for five values is taken at once: two serve the lookup, and a one-off entry fills all
    // five.
    MAPIAllocateBuffer(5 * sizeof(SPropValue), reinterpret_cast<void **>(&e.rgPropVals));
    // The lookup goes by address when there is one, while a one-off entry shows the name when
    // there is one.
    keep.push_back(cp_text(cp, r.address.empty() ? r.name : r.address));
    e.rgPropVals[0].ulPropTag = PR_DISPLAY_NAME_A;
    e.rgPropVals[0].Value.lpszA = keep.back().data();
    e.rgPropVals[1].ulPropTag = PR_RECIPIENT_TYPE;
    e.rgPropVals[1].Value.l = r.type;
    LPADRLIST one = nullptr;
    // Resolve one by one so that an unknown address stays a one-off entry.
    MAPIAllocateBuffer(static_cast<ULONG>(CbNewADRLIST(1)), reinterpret_cast<void **>(&one));
    one->cEntries = 1;
    one->aEntries[0] = e;
    if (ab && ab->ResolveName(0, 0, nullptr, one) == S_OK) {
      // ResolveName may have replaced the value array in one, so the entry is copied back with its
      // current pointer and count.
      e = one->aEntries[0];
    } else {
      // A name the code page cannot hold goes in wide.
      const std::string &name = r.name.empty() ? r.address : r.name;
      std::string bytes;
      if (utf8_to_cp(cp, name, bytes)) {
        keep.push_back(bytes);
        e.rgPropVals[0].Value.lpszA = keep.back().data();
      } else if (utf8_to_utf16(name, wide.emplace_back())) {
        e.rgPropVals[0].ulPropTag = PR_DISPLAY_NAME_W;
        e.rgPropVals[0].Value.lpszW = wide.back().data();
      }
      e.rgPropVals[2].ulPropTag = PR_ADDRTYPE_A;
      e.rgPropVals[2].Value.lpszA = const_cast<char *>("SMTP");
      keep.push_back(r.address);
      e.rgPropVals[3].ulPropTag = PR_EMAIL_ADDRESS_A;
      e.rgPropVals[3].Value.lpszA = keep.back().data();
      e.rgPropVals[4].ulPropTag = PR_SMTP_ADDRESS_A;
      e.rgPropVals[4].Value.lpszA = keep.back().data();
      e.cValues = 5;
    }
    // Frees the one-entry list but not the value array, which is an allocation of its own and now
    // belongs to al.
    MAPIFreeBuffer(one);
  }
  // Flags of 0 make this list replace the recipients the message had, whereas the early return for
  // an empty list leaves them as they were. keep and wide must live until this call has returned,
  // since the entries point into them.
  hr = msg->ModifyRecipients(0, al);
  for (ULONG k = 0; k < al->cEntries; ++k) MAPIFreeBuffer(al->aEntries[k].rgPropVals);
  MAPIFreeBuffer(al);
  return hr;
}

LONG recip_type(const std::string &t) {
  // The match is exact and in lower case; any other word, "CC" included, gives MAPI_TO.
  return t == "cc" ? MAPI_CC : t == "bcc" ? MAPI_BCC : MAPI_TO;
}

HRESULT file_attachment(IMessage *msg, const std::string &name, const std::string &mime,
                        const std::string &data, const std::string &cp) {
  IAttach *a = nullptr;
  ULONG num = 0;
  HRESULT hr = msg->CreateAttach(nullptr, 0, &num, &a);
  if (hr != S_OK) return hr;
  if (hr == S_OK) hr = write_stream(a, PR_ATTACH_DATA_BIN, data);
  if (hr == S_OK) hr = set_long(a, PR_ATTACH_METHOD, ATTACH_BY_VALUE);
  // A position of -1 means that the attachment is not drawn at a place in the message text.
  if (hr == S_OK) hr = set_long(a, PR_RENDERING_POSITION, -1);
  if (hr == S_OK) hr = set_text(a, PR_ATTACH_LONG_FILENAME_A, name, cp);
  if (hr == S_OK && !mime.empty()) hr = set8(a, PR_ATTACH_MIME_TAG_A, mime);
  // Until this call the attachment is not part of the message, so an error in an earlier step
  // releases it unsaved.
  if (hr == S_OK) hr = a->SaveChanges(KEEP_OPEN_READWRITE);
  a->Release();
  return hr;
}

// An attachment carrying a message filled by fill.
template <class Fill>
HRESULT embedded_attachment(IMessage *msg, Fill fill) {
  IAttach *a = nullptr;
  ULONG num = 0;
  HRESULT hr = msg->CreateAttach(nullptr, 0, &num, &a);
  if (hr != S_OK) return hr;
  // The method is set first, as it tells what kind of object PR_ATTACH_DATA_OBJ is to hold.
  hr = set_long(a, PR_ATTACH_METHOD, ATTACH_EMBEDDED_MSG);
  if (hr == S_OK) hr = set_long(a, PR_RENDERING_POSITION, -1);
  IUnknown *u = nullptr;
  if (hr == S_OK)
    hr = a->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY, &u);
  if (hr == S_OK) {
    hr = fill(static_cast<IMessage *>(u));
    // Saving goes from the inside out: the inner message into the attachment, then the attachment
    // into msg. In the other order the attachment would be saved without the content of the
    // message.
    if (hr == S_OK) hr = static_cast<IMessage *>(u)->SaveChanges(KEEP_OPEN_READWRITE);
    u->Release();
  }
  if (hr == S_OK) hr = a->SaveChanges(KEEP_OPEN_READWRITE);
  a->Release();
  return hr;
}

HRESULT ole_attachment(IMessage *msg, const json &streams) {
  IAttach *a = nullptr;
  ULONG num = 0;
  HRESULT hr = msg->CreateAttach(nullptr, 0, &num, &a);
  if (hr != S_OK) return hr;
  hr = set_long(a, PR_ATTACH_METHOD, ATTACH_OLE);
  if (hr == S_OK) hr = set_long(a, PR_RENDERING_POSITION, -1);
  IUnknown *u = nullptr;
  if (hr == S_OK)
    hr = a->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IStorage, 0, MAPI_CREATE | MAPI_MODIFY, &u);
  if (hr == S_OK) {
    auto *stg = static_cast<IStorage *>(u);
    // Each member of the object becomes one stream, named by its key and holding the UTF-8 bytes
    // of its string.
    for (const auto &[name, text] : streams.items()) {
      std::u16string w;
      utf8_to_utf16(name, w);
      IStream *s = nullptr;
      if ((hr = stg->CreateStream(w.c_str(), STGM_CREATE | STGM_READWRITE, 0, 0, &s)) != S_OK)
        break;
      std::string bytes = text.get<std::string>();
      ULONG put = 0;
      hr = s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &put);
      s->Release();
      if (hr != S_OK) break;
    }
    // The storage has to be committed before the attachment is saved, and it is skipped when a
    // stream failed.
    if (hr == S_OK) hr = stg->Commit(STGC_DEFAULT);
    stg->Release();
  }
  if (hr == S_OK) hr = a->SaveChanges(KEEP_OPEN_READWRITE);
  a->Release();
  return hr;
}

HRESULT fill_json(IMessage *msg, IAddrBook *ab, const json &j, const std::string &cp, int depth) {
  // The outer message has depth 0 and each embedded one adds 1, so depth 100 is still filled and
  // depth 101 gives MAPI_E_CORRUPT_DATA.
  if (!j.is_object() || depth > 100) return MAPI_E_CORRUPT_DATA;
  HRESULT hr = set8(msg, PR_MESSAGE_CLASS_A, j.value("class", std::string("IPM.Note")));
  if (hr == S_OK && j.contains("subject"))
    hr = set_text(msg, PR_SUBJECT_A, j["subject"].get<std::string>(), cp);
  if (hr == S_OK && j.contains("sender")) {
    const json &s = j["sender"];
    hr = set_text(msg, PR_SENDER_NAME_A, s.value("name", ""), cp);
    if (hr == S_OK) hr = set8(msg, PR_SENDER_EMAIL_ADDRESS_A, s.value("address", ""));
    if (hr == S_OK) hr = set8(msg, PR_SENDER_ADDRTYPE_A, "SMTP");
  }
  // JSON text is UTF-8.
  Bodies bodies;
  if (j.contains("body")) bodies.text = {true, j["body"].get<std::string>(), "UTF-8"};
  if (j.contains("html")) bodies.html = {true, j["html"].get<std::string>(), "UTF-8"};
  if (hr == S_OK) hr = write_bodies(msg, bodies, cp);
  std::vector<Recip> recips;
  for (const auto &r : j.value("recipients", json::array()))
    recips.push_back(
        {r.value("name", ""), r.value("address", ""), recip_type(r.value("type", "to"))});
  if (hr == S_OK) hr = add_recipients(msg, ab, recips, cp);
  for (const auto &a : j.value("attachments", json::array())) {
    if (hr != S_OK) break;
    // The first key found decides the kind: "message" wins over "ole", and an entry with neither
    // is a plain file.
    if (a.contains("message")) {
      hr = embedded_attachment(
          msg, [&](IMessage *inner) { return fill_json(inner, ab, a["message"], cp, depth + 1); });
    } else if (a.contains("ole")) {
      hr = ole_attachment(msg, a["ole"]);
    } else {
      std::string data = a.value("data", "");
      // When "base64" is present its decoded bytes are used in place of "data".
      if (a.contains("base64") && !base64_decode(a["base64"].get<std::string>(), data))
        return MAPI_E_CORRUPT_DATA;
      hr = file_attachment(msg, a.value("name", ""), a.value("mime", "application/octet-stream"),
                           data, cp);
    }
  }
  return hr;
}

// ---- .eml through GMime ----

std::string part_bytes(GMimePart *part) {
  GMimeDataWrapper *w = g_mime_part_get_content(part);
  if (!w) return "";
  GMimeStream *mem = g_mime_stream_mem_new();
  // Writes the content with its transfer encoding removed, so base64 parts come out as their plain
  // bytes.
  g_mime_data_wrapper_write_to_stream(w, mem);
  GByteArray *arr = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
  // The array belongs to the stream, so it is copied before the stream is released.
  std::string out(reinterpret_cast<const char *>(arr->data), arr->len);
  g_object_unref(mem);
  return out;
}

// Declared ahead because walk_parts and fill_gmime call each other for messages within messages.
HRESULT fill_gmime(IMessage *msg, IAddrBook *ab, GMimeMessage *m, const std::string &cp, int depth);

// A header field's raw value, unfolded; empty when the field is missing.
std::string raw_field(GMimeObject *o, const char *name) {
  GMimeHeaderList *list = g_mime_object_get_header_list(o);
  GMimeHeader *h = list ? g_mime_header_list_get_header(list, name) : nullptr;
  const char *raw = h ? g_mime_header_get_raw_value(h) : nullptr;
  std::string out;
  // Only the line ends are dropped and the blank that starts a folded line stays: "one", a line
  // break and " two" give "one two".
  for (const char *c = raw ? raw : ""; *c; ++c)
    if (*c != '\r' && *c != '\n') out += *c;
  const size_t first = out.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of(" \t") + 1 - first);
}

// Encoded words are decoded from the raw field with every B word as a Q word of the same
// bytes: GMime loses the words after a padded B word of the same charset.
std::string decoded_field(GMimeObject *o, const char *name) {
  char *text = g_mime_utils_header_decode_text(nullptr, b_words_as_q(raw_field(o, name)).c_str());
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// The caller owns the list and has to unref it. It can be null, which add_list and add_field allow
// for.
InternetAddressList *address_field(GMimeObject *o, const char *name) {
  return internet_address_list_parse(nullptr, b_words_as_q(raw_field(o, name)).c_str());
}

// The attachment's file name: the Content-Disposition filename, else the Content-Type name.
std::string file_name(GMimeObject *o) {
  std::string out;
  if (GMimeContentDisposition *d = g_mime_content_disposition_parse(
          nullptr, b_words_as_q(raw_field(o, "Content-Disposition")).c_str())) {
    const char *v = g_mime_content_disposition_get_parameter(d, "filename");
    // The value belongs to the parsed header, so it is copied before the unref.
    if (v) out = v;
    g_object_unref(d);
  }
  if (out.empty()) {
    if (GMimeContentType *t = g_mime_content_type_parse(
            nullptr, b_words_as_q(raw_field(o, "Content-Type")).c_str())) {
      const char *v = g_mime_content_type_get_parameter(t, "name");
      if (v) out = v;
      g_object_unref(t);
    }
  }
  return out;
}

HRESULT walk_parts(IMessage *msg, IAddrBook *ab, GMimeObject *obj, const std::string &cp, int depth,
                   Bodies &bodies) {
  if (GMIME_IS_MULTIPART(obj)) {
    GMimeMultipart *mp = GMIME_MULTIPART(obj);
    // Children are visited in order whatever the multipart subtype, so both the text and the HTML
    // version of an alternative are collected.
    for (int k = 0; k < g_mime_multipart_get_count(mp); ++k) {
      HRESULT hr = walk_parts(msg, ab, g_mime_multipart_get_part(mp, k), cp, depth, bodies);
      if (hr != S_OK) return hr;
    }
    return S_OK;
  }
  if (GMIME_IS_MESSAGE_PART(obj)) {
    GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(obj));
    // Refused at 100 already, because the inner message would get depth + 1; the deepest message
    // filled is at depth 100, as with JSON.
    if (!inner || depth >= 100) return MAPI_E_CORRUPT_DATA;
    return embedded_attachment(
        msg, [&](IMessage *in) { return fill_gmime(in, ab, inner, cp, depth + 1); });
  }
  if (!GMIME_IS_PART(obj)) return S_OK;
  GMimePart *part = GMIME_PART(obj);
  GMimeContentType *ct = g_mime_object_get_content_type(obj);
  std::string type = std::string(g_mime_content_type_get_media_type(ct)) + "/" +
                     g_mime_content_type_get_media_subtype(ct);
  const std::string name = file_name(obj);
  const char *fname = name.empty() ? nullptr : name.c_str();
  // A part with a file name is an attachment even if it is text, so a named text/plain part does
  // not become the body.
  Body *body = fname                  ? nullptr
               : type == "text/plain" ? &bodies.text
               : type == "text/html"  ? &bodies.html
                                      : nullptr;
  // The first text and the first HTML part without a name become the bodies; a later one falls
  // through and is attached under the name "attachment".
  if (body && !body->present) {
    const char *charset = g_mime_object_get_content_type_parameter(obj, "charset");
    *body = {true, part_bytes(part), charset ? charset : "US-ASCII"};
    return S_OK;
  }
  return file_attachment(msg, fname ? fname : "attachment", type, part_bytes(part), cp);
}

void add_list(std::vector<Recip> &out, InternetAddressList *list, LONG type) {
  if (!list) return;
  for (int k = 0; k < internet_address_list_length(list); ++k) {
    InternetAddress *a = internet_address_list_get_address(list, k);
    // Address groups are not mailboxes, so a group is skipped together with its members.
    if (!INTERNET_ADDRESS_IS_MAILBOX(a)) continue;
    const char *name = internet_address_get_name(a);
    out.push_back(
        {name ? name : "", internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)), type});
  }
}

void add_field(std::vector<Recip> &out, GMimeObject *head, const char *name, LONG type) {
  InternetAddressList *list = address_field(head, name);
  add_list(out, list, type);
  if (list) g_object_unref(list);
}

HRESULT fill_gmime(IMessage *msg, IAddrBook *ab, GMimeMessage *m, const std::string &cp,
                   int depth) {
  HRESULT hr = set8(msg, PR_MESSAGE_CLASS_A, "IPM.Note");
  GMimeObject *head = GMIME_OBJECT(m);
  // GMime's subject only tells whether there is one; the text itself comes from the raw field
  // through decoded_field.
  if (hr == S_OK && g_mime_message_get_subject(m))
    hr = set_text(msg, PR_SUBJECT_A, decoded_field(head, "Subject"), cp);
  std::vector<Recip> from;
  // The first mailbox of From becomes the sender. This list is not passed to add_recipients, so
  // its MAPI_ORIG type does not reach the message.
  add_field(from, head, "From", MAPI_ORIG);
  if (hr == S_OK && !from.empty()) {
    hr = set_text(msg, PR_SENDER_NAME_A, from[0].name, cp);
    if (hr == S_OK) hr = set8(msg, PR_SENDER_EMAIL_ADDRESS_A, from[0].address);
    if (hr == S_OK) hr = set8(msg, PR_SENDER_ADDRTYPE_A, "SMTP");
  }
  std::vector<Recip> recips;
  add_field(recips, head, "To", MAPI_TO);
  add_field(recips, head, "Cc", MAPI_CC);
  add_field(recips, head, "Bcc", MAPI_BCC);
  if (hr == S_OK) hr = add_recipients(msg, ab, recips, cp);
  // Each message has its own Bodies, so the text of an embedded message cannot take the place of
  // the outer one. They are written after the walk because the code page depends on both bodies
  // together.
  Bodies bodies;
  GMimeObject *body = g_mime_message_get_mime_part(m);
  if (hr == S_OK && body) hr = walk_parts(msg, ab, body, cp, depth, bodies);
  if (hr == S_OK) hr = write_bodies(msg, bodies, cp);
  return hr;
}

}  // namespace

HRESULT fill_from_json(IMessage *msg, IAddrBook *ab, const std::string &text,
                       const std::string &cp) {
  // With exceptions turned off, malformed text gives a discarded value in place of a throw.
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded()) return MAPI_E_CORRUPT_DATA;
  return fill_json(msg, ab, j, cp, 0);
}

HRESULT fill_from_eml(IMessage *msg, IAddrBook *ab, const std::string &eml, const std::string &cp) {
  // A local static is initialized once, at the first call, even when threads enter together, so
  // g_mime_init runs before any other GMime call here and is not repeated.
  static bool inited = (g_mime_init(), true);
  (void)inited;
  GMimeStream *stream = g_mime_stream_mem_new_with_buffer(eml.data(), eml.size());
  GMimeParser *parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage *m = g_mime_parser_construct_message(parser, nullptr);
  HRESULT hr = m ? fill_gmime(msg, ab, m, cp, 0) : MAPI_E_CORRUPT_DATA;
  if (m) g_object_unref(m);
  g_object_unref(parser);
  g_object_unref(stream);
  return hr;
}
