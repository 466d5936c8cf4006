// Fuzz target of the FETCH argument parser and the message views: the input is the argument
// text, optionally followed by a NUL byte and a message text. Accepted requests are answered
// from the message (entity tree, envelope, body structure, every section), and the parser's
// contract is checked: a refusal is a BAD or NO text, an accepted section echoes only
// printable bytes, a partial range never reads past the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "servers/imap/imap_fetch_args.h"
#include "servers/imap/imap_view.h"
#include "servers/imap/imap_view_section.h"

namespace {

const char kDefaultMessage[] =
    "From: a@b.c\r\nContent-Type: multipart/mixed; boundary=x\r\n\r\n--x\r\n\r\none\r\n--x\r\n"
    "Content-Type: message/rfc822\r\n\r\nSubject: in\r\n\r\ntwo\r\n--x--\r\n";

void answer(const fetch_request &req, std::string_view text) {
  view_entity root;
  view_parse(text, root);
  for (const auto &item : req.items) {
    for (unsigned char c : item.section.text)
      if (c < 0x20 || c > 0x7E) abort();
    switch (item.kind) {
      case fetch_item_kind::kEnvelope:
        (void)build_envelope(root);
        break;
      case fetch_item_kind::kBody:
      case fetch_item_kind::kBodyStructure:
        (void)build_bodystructure(root, item.kind == fetch_item_kind::kBodyStructure);
        break;
      case fetch_item_kind::kSection: {
        std::string out;
        if (section_text(text, root, item.section, out) && item.partial &&
            item.start < out.size())
          (void)std::string_view(out).substr(item.start, item.count);
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view input(reinterpret_cast<const char *>(data), size);
  const size_t nul = input.find('\0');
  const std::string_view args = input.substr(0, nul);
  const std::string_view message =
      nul == std::string_view::npos ? std::string_view(kDefaultMessage) : input.substr(nul + 1);
  for (bool uid_form : {false, true}) {
    fetch_request req;
    const std::string reply = parse_fetch_args(args, uid_form, req);
    if (!reply.empty()) {
      if (reply.compare(0, 4, "BAD ") != 0 && reply.compare(0, 3, "NO ") != 0) abort();
      continue;
    }
    if (req.items.empty() || req.items.size() > kFetchMaxItems) abort();
    answer(req, message);
  }
  return 0;
}
