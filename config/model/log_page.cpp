#include "model/log_page.h"

#include <cctype>

#include "model/kv_write.h"
#include "model/texts.h"
#include "tmr_conf.h"

namespace tmrconf {
namespace {

constexpr char kLogSection[] = "Log";
constexpr char kStoredPeriod[] = "UpdatePeriod";    // as stored, without the page's translation
constexpr uint32_t kShownPeriods[] = {0, 1, 3, 4};  // one file, by size, monthly, daily

struct NumberKey {
  const char *key;
  uint32_t def;
};
constexpr NumberKey kFormatNumbers[] = {
    {"HeadersNum", 2}, {"RepeatCount", 3}, {"RepeatDelay", 10}, {"IsGMT", 0}};

// The spins beside the retention (days) and size limit (kilobytes) edits.
struct Spin {
  int32_t control;
  uint32_t min, max;
};
constexpr Spin kSpins[] = {{1032, 1, 1000}, {1044, 10, 1000}};

bool Shown(uint32_t stored) {
  for (uint32_t p : kShownPeriods)
    if (p == stored) return true;
  return false;
}

// Hexadecimal digits after an optional "0x" up to the first other character; 0 when there
// are none. False when the number does not fit 32 bits.
bool ParseHex(const std::string &text, uint32_t *value) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 2])))
    i += 2;
  uint64_t n = 0;
  for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i) {
    const char c = char(std::tolower(static_cast<unsigned char>(text[i])));
    n = n * 16 + uint64_t(c <= '9' ? c - '0' : c - 'a' + 10);
    if (n > 0xFFFFFFFFu) return false;
  }
  *value = uint32_t(n);
  return true;
}

}  // namespace

CRXProtokol::CRXProtokol(CRxconfigDlg &owner, Messages &messages)
    : CRXDlgCommon(kPageLog, owner, messages) {}

void CRXProtokol::Load() {
  if (!LoadFromTable(kLogSection)) return;
  TmrConfKey *key = nullptr;
  if (ZV_FAILED(TMR_ConfOpenKey(&key, kLogSection, TMR_KEY_READ, nullptr))) return;
  uint32_t stored = 0;
  unshown_period = -1;
  if (TMR_ConfQueryDWORD(key, kStoredPeriod, &stored) == 0 && !Shown(stored)) {
    // The translation would show it as another period (2, yearly, as "by size") or as two
    // buttons at once: no button is shown and nothing is written unless one is picked.
    unshown_period = stored;
    values.boxes.assign(values.boxes.size(), false);
    ResetSaved();
  }
  uint32_t level = 0;
  TMR_ConfQueryDWORDDef(key, "dbglvl", &level, 0);
  debug_level = Format("0x%08X", level);
  TMR_ConfCloseKey(key);
}

bool CRXProtokol::SpinRange(int32_t control, uint32_t *min, uint32_t *max) {
  for (const Spin &spin : kSpins) {
    if (spin.control != control) continue;
    *min = spin.min;
    *max = spin.max;
    return true;
  }
  return false;
}

std::string CRXProtokol::Validate() const {
  const EditList &edits = *descriptor().edits;
  for (int i = 0; i < edits.count; ++i) {
    const EditField &f = edits.fields[i];
    uint32_t min = 0, max = 0, n = 0;
    const std::string &typed = values.edits[size_t(i)];
    if (!SpinRange(f.control, &min, &max) || typed == saved().edits[size_t(i)]) continue;
    if (!ParseEditNumber(typed, max, &n) || n < min)
      return Format(text::kRangeError, f.key, min, max);
  }
  return CRXDlgCommon::Validate();
}

bool CRXProtokol::OnDebugLevelChange(const std::string &text) {
  uint32_t level = 0;
  if (read_only() || !ParseHex(text, &level)) return false;
  const ResultCode rc = KvWrite(
      kLogSection, [level](TmrConfKey *key) { return TMR_ConfSetDWORD(key, "dbglvl", level); });
  if (ZV_FAILED(rc)) return false;  // the field keeps the text; the file keeps its value
  SetModified();
  return true;
}

// The format keys the log module requires (HeadersNum, Header1, ...): written with their
// defaults where the file lacks them; values another program wrote stay as they are.
bool CRXProtokol::AddMissingFormatKeys() {
  const ResultCode rc = KvWrite(kLogSection, [](TmrConfKey *key) {
    ResultCode result = 0;
    auto keep = [&result](ResultCode r) { result = ZV_FAILED(result) ? result : r; };
    uint32_t n = 0;
    for (const NumberKey &k : kFormatNumbers)
      if (TMR_ConfQueryDWORD(key, k.key, &n) != 0) keep(TMR_ConfSetDWORD(key, k.key, k.def));
    const char *texts[][2] = {
        {"Header1", text::kLogHeader1}, {"Header2", text::kLogHeader2}, {"Delimiter", ","}};
    char buffer[260];
    for (const auto &t : texts)
      if (TMR_ConfQueryString(key, t[0], buffer, sizeof buffer) != 0)
        keep(TMR_ConfSetString(key, t[0], t[1]));
    return result;
  });
  if (ZV_FAILED(rc)) messages_.Show(Format(text::kWriteError, rc), Icon::kError);
  return ZV_SUCCEEDED(rc);
}

bool CRXProtokol::Save(SaveMode mode) {
  if (read_only()) return true;
  if (!Validate().empty()) return false;  // the dialog shows the range message
  if ((mode == SaveMode::kFirstRun || HasChanges()) && !AddMissingFormatKeys()) return false;
  return SaveToTable(kLogSection, mode);
}

}  // namespace tmrconf
