// CSession::RebuildMes: the chain of decoded objects back into a neutral-form message, one
// level of attached messages per call.
#include <cstring>
#include <list>
#include <string>

#include "core/cfg_params.h"
#include "core/crypto/encdecctx.h"
#include "core/open/open_internal.h"
#include "core/session.h"
#include "core/text/mailbox_names.h"
#include "core/text_case.h"
#include "jlog/jlog.h"
#include "zcom_base.h"

using namespace open_codes;

namespace {

const char kFunc[] = "RebuildMes";
// Attached messages nested deeper than this are refused (the decoded chain is outside input).
constexpr int kMaxRebuildDepth = 100;
// Тамрел-Результат проверки.txt
const char kReceiptNameRu[] =
    "\xD2\xE0\xEC\xF0\xE5\xEB-\xD0\xE5\xE7\xF3\xEB\xFC\xF2\xE0\xF2 \xEF\xF0\xEE\xE2\xE5\xF0\xEA\xE8.txt";

// Indexed directly by the object's Type in one(), so the order must follow the MHD_ values from 0
// up to MHD_HTML.
const char *const kKindNames[] = {
    "MHD_BEGIN_MAIN_MESSAGE", "MHD_END_MAIN_MESSAGE", "MHD_BEGIN_ATTACH_MESSAGE",
    "MHD_END_ATTACH_MESSAGE", "MHD_BODY", "MHD_ATTACHMENT", "MHD_FROM", "MHD_TO", "MHD_CC",
    "MHD_BCC", "MHD_DATE", "MHD_SUBJECT", "MHD_MIME_MESSAGE", "MHD_HTML"};

std::string text(const char *p) { return p ? p : ""; }
// Takes the length from the object instead of looking for a terminator, so zero bytes inside an
// attachment survive. A null pointer or zero length gives an empty string.
std::string bytes(const void *p, DWORD n) {
  return p && n ? std::string(static_cast<const char *>(p), n) : std::string();
}

bool is_receipt_name(const std::string &name) {
  return gw::equal_nocase_1251(name, "TMRNOTIF.TXT") || gw::equal_nocase_1251(name, kReceiptNameRu);
}

// Files with these extensions stay plain attachments whatever their Content-Id.
bool keeps_plain(const std::string &name) {
  // Only the part from the last dot counts: "scan.old.PDF" is compared as ".pdf", while
  // "a.pdf.txt" gives ".txt" and is not kept plain.
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = gw::to_lower_1251(name.substr(dot));
  return ext == ".pdf" || ext == ".tif" || ext == ".docx" || ext == ".doc";
}

uint32_t add_file(nfmessage &out, const std::string &name, const std::string &data,
                  const std::string &type, const std::string &subtype, const std::string &cid) {
  out.atts.emplace_back();
  nfatt &element = out.atts.back();
  uint32_t rc = element.allocSimple();
  if (rc) {
    // On failure the new element is removed, so out holds no attachment without its file part.
    out.atts.pop_back();
    return open_push(rc, "nfa.allocSimple", kFunc);
  }
  element.simple->filename = name;
  element.simple->mimetype = type;
  element.simple->subtype = subtype;
  element.simple->contentid = cid;
  element.simple->data = data;
  return 0;
}

// A kept Content-Id file: an inline image when the HTML body refers to it.
uint32_t add_related(nfmessage &out, const MHA_OBJECT &o) {
  const std::string name = text(o.NameAttachment);
  const std::string cid = text(o.ContentIdAttachment);
  const std::string data = bytes(o.DataAttachment, o.LengthAttachment);
  // The Content-Id is looked for as plain text anywhere in the HTML, exactly as the object carries
  // it.
  if (!out.htmlbody.empty() && out.htmlbody.find(cid) != std::string::npos) {
    // The extension becomes the image subtype: "logo.png" gives image/png. A name without a dot is
    // used whole, so "logo" gives image/logo.
    size_t dot = name.rfind('.');
    return add_file(out, name, data, "image", dot == std::string::npos ? name : name.substr(dot + 1),
                    cid);
  }
  // Without a reference in the HTML the file is added as an ordinary attachment and its Content-Id
  // is dropped.
  return add_file(out, name, data, "application", "octet-stream", "");
}

// Each level of attached messages is one level() call with its own kept list and main_mode, while
// all levels draw from the same decoder in ctx_. The objects therefore have to be consumed
// strictly in the order of the chain.
class rebuilder {
 public:
  rebuilder(CSession &session, openctx &ctx) : session_(session), ctx_(ctx) {}

  uint32_t level(nfmessage &out, int depth) {
    // The outermost message is depth 0, so depth 100 is still accepted and 101 is refused.
    if (depth > kMaxRebuildDepth) return open_push(0x8007000Du, "depth", kFunc);
    std::list<MHA_OBJECT *> kept;
    uint32_t rc = walk(out, depth, kept);
    // Files with a Content-Id wait until the level has been read, because the HTML body may come
    // after them in the chain. The loop also runs when walk failed, since this list is what still
    // owns those objects; the first error is the one returned.
    for (MHA_OBJECT *o : kept) {
      uint32_t r = add_related(out, *o);
      if (!rc) rc = r;
      jlvl(1, "Before ObjectFree");
      ctx_.codec.ObjectFree(o);
    }
    return rc;
  }

 private:
  uint32_t walk(nfmessage &out, int depth, std::list<MHA_OBJECT *> &kept) {
    bool main_mode = false;
    MHA_OBJECT *o = nullptr;
    uint32_t rc = 0;
    for (;;) {
      // Cleared before each extraction, so a null pointer after a successful call means that the
      // chain has ended.
      o = nullptr;
      int r = ctx_.codec.DecodeExtract(&o);
      if (r) {
        open_push(uint32_t(r), "MHA_decode_extract", kFunc);
        // The decoder's own code is only pushed; callers see kDecodeFailed for any extraction
        // error.
        return kDecodeFailed;
      }
      if (!o) {
        jlvl(1, "Object == NULL");
        return 0;
      }
      bool keep = false, end = false;
      rc = one(*o, out, depth, main_mode, keep, end);
      // Each object has one owner from here: the kept list, or nobody once it is freed. What one()
      // needs from a freed object it has already copied into strings.
      if (keep) kept.push_back(o);
      else ctx_.codec.ObjectFree(o);
      if (rc || end) return rc;
    }
  }

  // Applies one object to out. main_mode is switched on by the main message's begin object and
  // stays on for the rest of that level; under it To, Cc, Bcc and date objects are ignored, and
  // the sender goes to ctx_ instead of out.
  uint32_t one(MHA_OBJECT &o, nfmessage &out, int depth, bool &main_mode, bool &keep, bool &end) {
    if (o.Type >= 0 && o.Type <= MHD_HTML) jlvl(1, "%s", kKindNames[o.Type]);
    switch (o.Type) {
      case MHD_BEGIN_MAIN_MESSAGE: main_mode = true; return 0;
      case MHD_END_MAIN_MESSAGE:
      case MHD_END_ATTACH_MESSAGE: end = true; return 0;
      case MHD_BEGIN_ATTACH_MESSAGE: return attached(out, depth, end);
      case MHD_BODY: out.textbody = bytes(o.Body, o.LengthBody); return 0;
      case MHD_HTML: out.htmlbody = bytes(o.Html, o.LengthHtml); return 0;
      case MHD_ATTACHMENT: return attachment(o, out, main_mode, keep);
      case MHD_FROM: from(o, out, main_mode); return 0;
      case MHD_TO:
      case MHD_CC:
      case MHD_BCC:
        if (!main_mode) recipient(o, out);
        return 0;
      case MHD_DATE:
        if (!main_mode) out.date = FileTimeToUnixTime(&o.Date);
        return 0;
      case MHD_SUBJECT: subject(o, out, main_mode); return 0;
      default: return 0;  // a ready MIME message and unknown kinds
    }
  }

  uint32_t attached(nfmessage &out, int depth, bool &end) {
    out.atts.emplace_back();
    nfatt &element = out.atts.back();
    uint32_t rc = element.allocEmbedded();
    // The nested call reads on from the same chain up to the end object of the attached message,
    // so the caller's loop continues with what follows it.
    if (!rc) rc = level(*element.embedded, depth + 1);
    if (ZV_FAILED(rc)) {
      // A nested message that failed is removed whole, so out never shows a partly rebuilt one.
      out.atts.pop_back();
      open_push(rc, "MHD_BEGIN_ATTACH_MESSAGE:RebuildMes", kFunc);
      end = true;
      return rc;
    }
    return 0;
  }

  uint32_t attachment(MHA_OBJECT &o, nfmessage &out, bool main_mode, bool &keep) {
    jlvl(1, "MHD_ATTACHMENT: Object->LengthAttachment = %ld", long(o.LengthAttachment));
    const std::string name = text(o.NameAttachment);
    const std::string data = bytes(o.DataAttachment, o.LengthAttachment);
    // A receipt is recognised only in the main message of an archived INBOX record. Collecting its
    // data does not consume the file: it is still added as an attachment below.
    if (main_mode && ctx_.archive && ctx_.record &&
        path_has_component(ctx_.record->fname(), "INBOX") && is_receipt_name(name))
      ctx_.receipts.push_back(data);  // filed once the crypto-context lock is free
    const std::string cid = text(o.ContentIdAttachment);
    if (!cid.empty() && !keeps_plain(name)) {
      jlvl(1, "Attach ContentId: %s", cid.c_str());
      // Nothing is added yet. The flag makes walk() pass the object to level(), which adds the
      // file and frees the object.
      keep = true;
      return 0;
    }
    return add_file(out, name, data, "application", "octet-stream", "");
  }

  void from(const MHA_OBJECT &o, nfmessage &out, bool main_mode) {
    if (main_mode) {
      ctx_.inner_name = text(o.From.Name);
      ctx_.inner_address = text(o.From.Address);
      ctx_.inner_type = text(o.From.TypeAddress);
      return;
    }
    out.sendername = text(o.From.Name);
    out.senderaddr = text(o.From.Address);
    out.senderaddrtype = text(o.From.TypeAddress);
    out.senderkind = 0;
  }

  void recipient(const MHA_OBJECT &o, nfmessage &out) {
    const MHA_ADDRESS &a = o.Type == MHD_TO ? o.To : o.Type == MHD_CC ? o.Cc : o.Bcc;
    nfrecipient r;
    r.name = text(a.Name);
    r.address = text(a.Address);
    r.addrtype = text(a.TypeAddress);
    // The same numbers that NFMEncodeMes switches on: 1 for To, 2 for Cc, 3 for Bcc.
    r.kind = o.Type == MHD_TO ? 1 : o.Type == MHD_CC ? 2 : 3;
    out.recips.push_back(r);
  }

  void subject(const MHA_OBJECT &o, nfmessage &out, bool main_mode) {
    const std::string s = text(o.Subject);
    jlvl(1, "MHD_SUBJECT: %s", s.c_str());
    if (!main_mode) {
      out.subject = s;
      return;
    }
    ctx_.codec.subject = s;
    // The bare subject always goes to the codec, but out gets it without the prefix only for a
    // protected message with InSaveType 2. With the prefix "[S] " and flags 0x1, "Report" stays
    // "Report" for type 2 and becomes "[S] Report" for type 1.
    if ((ctx_.codec.flags & 0x3) && ctx_.codec.InSaveType == 2)
      out.subject = s;
    else
      out.subject = (session_.cfg ? session_.cfg->subject_prefix : std::string()) + s;
  }

  CSession &session_;
  openctx &ctx_;
};

}  // namespace

// Starts at depth 0 with the decoder already set up in ctx; besides filling out, it leaves the
// inner sender, the bare subject and any receipts in ctx.
uint32_t CSession::RebuildMes(openctx *ctx, nfmessage &out) {
  if (!ctx) return kInvalidArg;
  return rebuilder(*this, *ctx).level(out, 0);
}
