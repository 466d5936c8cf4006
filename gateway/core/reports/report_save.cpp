// Queueing a delivery report: the message file, then its side file, in the outbound folder.
// The name carries the outbound counter that the local SMTP server uses too; the file is
// created only when no file of that name exists.
#include "core/cfg_params.h"
#include "core/mime/nfmessage.h"
#include "core/reports/receipt_text.h"
#include "core/session.h"
#include "fs/file_ops.h"
#include "jlog/jlog.h"
#include "store/outbound_queue.h"
#include "zcom_base.h"

namespace {

uint32_t pushed(uint32_t rc, const char *step) {
  ZMSTACK_Write(1, ZE_STEP_FAILED, rc, step, "SaveReport");
  return rc;
}

// The report's envelope: its sender and recipients, each kept to one line.
outbound::envelope report_envelope(const nfmessage &report) {
  using receipt_text::one_line;
  outbound::envelope env;
  env.from = "FROM: <" + one_line(report.senderaddr) + ">";
  for (const auto &r : report.recips) env.to.push_back(one_line(r.address));
  return env;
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
  return outbound::write_side_file(eml, length, report_envelope(report), true, "SaveReport");
}
