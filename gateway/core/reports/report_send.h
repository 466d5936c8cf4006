// Delivery reports (receipts) built and queued by the receiving side on the first
// show-results pass of a message.
#pragma once
#include <cstdint>
#include <string>

struct openctx;

// result: the opening result; attempt: 1 to the outer sender, 0 to the inner From.
// 0 when a report was queued or none was due, else the failing step's code.
uint32_t SendReport(uint32_t result, openctx *ctx, int attempt);
