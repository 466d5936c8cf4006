#include "core/open/open_receipts.h"

#include "core/session.h"

void file_receipts(CSession &session, openctx &ctx) {
  while (!ctx.receipts.empty()) {
    std::string text = std::move(ctx.receipts.front());
    ctx.receipts.pop_front();
    session.NotifySentMes(&ctx, text);  // its result does not change the opening
  }
}
