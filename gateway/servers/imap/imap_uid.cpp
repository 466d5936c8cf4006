// UID: the uid forms of SEARCH, FETCH, STORE and COPY. The sub-command's handler gets a
// command record whose word stays "UID" and whose arguments are what follows the sub-command.
#include "servers/imap/imap_commands.h"

namespace {

// The raw argument text behind the first argument and its blank.
std::string after_first_argument(const std::string &raw) {
  const size_t blank = raw.find(' ');
  if (blank == std::string::npos) return {};
  size_t start = blank;
  while (start < raw.size() && raw[start] == ' ') ++start;
  return raw.substr(start);
}

struct uid_route {
  const char *name;
  imap_handler handler;
};

}  // namespace

int imap_uid(thread_imap_ctx &ctx, const imap_command &cmd) {
  const int rc = ctx.update_selected(cmd);
  if (rc < 0) return rc;
  if (ctx.state != kImapSelected) return ctx.bad_state(cmd);
  const imap_arg *sub = imap_arg_at(cmd, 0);
  if (!sub) return ctx.reply(cmd, "BAD Specify UID command");
  const uid_route routes[] = {
      {"SEARCH", imap_search},
      {"FETCH", imap_fetch},
      {"STORE", imap_store},
      {"COPY", imap_copy},
      {"EXPUNGE", imap_uid_expunge},
  };
  for (const auto &route : routes) {
    if (sub->kind != imap_arg::kAtom || !imap_word_equal(sub->text, route.name)) continue;
    imap_command inner;
    inner.tag = cmd.tag;
    inner.command = cmd.command;
    inner.args = after_first_argument(cmd.args);
    inner.argv.assign(cmd.argv.begin() + 1, cmd.argv.end());
    return route.handler(ctx, inner);
  }
  return ctx.reply(cmd, "BAD Only SEARCH, FETCH, STORE, COPY, or EXPUNGE is allowed");
}
