// Uid allocation for one new message and bringing a hidden message back into its mailbox
// (both done by the store), and the incoming-message policy.
#include "core/cfg_params.h"
#include "core/process_globals.h"
#include "core/session.h"
#include "core/shared/conf_file.h"
#include "core/shared/func_trace.h"
#include "store/mailbox_uids.h"
#include "store/store_text.h"
#include "zcom_base.h"

// Hands uid allocation and the return of hidden messages to the mailbox functions of the store,
// whose results come back unchanged, and reads the incoming-message flags from the configuration
// itself. The one-message form of GetUids is the counted form with a count of 1.
uint32_t CSession::GetUids(const std::string &folder, uint32_t &uid, uint32_t &uid_validity) {
  return mailbox::next_uids(folder, 1, uid, uid_validity);
}

uint32_t CSession::GetUids(const std::string &folder, uint32_t count, uint32_t &first,
                           uint32_t &uid_validity) {
  return mailbox::next_uids(folder, count, first, uid_validity);
}

uint32_t CSession::GetInputFlags(uint32_t &flags) {
  uint32_t rc = 0;
  func_trace_ret trace("CSession::GetInputFlags", 1, &rc);
  // A null cfg and a cfg without a path both fall back to the process-wide path.
  const char *path = cfg && cfg->confpath ? cfg->confpath : gw::g_confpath;
  conf_file ccf(path);
  // A constructor returns no code, so the outcome of opening is taken from status before a value
  // is read.
  if (ZV_FAILED(rc = static_cast<uint32_t>(ccf.status))) {
    store_text::push_step(rc, "conf_file C-tor", "CSession::GetInputFlags");
    return rc;
  }
  if (ZV_FAILED(rc = ccf.GetULONG("TmrSmime", "InputMessageFlags", &flags))) {
    store_text::push_step(rc, "ccf.GetULONG(InputMessageFlags)", "CSession::GetInputFlags");
    return rc;
  }
  return rc = 0;
}

uint32_t CSession::restore_message(const std::string &folder, const std::string &hidden_side_file,
                                   gle::position pos) {
  return mailbox::restore_message(folder, hidden_side_file, pos);
}
