// The table engine: LoadFromTable reads a page's groups, SaveToTable writes back what the
// person changed, replayed by the key-value layer on the file as it is at the close.
#include <algorithm>
#include <cstdio>

#include "fs/data_folder.h"
#include "fs/file_ops.h"
#include "model/page_base.h"
#include "model/texts.h"
#include "tmr_conf.h"

namespace tmrconf {
namespace {

constexpr uint32_t kTextBuffer = 260;
constexpr uint32_t kPathBuffer = 259;

std::string DefaultText(const EditField &f) {
  return f.in_data_folder ? zv::data_folder() + "/" + f.def : std::string(f.def);
}

// The value of one edit field and whether the key was there.
bool LoadEdit(TmrConfKey *key, const EditField &f, std::string &out) {
  char buffer[kTextBuffer] = {};
  switch (f.kind) {
    case kEditNumber: {
      uint32_t n = 0;
      const bool found = TMR_ConfQueryDWORD(key, f.key, &n) == 0;
      if (!found) ParseEditNumber(f.def, 0xFFFFFFFFu, &n);
      out = Format("%u", n);  // as stored: a signed form would be refused on save
      return found;
    }
    case kEditText:
    case kEditPath: {
      const uint32_t size = f.kind == kEditText ? kTextBuffer : kPathBuffer;
      const bool found = TMR_ConfQueryString(key, f.key, buffer, size) == 0;
      out = found ? buffer : DefaultText(f);
      return found;
    }
    default:  // protected text has no default
      out = TMR_ConfQueryProtected(key, f.key, buffer, kTextBuffer) == 0 ? buffer : "";
      return true;
  }
}

ResultCode SaveEdit(TmrConfKey *key, const EditField &f, const std::string &text) {
  if (f.kind == kEditNumber) {
    uint32_t n = 0;
    ParseEditNumber(text, f.max, &n);  // Validate has refused what does not parse
    return TMR_ConfSetDWORD(key, f.key, n);
  }
  if (f.kind == kEditProtected) return TMR_ConfSetProtected(key, f.key, text.c_str());
  return TMR_ConfSetString(key, f.key, text.c_str());
}

// Whether the main file can be written. The key-value layer opens for writing even where
// the file cannot be written (it writes only at the last close), so the page asks the file
// system: the file must be writable when it exists, and its folder, where a save makes the
// new file that replaces it.
bool MainFileWritable() {
  char path[260];
  if (ZV_FAILED(TMR_ConfFilePath(path))) return true;  // the open reports it
  const std::string file = path;
  struct ::stat st {};
  if (zv::stat_path(file, st) && !zv::writable_path(file)) return false;
  return zv::writable_path(zv::folder_of(file));
}

}  // namespace

bool CRXDlgCommon::LoadFromTable(const char *section) {
  TmrConfKey *key = nullptr;
  if (!MainFileWritable() ||
      ZV_FAILED(TMR_ConfOpenKey(&key, section, TMR_KEY_ALL_ACCESS, nullptr))) {
    read_only_ = true;
    if (ZV_FAILED(TMR_ConfOpenKey(&key, section, TMR_KEY_READ, nullptr))) {
      messages_.Show(text::kReadAccessError, Icon::kError);
      return false;
    }
  }
  const PageDescriptor &d = descriptor();
  if (const CheckBoxGroup *g = d.boxes) {
    uint32_t flags = 0;
    flags_defaulted_ = TMR_ConfQueryDWORD(key, g->key, &flags) != 0;
    if (flags_defaulted_) flags = g->def;
    for (int i = 0; i < g->count; ++i)
      values.boxes[size_t(i)] = (flags & g->boxes[i].mask) == g->boxes[i].mask;
  }
  for (int i = 0; d.edits != nullptr && i < d.edits->count; ++i)
    edit_defaulted_[size_t(i)] = !LoadEdit(key, d.edits->fields[i], values.edits[size_t(i)]);
  for (int i = 0; d.combos != nullptr && i < d.combos->count; ++i) {
    const ComboField &f = d.combos->fields[i];
    uint32_t index = 0;
    combo_defaulted_[size_t(i)] = TMR_ConfQueryDWORD(key, f.key, &index) != 0;
    if (combo_defaulted_[size_t(i)]) index = uint32_t(f.def);
    values.combos[size_t(i)] = index < uint32_t(f.item_count) ? int(index) : -1;
  }
  TMR_ConfCloseKey(key);  // nothing was changed: no write
  saved_ = values;
  return true;
}

// The flags word to store: the bits of the boxes the person changed taken from the boxes,
// every other bit as the file holds it now (bits that no box covers included).
uint32_t CRXDlgCommon::FlagsToWrite(uint32_t current, bool *write) const {
  const CheckBoxGroup *g = descriptor().boxes;
  uint32_t changed = 0, shown = 0;
  for (int i = 0; i < g->count; ++i) {
    if (values.boxes[size_t(i)] != saved_.boxes[size_t(i)]) changed |= g->boxes[i].mask;
    if (values.boxes[size_t(i)]) shown |= g->boxes[i].mask;
  }
  *write = changed != 0;
  if (g->radio) return shown;  // one value: the button picked, never mixed with another
  return (current & ~changed) | (shown & changed);
}

bool CRXDlgCommon::SaveToTable(const char *section, SaveMode mode) {
  if (read_only_) return true;
  const PageDescriptor &d = descriptor();
  const bool first_run = mode == SaveMode::kFirstRun;
  std::vector<bool> edit_written(values.edits.size()), combo_written(values.combos.size());
  bool any = false;
  auto writes = [&](TmrConfKey *key) -> ResultCode {
    ResultCode rc = 0;
    auto keep = [&rc](ResultCode r) { rc = ZV_FAILED(rc) ? rc : r; };
    if (const CheckBoxGroup *g = d.boxes) {
      uint32_t current = g->def;
      TMR_ConfQueryDWORDDef(key, g->key, &current, g->def);
      bool write = false;
      const uint32_t flags = FlagsToWrite(current, &write);
      if (write || (first_run && flags_defaulted_)) keep(TMR_ConfSetDWORD(key, g->key, flags));
    }
    for (size_t i = 0; i < values.edits.size(); ++i) {
      if (values.edits[i] == saved_.edits[i] && !(first_run && edit_defaulted_[i])) continue;
      keep(SaveEdit(key, d.edits->fields[i], values.edits[i]));
      edit_written[i] = true;
    }
    for (size_t i = 0; i < values.combos.size(); ++i) {
      if (values.combos[i] < 0) continue;  // no selection: the key keeps its value
      if (values.combos[i] == saved_.combos[i] && !(first_run && combo_defaulted_[i])) continue;
      keep(TMR_ConfSetDWORD(key, d.combos->fields[i].key, uint32_t(values.combos[i])));
      combo_written[i] = true;
    }
    return rc;
  };
  // Nothing to write: the file is not touched.
  auto defaulted = [](const std::vector<bool> &v) {
    return std::find(v.begin(), v.end(), true) != v.end();
  };
  any = values != saved_ || (first_run && (flags_defaulted_ || defaulted(edit_defaulted_) ||
                                           defaulted(combo_defaulted_)));
  if (!any) return true;
  TmrConfKey *key = nullptr;
  if (const ResultCode rc = TMR_ConfOpenKey(&key, section, TMR_KEY_ALL_ACCESS, nullptr);
      ZV_FAILED(rc)) {
    ShowAccessError(rc, section);
    return false;
  }
  const ResultCode written = writes(key);
  const ResultCode closed = TMR_ConfCloseKey(key);  // the file is written here
  const ResultCode rc = ZV_FAILED(written) ? written : closed;
  if (ZV_FAILED(rc)) {
    messages_.Show(Format(text::kWriteError, rc), Icon::kError);
    return false;
  }
  saved_ = values;
  flags_defaulted_ = false;
  for (size_t i = 0; i < edit_written.size(); ++i)
    if (edit_written[i]) edit_defaulted_[i] = false;
  for (size_t i = 0; i < combo_written.size(); ++i)
    if (combo_written[i]) combo_defaulted_[i] = false;
  return true;
}

}  // namespace tmrconf
