// The command handlers of the local IMAP server, one per file (see imap_session.h for the
// handler contract). The message commands of the selected state are added beside these.
#pragma once
#include "servers/imap/imap_session.h"

int imap_capability(thread_imap_ctx &ctx, const imap_command &cmd);
int imap_noop(thread_imap_ctx &ctx, const imap_command &cmd);
int imap_logout(thread_imap_ctx &ctx, const imap_command &cmd);  // -1: end the connection
int imap_login(thread_imap_ctx &ctx, const imap_command &cmd);
int imap_select(thread_imap_ctx &ctx, const imap_command &cmd);
int imap_examine(thread_imap_ctx &ctx, const imap_command &cmd);
int imap_status(thread_imap_ctx &ctx, const imap_command &cmd);
int imap_list(thread_imap_ctx &ctx, const imap_command &cmd);
int imap_lsub(thread_imap_ctx &ctx, const imap_command &cmd);
int imap_subscribe(thread_imap_ctx &ctx, const imap_command &cmd);
int imap_unsubscribe(thread_imap_ctx &ctx, const imap_command &cmd);
int imap_create(thread_imap_ctx &ctx, const imap_command &cmd);
int imap_delete(thread_imap_ctx &ctx, const imap_command &cmd);
int imap_rename(thread_imap_ctx &ctx, const imap_command &cmd);
