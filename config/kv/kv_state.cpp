// Opening and closing keys, the file path, and writing the changes back.
#include "kv_state.h"

#include <unistd.h>

#include <cstring>

#include "fs/data_folder.h"
#include "fs/file_ops.h"
#include "fs/path_text.h"
#include "tmr_conf.h"

namespace tmrkv {

namespace {

constexpr size_t kMaxExeFolder = 242;  // so that "config/tmrdrq.cfg" still fits in 259

ResultCode apply_pending(ConfigNode *head, void *context) {
  for (const Edit &e : *static_cast<std::vector<Edit> *>(context))
    if (ResultCode rc = apply(head, e); ZV_FAILED(rc)) return rc;
  return 0;
}

}  // namespace

State &state() {
  // Never destroyed: worker threads may still close keys while the process ends.
  static State *s = new State();
  return *s;
}

ResultCode apply(ConfigNode *head, const Edit &e) {
  switch (e.kind) {
    case Edit::kPutString:
      return ZCONF_PutString(head, e.section.c_str(), e.key.c_str(), e.text.c_str(), e.key_type);
    case Edit::kPutULong:
      return ZCONF_PutULONG(head, e.section.c_str(), e.key.c_str(), e.number);
    case Edit::kPutBin:
      return ZCONF_PutBin(head, e.section.c_str(), e.key.c_str(), e.bytes.data(),
                          int(e.bytes.size()));
    case Edit::kDeleteSection: {
      ResultCode rc = ZCONF_DeleteSection(head, e.section.c_str());
      return rc == ZE_CONF_NO_SECTION ? 0 : rc;  // gone already on the current file
    }
  }
  return TMR_E_INVALIDARG;
}

ResultCode change(const Edit &edit, bool mark_modified) {
  State &s = state();
  if (ResultCode rc = apply(&s.shared, edit); ZV_FAILED(rc)) return rc;
  s.pending.push_back(edit);
  if (mark_modified) s.modified = 1;
  return 0;
}

bool usable(const TmrConfKey *key) { return key != nullptr && state().open_count > 0; }

}  // namespace tmrkv

using tmrkv::State;
using tmrkv::state;

extern "C" {

const char *TMR_ConfSection(void) { return "TmrSmime"; }

ResultCode TMR_ConfFilePath(char *path) {
  char value[260];
  if (getenv("TMRDRQ_CONF") != nullptr) {
    ResultCode rc = ZCONF_getenv("TMRDRQ_CONF", value, sizeof value);
    if (ZV_FAILED(rc)) return rc;
    std::string p = value;
    if (p.empty() || (p.back() != '/' && p.back() != '\\')) p += '/';
    p += "tmrdrq.cfg";
    if (p.size() > TMR_CONF_MAX_NAME) return ZE_CONF_BUFFER;
    std::memcpy(path, p.c_str(), p.size() + 1);
    return 0;
  }
  const std::string exe_folder = zv::program_folder();
  std::string folder;
  if (exe_folder.empty() || !zv::path_from_fs(exe_folder, folder)) return 0xFFFFFFFFu;
  if (folder.size() > tmrkv::kMaxExeFolder) return 0xFFFFFFFFu;
  std::string p = folder + "config/tmrdrq.cfg";
  std::memcpy(path, p.c_str(), p.size() + 1);
  return 0;
}

ResultCode TMR_ConfOpenKey(TmrConfKey **key, const char *section, uint32_t access, void *) {
  if (key == nullptr || section == nullptr || std::strlen(section) > TMR_CONF_MAX_NAME)
    return TMR_E_INVALIDARG;
  State &s = state();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (s.open_count == 0) {
    char read_path[sizeof s.path];
    std::memcpy(read_path, s.path, sizeof read_path);
    char found[sizeof s.path];
    ResultCode rc = TMR_ConfFilePath(found);
    if (ZV_FAILED(rc)) return rc;
    // Written only when it changed: other threads read it through the library's pointer
    // without this layer's lock (a crypto context made while another one encodes).
    if (std::strcmp(found, s.path) != 0) std::memcpy(s.path, found, sizeof s.path);
    // The library keeps the pointer: it must be the state's own path.
    ZCONF_PutParam(nullptr, s.path, nullptr, nullptr);
    rc = tmrkv::load_if_changed(s, read_path);
    if (ZV_FAILED(rc)) {
      tmrkv::release_shared(s, false);
      return rc;
    }
  }
  void *block = nullptr;
  ResultCode rc = ZMEM_alloc(sizeof(TmrConfKey), &block);
  if (ZV_FAILED(rc) || block == nullptr) {
    if (s.open_count == 0) tmrkv::release_shared(s, false);
    return ZV_FAILED(rc) ? rc : ZE_NO_MEMORY;
  }
  auto *k = static_cast<TmrConfKey *>(block);
  std::snprintf(k->section, sizeof k->section, "%s", section);
  k->access = access;
  ++s.open_count;
  ZMSTACK_Clear(ZMSTACK_LOG | ZMSTACK_USER);
  *key = k;
  return 0;
}

ResultCode TMR_ConfFlush(void) {
  State &s = state();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (!s.modified) return 0;
  // The changes are replayed on the file as it is now, under its writer lock, so that keys
  // written meanwhile by others survive; the shared copy becomes the written file.
  ResultCode rc = ZCONF_UpdateFile(s.path, tmrkv::apply_pending, &s.pending, &s.shared);
  if (ZV_FAILED(rc)) return rc;
  s.pending.clear();
  s.modified = 0;
  return 0;
}

ResultCode TMR_ConfCloseKey(TmrConfKey *key) {
  State &s = state();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (key == nullptr || s.open_count <= 0) return TMR_E_INVALIDARG;
  ResultCode rc = 0;
  if (--s.open_count == 0) {
    const bool untouched = s.pending.empty() && !s.modified;
    if (s.path[0] != '\0') rc = TMR_ConfFlush();
    tmrkv::release_shared(s, untouched);
    if (!s.modified) s.pending.clear();
  }
  ZMEM_free(key);
  return rc;
}

ResultCode TMR_ConfDeleteKey(const char *section, void *) {
  State &s = state();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (section == nullptr || s.open_count <= 0) return TMR_E_INVALIDARG;
  tmrkv::Edit e{tmrkv::Edit::kDeleteSection, section, "", "", 0, 0, {}};
  return tmrkv::change(e, false);
}

}  // extern "C"
