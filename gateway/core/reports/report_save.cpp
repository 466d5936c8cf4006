// Queueing a delivery report: the message file, then its side file, in the outbound folder.
// The name carries the outbound counter that the local SMTP server uses too; the file is
// created only when no file of that name exists.
#include "core/cfg_params.h"
#include "core/mime/nfmessage.h"
#include "core/reports/receipt_text.h"
#include "core/session.h"
#include "core/shared/conf_file.h"
#include "fs/file_ops.h"
#include "jlog/jlog.h"
#include "servers/smtp/outbound_queue.h"
#include "store/store_text.h"
#include "zcom_base.h"

namespace {

uint32_t pushed(uint32_t rc, const char *step) {
  ZMSTACK_Write(1, ZE_STEP_FAILED, rc, step, "SaveReport");
  return rc;
}

uint32_t write_report_side_file(const nfmessage &report, const std::string &eml,
                                uint32_t length) {
  using receipt_text::one_line;
  conf_file cf;
  uint32_t rc;
  if (ZV_FAILED(rc = cf.PutString("Message", "pathname", eml)))
    return pushed(rc, "PutString(pathname)");
  if (ZV_FAILED(rc = cf.PutULONG("Message", "size", length))) return pushed(rc, "PutULONG(size)");
  if (ZV_FAILED(rc = cf.PutULONG("Message", "report", 1))) return pushed(rc, "PutULONG(report)");
  if (ZV_FAILED(rc = cf.PutString("addresses", "from",
                                  "FROM: <" + one_line(report.senderaddr) + ">")))
    return pushed(rc, "PutString(from)");
  uint32_t n = 0;
  for (const auto &r : report.recips) {
    const std::string key = "to" + std::to_string(n++);
    if (ZV_FAILED(rc = cf.PutString("addresses", key.c_str(), "to:<" + one_line(r.address) + ">")))
      return pushed(rc, "cf.PutString");
  }
  if (ZV_FAILED(rc = cf.PutULONG("addresses", "recipients_total", n)))
    return pushed(rc, "cf.PutULONG");
  if (ZV_FAILED(rc = cf.Save((eml + ".hdr").c_str()))) return pushed(rc, "Save(hdr)");
  return 0;
}

}  // namespace

uint32_t CSession::SaveReport(nfmessage &report, const char *mime_text, uint32_t length) {
  if (!cfg || (!mime_text && length)) return pushed(0x80070057u, "SaveReport");
  const std::string eml =
      outbound::message_path(cfg->out_folder, cfg->hostname, outbound::next_counter());
  jlvl(1, "CreateFile: %s", eml.c_str());
  // Made whole and flushed before the side file queues it.
  const uint32_t rc =
      zv::create_new_file(eml, std::string_view(mime_text ? mime_text : "", length));
  if (rc != 0) {
    ZMSTACK_Write(1, ZE_STEP_FAILED, rc, "CreateFile", "SaveReport");
    return ZE_STEP_FAILED;
  }
  return write_report_side_file(report, eml, length);
}
