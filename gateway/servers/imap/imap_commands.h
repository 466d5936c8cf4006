// The command handlers of the local IMAP server, one per file (see imap_session.h for the
// handler contract). The message commands of the selected state are added beside these:
// declare the handler here, put it in imap_<name>.cpp and add one row to the table in
// imap_command_table.cpp. What they have to work with:
// - ctx.selected: the private copy (message numbers are positions in it); ctx.selected_pos:
//   the shared entry, whose folder lock (syncmbox on ctx.selected->m_mailbox_folder, or
//   cs_lock on ctx.selected_pos->cs()) guards the shared imapbox, the attr and side files;
// - ctx.update_selected / report_* (silent forms for APPEND and CLOSE), ctx.ModifyFlags,
//   ctx.read_file (the one place message text is read), allocate_uids, imapbox::add_new;
// - imap_flags.h: set_contains / in_sequence_set / in_uid_set, store_flag_bit,
//   append_flag_bit, flags_to_list, skip_parens; imap_wire.h: imap_quote for every string
//   that goes out; cmd.argv for the parsed arguments and cmd.args for the raw text.
// A folder lock held while a second one is needed goes through syncmbox_pair.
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
int imap_check(thread_imap_ctx &ctx, const imap_command &cmd);
int imap_close(thread_imap_ctx &ctx, const imap_command &cmd);
int imap_expunge(thread_imap_ctx &ctx, const imap_command &cmd);
// UID EXPUNGE (RFC 4315), reached through UID with the uid set as its argument.
int imap_uid_expunge(thread_imap_ctx &ctx, const imap_command &cmd);
int imap_search(thread_imap_ctx &ctx, const imap_command &cmd);
int imap_uid(thread_imap_ctx &ctx, const imap_command &cmd);
int imap_store(thread_imap_ctx &ctx, const imap_command &cmd);
int imap_append(thread_imap_ctx &ctx, const imap_command &cmd);
int imap_copy(thread_imap_ctx &ctx, const imap_command &cmd);
int imap_fetch(thread_imap_ctx &ctx, const imap_command &cmd);
