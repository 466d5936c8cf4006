// Fuzz target of SEARCH: the argument parser on any bytes (its refusals must be BAD or NO,
// its trees within the nesting limit), then the parsed keys evaluated over a fixed message;
// inputs starting with 0x01 are instead a message text searched with a fixed set of keys.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/mime/mime_gmime.h"
#include "servers/imap/imap_search_keys.h"
#include "servers/imap/imap_search_match.h"

namespace {

const char kMessage[] =
    "From: =?koi8-r?B?8NLJ18XU?= <a@b.c>\r\nTo: x@y.z, Group: m@n.o;\r\n"
    "Subject: =?utf-8?Q?=D0=9F=D1=80?= plain\r\nDate: Thu, 17 Dec 2026 10:00:00 +0300\r\n"
    "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
    "Content-Type: text/plain; charset=koi8-r\r\nContent-Transfer-Encoding: base64\r\n\r\n"
    "8NLJ18XU\r\n--b\r\nContent-Type: text/html\r\n\r\n<p>x</p>\r\n--b--\r\n";

size_t depth(const search_key &k) {
  size_t d = 0;
  for (const auto &c : k.children) d = std::max(d, depth(c));
  return d + 1;
}

void evaluate(const search_key &keys, const std::string &text) {
  imapmes record;
  record.uid = 7;
  record.size = static_cast<uint32_t>(text.size());
  record.flags = 3;
  record.set_InternalDate("17-Dec-2026 10:00:00 -0000");
  GMimeMessage *parsed = nullptr;
  search_target target;
  target.record = &record;
  target.number = 2;
  target.last_number = 3;
  target.last_uid = 9;
  target.load = [&]() -> GMimeMessage * {
    parsed = text.empty() ? nullptr : mime_parse(text);
    return parsed;
  };
  const search_result r = search_evaluate(keys, target);
  if (r != kSearchMatch && r != kSearchNoMatch && r != kSearchUnreadable) abort();
  if (parsed) g_object_unref(parsed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string input(reinterpret_cast<const char *>(data), size);
  if (!input.empty() && input[0] == '\x01') {
    search_request req;
    const search_parse_result r = parse_search(
        "OR TEXT \"\xCF\xF0\" FROM b.c SENTON 17-Dec-2026 OR BODY x HEADER To m@n CC \"\"", req);
    if (!r.ok) abort();
    evaluate(req.keys, input.substr(1));
    return 0;
  }
  search_request req;
  const search_parse_result r = parse_search(input, req);
  if (!r.ok) {
    if (r.reply.rfind("BAD ", 0) != 0 && r.reply.rfind("NO ", 0) != 0) abort();
    return 0;
  }
  // Levels: the top-level list, then at most kSearchMaxDepth nested keys below it.
  if (depth(req.keys) > kSearchMaxDepth + 2) abort();
  evaluate(req.keys, kMessage);
  return 0;
}
