// The periodic certificate check of a crypto context and its side file <main file>.rw, which
// keeps the time of the last completed check.
#include <ctime>
#include <string>

#include "core/cfg_params.h"
#include "core/crypto/cryptoctx.h"
#include "core/crypto/cryptoctx_extras.h"
#include "core/shared/conf_file.h"
#include "core/shared/func_trace.h"
#include "zcom.h"

namespace {

constexpr uint32_t kRefreshCrl = 0x8;
constexpr uint32_t kCheckRaUpdate = 0x80;
constexpr uint32_t kCheckWithoutRefresh = 0x100;
constexpr char kSection[] = "TmrSmime";
constexpr char kLow[] = "LastCRLUpdate";
constexpr char kHigh[] = "LastCRLUpdateHi";

void store_time(conf_file &side, int64_t when) {
  const uint64_t t = static_cast<uint64_t>(when);
  side.PutULONG(kSection, kLow, static_cast<uint32_t>(t & 0xFFFFFFFFu));
  side.PutULONG(kSection, kHigh, static_cast<uint32_t>(t >> 32));
}

}  // namespace

void cryptoctx::PeriodicCRLUpdate() {
  uint32_t rc = 0;
  func_trace_ret trace("cryptoctx::PeriodicCRLUpdate", 1, &rc);
  RXClearError(1);
  if (cfg == nullptr || cfg->cf == nullptr || cfg->confpath == nullptr) return;

  uint32_t cert_flags = 0;
  rc = cfg->cf->GetULONG(kSection, "CertificateFlags", &cert_flags);
  if (ZV_FAILED(rc)) return;
  if ((cert_flags & (kRefreshCrl | kCheckRaUpdate | kCheckWithoutRefresh)) == 0) return;
  uint32_t hours = 0;
  rc = cfg->cf->GetULONG(kSection, "TimeCheckCrl", &hours);
  if (ZV_FAILED(rc)) return;
  const int64_t period = static_cast<int64_t>(hours) * 3600;

  const std::string side_path = std::string(cfg->confpath) + ".rw";
  {
    conf_file side(side_path.c_str(), conf_file::if_exists);
    uint32_t low = 0, high = 0;
    if (ZV_FAILED(side.GetULONG(kSection, kLow, &low))) {
      low = 0;
      side.PutULONG(kSection, kLow, 0);
    }
    if (ZV_FAILED(side.GetULONG(kSection, kHigh, &high))) high = 0;
    side.PutULONG(kSection, kHigh, high);
    const int64_t last = static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);

    if (period != 0 && static_cast<int64_t>(std::time(nullptr)) > last + period) {
      // A failed refresh leaves the last check time where it was, so the next opening tries
      // again instead of waiting a whole period with stale revocation lists.
      bool refreshed = true;
      if ((cert_flags & kRefreshCrl) != 0) {
        const int refresh = MHA_zcert_crl_refresh(ctx);
        ++extras_->refreshes;  // the further contexts are made again like this one
        refreshed = refresh == 0;
        if (!refreshed) {
          rc = ZE_STEP_FAILED;
          ZMSTACK_Write(1, ZE_STEP_FAILED, static_cast<uint32_t>(refresh), "MHA_zcert_crl_refresh",
                        "cryptoctx::PeriodicCRLUpdate");
        }
      }
      MHA_CheckExpiringCertKey(ctx, nullptr, nullptr);
      if ((cert_flags & kCheckRaUpdate) != 0) MHA_CheckRAUpdate(ctx);
      if (refreshed) store_time(side, static_cast<int64_t>(std::time(nullptr)));
    }
    RXPrintError(nullptr, 1);
  }  // the side file is saved here when anything was stored
}
