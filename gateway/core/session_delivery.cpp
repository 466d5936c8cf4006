// CSession::OnDeliveryExtension: which side file a newly downloaded message gets, by its
// protection and the input rules.
//
// A message is hidden or deleted only on what its header scan really found: when the message
// cannot be parsed or the scan of its protected container fails, it stays visible (".hdr"),
// never taken for an unprotected one.
#include <mutex>

#include "core/crypto/cryptoctx.h"
#include "core/crypto/encdecctx.h"
#include "core/mime/mfmessage.h"
#include "core/open/open_internal.h"
#include "core/session.h"
#include "core/shared/func_trace.h"
#include "core/text/mailbox_names.h"
#include "jlog/jlog.h"
#include "zcom_base.h"

namespace {

const char kFunc[] = "CSession::OnDeliveryExtension";

constexpr uint32_t kDeleteUnencryptedInbox = 0x1;
constexpr uint32_t kHideUnencrypted = 0x2;
constexpr uint32_t kDeleteUnsigned = 0x4;
constexpr uint32_t kHideUnsigned = 0x8;
constexpr uint32_t kSmimeUnprocessed = 0x1000;

// The extension by the protection flags and the input rules.
std::string extension_for(const std::string &folder, uint32_t input, uint32_t flags) {
  const bool encrypted = flags & 0x1, is_signed = flags & 0x2;
  if ((path_has_component(folder, "INBOX") && !encrypted && (input & kDeleteUnencryptedInbox)) ||
      (!is_signed && (input & kDeleteUnsigned)))
    return ".hdr.dlt";
  if ((!encrypted && (input & kHideUnencrypted)) || (!is_signed && (input & kHideUnsigned)))
    return ".hdr.hid";
  return ".hdr";
}

}  // namespace

std::string CSession::OnDeliveryExtension(const std::string &folder, uint32_t input_flags,
                                          const char *mime_text, uint32_t *crflags) {
  nfmessage message;
  bool converted = false;
  if (FindCryptoContext(EmailFromPath(folder))) {
    mfmessage mfm(mime_text ? std::string(mime_text) : std::string());
    uint32_t rc = mfm.mf2nf(message);
    if (!rc && !mfm.text().empty() && !mfm.gmime()) rc = 0x8007000Du;  // not a MIME message
    if (rc) open_push(rc, "mfm.mf2nf", kFunc);
    converted = rc == 0;
  }
  return OnDeliveryExtension(folder, input_flags, message, converted, crflags);
}

std::string CSession::OnDeliveryExtension(const std::string &folder, uint32_t input_flags,
                                          nfmessage &message, bool converted,
                                          uint32_t *crflags) {
  func_trace trace(kFunc, 1);
  const std::string email = EmailFromPath(folder);
  cryptoctx *crypto = FindCryptoContext(email);
  if (!crypto) {
    jlvl(1, "No cryptocontext was found for email: %s", email.c_str());
    return ".hdr";
  }
  if (!converted) {
    jlvl(1, "Message could not be examined; kept visible");
    return ".hdr";
  }
  uint32_t flags = 0;
  const nfattSimple *single =
      message.atts.size() == 1 ? message.atts.front().simple : nullptr;
  const std::string name = single ? single->filename : std::string();
  const bool passed_on = name == "smime.p7m" && (input_flags & kSmimeUnprocessed);
  if (single && !passed_on && (name == "tmr$vlzh.zdt" || name == "smime.p7m")) {
    encdecctx codec;
    codec.crypto = crypto;
    uint32_t rc;
    {
      std::lock_guard<std::mutex> lock(crypto->lock());
      rc = codec.IsProtected(message);
    }
    if (rc) {
      jlvl(1, "Header scan failed (0x%X); message kept visible", rc);
      if (crflags) *crflags = 0;
      return ".hdr";
    }
    flags = codec.flags;
  }
  if (crflags) *crflags = flags;
  return extension_for(folder, input_flags, flags);
}
