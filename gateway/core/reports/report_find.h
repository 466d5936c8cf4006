// Looking for a delivery report that another workstation of the same account already sent
// about a message: such reports are kept in the user's Deleted or Sent folder under a name
// that holds the message hash.
#pragma once
#include <string>

struct openctx;

// 1 when a report about the context's message is filed in the user's Deleted or Sent
// folder, else 0.
int IsReportSent(openctx *ctx);
// 1 when folder holds a file whose name contains the context's hash without separators.
// An empty hash matches every file; a hash that is not hexadecimal pairs is never put into
// a search pattern and counts as found, so no report goes out on it.
int FindReportIn(openctx *ctx, const std::string &folder);
