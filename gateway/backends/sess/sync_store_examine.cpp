// One parse of a downloaded message for its side file.
#include "backends/sess/sync_store_examine.h"

#include <gmime/gmime.h>

#include "core/cfg_params.h"
#include "core/mime/mfmessage.h"
#include "core/mime/mime_gmime.h"
#include "core/mime/nfmessage.h"
#include "core/session.h"
#include "zcom_base.h"

namespace sync_store {
namespace {

// Date and receipt hash straight from the parsed header, for a message that did not convert.
void header_facts(GMimeMessage *parsed, message_facts &facts) {
  bool present = false;
  std::string date = header_text(GMIME_OBJECT(parsed), "Date", &present);
  if (present) {
    if (GDateTime *dt = g_mime_utils_header_decode_date(date.c_str())) {
      facts.date = g_date_time_to_unix(dt);
      g_date_time_unref(dt);
    }
  }
  facts.notifhash = header_text(GMIME_OBJECT(parsed), "X-TmrNotif-Hash");
}

}  // namespace

message_facts examine_download(folder_pass &pass, const std::string &text,
                               const std::string &prefetch) {
  message_facts facts;
  mfmessage mfm(text);
  GMimeMessage *parsed = mfm.gmime();
  nfmessage nfm;
  const uint32_t conv = mfm.mf2nf(nfm);
  // A text that is not a MIME message converts to an empty one: it is not examined.
  const bool converted = conv == 0 && (text.empty() || parsed != nullptr);
  if (parsed && conv == 0) {
    facts.date = nfm.date;
    facts.notifhash = nfm.notifhash;
  }
  facts.ext = pass.sess->OnDeliveryExtension(pass.folder, pass.input_flags, nfm, converted,
                                             &facts.crflags);
  if (facts.ext.empty()) {
    facts.noted = true;
    // The message could not be classified: kept hidden rather than dropped; the restore
    // rule shows it when the input rules allow an unprotected message.
    push_step(static_cast<uint32_t>(-1), "OnDeliveryExtension", pass.function);
    ZMSTACK_Write(1, kFreeText, prefetch.c_str());
    facts.ext = ".hdr.hid";
    facts.crflags = 0;
  }
  if (!parsed) {
    facts.noted = true;
    push_step(kStepFailed, "mfmessage C-tor", pass.function);
  } else if (conv != 0) {
    facts.noted = true;
    push_step(kStepFailed, "mfm.mf2nf", pass.function);
    header_facts(parsed, facts);
  }
  if (pass.keep_visible && facts.ext == ".hdr.hid") facts.ext = ".hdr";
  return facts;
}

bool archived_on_arrival(const folder_pass &pass, const message_facts &facts) {
  const CfgParams *cfg = pass.sess->cfg;
  return cfg && cfg->users_folder_created != 0 && (facts.crflags & (kCrEncrypted | kCrSigned)) &&
         facts.date != 0 && facts.date < cfg->users_folder_created;
}

}  // namespace sync_store
