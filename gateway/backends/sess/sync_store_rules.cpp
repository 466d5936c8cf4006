// Hide and restore rules, the orphan sweep and the removal of interrupted downloads.
#include <algorithm>
#include <mutex>
#include <string_view>
#include <vector>

#include "backends/sess/sync_store.h"
#include "core/session.h"
#include "core/shared/cs_lock.h"
#include "fs/file_ops.h"
#include "jlog/jlog.h"
#include "store/store_text.h"
#include "zcom_base.h"

namespace sync_store {
namespace {

constexpr unsigned kTrace = 8;

bool file_exists(const std::string &path) {
  struct ::stat st;
  return zv::stat_path(path, st) && S_ISREG(st.st_mode);
}

// What an interrupted download leaves: "<name>.prefetch" and the temporary files of its
// write, "<name>.prefetch.tmp<any>"; letter case ignored, as the file searches for
// "*.prefetch" and "*.prefetch.tmp*" matched them.
bool is_prefetch_debris(std::string_view text) {
  constexpr std::string_view kSuffix = ".prefetch", kTemp = ".prefetch.tmp";
  if (store_text::ends_with_nocase(text, kSuffix)) return true;
  for (size_t at = text.find('.'); at != std::string_view::npos && at + kTemp.size() <= text.size();
       at = text.find('.', at + 1))
    if (store_text::equal_nocase(text.substr(at, kTemp.size()), kTemp)) return true;
  return false;
}

}  // namespace

bool input_flags_hide(uint32_t crflags, uint32_t input_flags) {
  return (!(crflags & kCrEncrypted) && (input_flags & kInputHideUnencrypted)) ||
         (!(crflags & kCrSigned) && (input_flags & kInputHideUnsigned));
}

bool hide_rule_applies(const folder_pass &pass, uint32_t crflags) {
  return !pass.keep_visible && pass.crypto && input_flags_hide(crflags, pass.input_flags);
}

bool apply_hide_rule(folder_pass &pass, const lsyncfmes &entry) {
  if (entry.m_bErased || !hide_rule_applies(pass, entry.crflags)) return false;
  const std::string hidden = entry.fname + ".hid";
  uint32_t rc = zv::rename_no_replace(entry.fname, hidden);
  if (rc != 0) {
    // The message stays visible this time; the next pass tries again.
    push_step(rc, "rename(hid)", pass.function);
    return false;
  }
  pass.pos->ib.erase(entry.fname);
  jlvl(kTrace, "hidden: %s", entry.fname.c_str());
  return true;
}

uint32_t apply_restore_rule(folder_pass &pass, const lsyncfmes &entry) {
  if (entry.m_bErased) return 0;
  // Unlike hiding, restoring does not look at the crypto context.
  if (input_flags_hide(entry.crflags, pass.input_flags)) return 0;
  uint32_t rc = pass.sess->restore_message(pass.folder, entry.fname, pass.pos);
  if (ZV_FAILED(rc)) {
    push_step(rc, "restore_message", pass.function);
    return rc;
  }
  return 0;
}

void orphan_sweep(folder_pass &pass) {
  // The pass's listing, as it is now; every candidate is checked again under the lock.
  // Names only: what is not a file is passed over by the checks under the lock.
  const zv::name_list &names = current_names(pass);
  for (size_t at = 0; at < names.size(); ++at) {
    const std::string_view name = names[at];
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".eml") != 0) continue;
    // Any side file but a tombstone keeps the message: also one the store set aside as
    // damaged, whose message must stay for a person to look at.
    // The temporary file of a side-file write cut short by a crash keeps nothing.
    // The names that begin with the message's name follow it at once in the sorted list, its
    // side files "<name>.hdr*" among them: one walk of the list, no copy of any name.
    bool kept = false;
    std::vector<std::string> unfinished;
    const size_t base = name.size() + 4;
    for (size_t next = at + 1;
         next < names.size() && names[next].compare(0, name.size(), name) == 0; ++next) {
      const std::string_view other = names[next];
      if (other.size() < base || other.compare(name.size(), 4, ".hdr") != 0) continue;
      if (!other.compare(base, 4, ".tmp"))
        unfinished.emplace_back(other);
      else if (other.substr(base) != ".dlt")
        kept = true;
    }
    if (kept) continue;
    std::string eml;
    eml.reserve(pass.folder.size() + 1 + name.size());
    eml.append(pass.folder).append(1, '/').append(name);
    cs_lock guard(&pass.lock());
    if (file_exists(eml + ".hdr") || file_exists(eml + ".hdr.hid") || !file_exists(eml)) continue;
    jlvl(kTrace, "orphan sweep: delete %s", eml.c_str());
    zv::remove_file(eml);
    for (const auto &temp : unfinished) zv::remove_file(pass.folder + "/" + temp);
    pass.pos->ib.erase(eml);
  }
}

uint32_t remove_stale_prefetch(folder_pass &pass) {
  uint32_t removed = 0;
  auto remove = [&](const std::string &path) {
    cs_lock guard(&pass.lock());
    if (zv::remove_file(path) == 0) {
      ++removed;
      jlvl(kTrace, "interrupted download removed: %s", path.c_str());
    }
  };
  // The pass's listing, names only: a pass over a large folder stats only what it removes.
  // Copied: removing changes the folder, and the next step lists it again.
  std::vector<std::string> debris;
  for (const auto &name : current_names(pass))
    if (is_prefetch_debris(name)) debris.emplace_back(name);
  struct ::stat st;
  for (const auto &name : debris)
    if (stat_name(pass, name, st) && S_ISREG(st.st_mode)) remove(pass.folder + "/" + name);
  return removed;
}

}  // namespace sync_store
