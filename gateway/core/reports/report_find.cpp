// Search for reports already sent from another workstation.
#include "core/reports/report_find.h"

#include "core/open/openctx.h"
#include "core/reports/receipt_text.h"
#include "core/session.h"
#include "core/shared/find_handle.h"
#include "jlog/jlog.h"

// Tells whether a report about a message is already filed, by looking for a file name that
// contains its hash. IsReportSent asks for the Deleted folder first, then Sent, and stops at the
// first hit, upon which SendReport makes no report.
int FindReportIn(openctx *ctx, const std::string &folder) {
  const std::string hash = ctx ? std::string(ctx->hash) : std::string();
  if (!hash.empty() && !receipt_text::hex_hash(hash)) {
    jlvl(1, "Message hash is not hexadecimal; no report: %s", receipt_text::one_line(hash).c_str());
    return 1;
  }
  const std::string pattern = folder + "/*" + CSession::RemoveHexSeparators(hash) + "*";
  jlvl(4, "pattern: %s", pattern.c_str());
  find_handle search(pattern);
  if (!search.found()) {
    jlvl(1, "No reports found in %s", folder.c_str());
    return 0;
  }
  do {
    // A matching directory is no report; the search goes on to the next match.
    if (!(search.data.dwFileAttributes & zv::kFileAttributeDirectory)) return 1;
  } while (search.next());
  return 0;
}

int IsReportSent(openctx *ctx) {
  if (!ctx || !ctx->record || !ctx->session) return 0;
  const std::string deleted = ctx->session->GetDeletedFolder(ctx->record->fname());
  if (!deleted.empty() && FindReportIn(ctx, deleted) == 1) return 1;
  const std::string sent = ctx->session->GetSentFolder(ctx->record->fname());
  if (!sent.empty() && FindReportIn(ctx, sent) == 1) return 1;
  return 0;
}
