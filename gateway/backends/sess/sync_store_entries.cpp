// Local and remote entries of a synchronised folder: preparation of a pass, the shared part
// of reading a side file, identifier matching, error entries and path checks.
#include <mutex>

#include "backends/sess/sync_store.h"
#include "core/crypto/cryptoctx.h"
#include "core/process_globals.h"
#include "core/session.h"
#include "core/shared/conf_file.h"
#include "core/shared/cs_lock.h"
#include "jlog/jlog.h"
#include "store/side_file.h"
#include "zcom_base.h"

namespace {
constexpr unsigned kTrace = 8;
}

bool SameUid(const std::string &a, const std::string &b) {
  jlvl(kTrace, "m_sUid: %s; pe.m_sUid: %s", a.c_str(), b.c_str());
  return a == b;
}

namespace sync_store {

// Only records the failure on stack 1; the caller still has to return the code itself.
void push_step(uint32_t code, const char *step, const char *function) {
  ZMSTACK_Write(1, kStepFailed, code, step, function);
}

// Whatever was already on stack 1 is cleared together with the notice, so push nothing there that
// must outlive this call.
void event_notice(const std::string &text) {
  ZMSTACK_Write(1, kInfoText, text.c_str());
  RXPrintError(nullptr, 1);
  ZMSTACK_Clear(1);
}

// The pass keeps a pointer to the session, so the session must outlive it. After a nonzero return
// the pass is only partly filled and must not be used.
uint32_t prepare(CSession &sess, const std::string &folder, const std::string &email,
                 const char *function, folder_pass &pass) {
  pass.sess = &sess;
  pass.folder = folder;
  pass.email = email;
  pass.function = function;
  {
    // The list lock covers just the lookup and its check; it is released before the session is
    // asked for the input flags.
    cs_lock guard(&gw::g_cs_glelist);
    pass.pos = gle::find(folder);
    if (!gle_valid(pass.pos)) {
      push_step(kStepFailed, "mbox_found", function);
      return kStepFailed;
    }
  }
  // A null result is no failure: hide_rule_applies then hides nothing.
  pass.crypto = FindCryptoContext(email);
  uint32_t rc = sess.GetInputFlags(pass.input_flags);
  if (ZV_FAILED(rc)) {
    push_step(rc, "GetInputFlags", function);
    return rc;
  }
  return 0;
}

// Size is the one key that must be present. entry.status gets the same value as the return, on
// failure as well as on success.
int32_t read_side_common(lsyncfmes &entry, conf_file &cf, const std::string &path,
                         const char *entry_function, bool &has_entryid) {
  has_entryid = false;
  entry.fname = path;
  uint32_t rc = static_cast<uint32_t>(cf.status);
  if (ZV_FAILED(rc)) {
    push_step(rc, "conf_file C-tor", entry_function);
    entry.status = static_cast<int32_t>(rc);
    return entry.status;
  }
  uint32_t value = 0;
  if (conf_rc(side_file::get_crflags(cf, &value)) == 0) {
    entry.crflags = value;
  } else {
    // Without the key the message counts as neither encrypted nor signed, which is what
    // input_flags_hide then judges.
    entry.crflags = 0;
    ZMSTACK_Clear(3);
  }
  value = 0;
  rc = conf_rc(side_file::get_size(cf, &value));
  if (ZV_FAILED(rc)) {
    push_step(rc, "cf.GetULONG(size)", entry_function);
    entry.status = static_cast<int32_t>(rc);
    return entry.status;
  }
  entry.size = value;
  std::string id;
  // A missing entryid leaves m_sUid as it was, so callers must look at has_entryid first.
  if (conf_rc(side_file::get_entryid(cf, id)) == 0) {
    has_entryid = true;
    entry.m_sUid = id;
    jlvl(kTrace, "entryid: %s", id.c_str());
  }
  entry.status = 0;
  return 0;
}

// Bytes from 0x80 up pass, so UTF-8 names are accepted.
bool safe_component(const std::string &name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  return true;
}

bool safe_relative_path(const std::string &name) {
  if (name.empty()) return false;
  size_t start = 0;
  while (true) {
    size_t slash = name.find('/', start);
    // For the last part slash is npos and the count runs past the end, which substr cuts to the
    // rest. "/a", "a//b" and "a/" each yield an empty part and are refused.
    if (!safe_component(name.substr(start, slash - start))) return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

// Letters of either case and odd lengths pass; an empty text does not.
bool safe_hex(const std::string &text) {
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

}  // namespace sync_store
