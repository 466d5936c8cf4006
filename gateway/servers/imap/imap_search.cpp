// SEARCH (and UID SEARCH): the messages of the selection that match the search keys.
#include <memory>

#include "core/mime/mime_gmime.h"
#include "servers/imap/imap_commands.h"
#include "servers/imap/imap_presence.h"
#include "servers/imap/imap_search_keys.h"
#include "servers/imap/imap_search_match.h"
#include "servers/imap/imap_search_text.h"
#include "store/store_text.h"

namespace {

struct unref_message {
  void operator()(GMimeMessage *m) const {
    if (m) g_object_unref(m);
  }
};
using message_ptr = std::unique_ptr<GMimeMessage, unref_message>;

}  // namespace

int imap_search(thread_imap_ctx &ctx, const imap_command &cmd) {
  if (ctx.state != kImapSelected) return ctx.bad_state(cmd);
  if (cmd.args.empty()) return ctx.reply(cmd, "BAD Need command argument(s)");
  search_request request;
  const search_parse_result parsed = parse_search(cmd.args, request);
  if (!parsed.ok) return ctx.reply(cmd, parsed.reply);
  if (!ctx.selected || ctx.selected_pos == g_glelist.end())
    return ctx.reply(cmd, "BAD Internal error");
  const bool uid_form = imap_word_equal(cmd.command, "UID");

  search_keep_charset_converters();
  // The private copy of the selection is this connection's own: read without the folder
  // lock, so that messages are opened without holding other sessions up.
  const bool contents = search_needs_contents(request.keys);
  message_presence presence(ctx.selected->m_mailbox_folder);
  const auto &messages = ctx.selected->m_messages;
  std::string response = "* SEARCH";
  uint32_t number = 0;
  for (const imapmes &record : messages) {
    ++number;
    if (!presence.present(record.pathname())) continue;
    message_ptr parsed_message;
    search_target target;
    target.record = &record;
    target.number = number;
    target.last_number = static_cast<uint32_t>(messages.size());
    target.last_uid = ctx.selected->last_uid();
    if (contents) {
      target.load = [&ctx, &record, &parsed_message]() -> GMimeMessage * {
        const served_message served = ctx.read_served(record, true);
        if (!served.text || served.text->empty()) return nullptr;
        parsed_message.reset(mime_parse(*served.text));
        return parsed_message.get();
      };
    }
    const search_result r = search_evaluate(request.keys, target);
    // A message whose file went away meanwhile (expunged by another session, removed by the
    // synchroniser) matches nothing; one that is there and cannot be read ends the command.
    if (r == kSearchUnreadable && store_text::exists(record.pathname()) &&
        store_text::exists(record.fname()))
      return ctx.reply(cmd, "NO Cannot read message");
    if (r == kSearchMatch) response += " " + std::to_string(uid_form ? record.uid : number);
  }
  const int rc = ctx.send_response(response + "\r\n");
  if (rc < 0) return rc;
  return ctx.reply(cmd, uid_form ? "OK UID SEARCH completed" : "OK SEARCH completed");
}
