// Unsolicited updates of the selected mailbox: the connection's private copy is compared
// with the shared mailbox and the client is told what changed.
#include "core/shared/cs_lock.h"
#include "servers/imap/imap_flags.h"
#include "servers/imap/imap_parser.h"
#include "servers/imap/imap_recent.h"
#include "servers/imap/imap_session.h"

// Brings the private copy level with the shared mailbox in three passes under the selected
// folder's lock: expunges, new messages, flag changes. Each pass is a merge of two lists that must
// both be in ascending uid order. The sequence of passes matters, since removals settle the
// message numbers and additions the final count before flag lines refer to positions. A negative
// result from a send stops the remaining passes and is returned; otherwise the result is 0.
int thread_imap_ctx::update_selected(const imap_command &cmd) {
  if (state != kImapSelected || !selected || selected_pos == g_glelist.end()) return 0;
  cs_lock guard(&selected_pos->cs());
  int rc = report_expunges(cmd, 0);
  if (rc >= 0) rc = report_new_messages(cmd, 0);
  if (rc >= 0) rc = report_flag_changes(cmd, 0);
  return rc < 0 ? rc : 0;
}

int thread_imap_ctx::report_expunges(const imap_command &, int silent) {
  if (!selected || selected_pos == g_glelist.end()) return 0;
  const auto &shared = selected_pos->ib.m_messages;
  auto s = shared.begin();
  uint64_t n = 1;
  // n does not move after an erase, because the next message slides into the same number. With
  // private uids 5, 6, 7 and only 7 shared, the client is sent "* 1 EXPUNGE" twice.
  for (auto m = selected->m_messages.begin(); m != selected->m_messages.end();) {
    while (s != shared.end() && s->uid < m->uid) ++s;
    if (s != shared.end() && s->uid == m->uid) {
      ++m;
      ++n;
      continue;
    }
    // The record is dropped before the send, and in silent mode too, so the private numbering is
    // already right when the line goes out.
    m = selected->m_messages.erase(m);
    if (!silent) {
      const int rc = send_response("* " + std::to_string(n) + " EXPUNGE\r\n");
      if (rc < 0) return rc;
    }
  }
  return 0;
}

int thread_imap_ctx::report_new_messages(const imap_command &, int silent) {
  if (!selected || selected_pos == g_glelist.end()) return 0;
  imapbox &shared = selected_pos->ib;
  auto &mine = selected->m_messages;
  auto p = mine.begin();
  bool added = false;
  // Taken before anything is inserted, so that the UNSEEN line below is sent only if the new
  // messages moved the first unseen one.
  const uint64_t first_unseen_before = selected->first_unseen();
  for (auto &s : shared.m_messages) {
    while (p != mine.end() && p->uid < s.uid) ++p;
    if (p != mine.end() && p->uid == s.uid) continue;
    mine.insert(p, s);  // with \Recent when nobody had it; a read-write session takes it
    if (access == kImapReadWrite) take_recent(s);
    added = true;
  }
  // Both values are refreshed ahead of the early return, so they stay current even when nothing
  // was added or the call is silent.
  selected->next_uid = shared.next_uid;
  selected->uid_validity = shared.uid_validity;
  const uint64_t first_unseen = selected->first_unseen();
  if (!added || silent) return 0;
  std::string text = "* " + std::to_string(mine.size()) + " EXISTS\r\n* " +
                     std::to_string(selected->recent_count()) + " RECENT\r\n";
  if (first_unseen != first_unseen_before && first_unseen != 0)
    text += "* OK [UNSEEN " + std::to_string(first_unseen) + "] First unseen message\r\n";
  const int rc = send_response(text);
  return rc < 0 ? rc : 0;
}

int thread_imap_ctx::report_flag_changes(const imap_command &cmd, int silent) {
  if (!selected || selected_pos == g_glelist.end()) return 0;
  const auto &shared = selected_pos->ib.m_messages;
  auto s = shared.begin();
  uint64_t n = 1;
  const bool uid_form = imap_word_equal(cmd.command, "UID");
  for (auto &m : selected->m_messages) {
    while (s != shared.end() && s->uid < m.uid) ++s;
    if (s == shared.end()) break;
    // \Recent is this session's own and never a change.
    if (s->uid == m.uid && session_flags(s->flags, m.flags) != m.flags) {
      // The private flags are stored even when silent; the next pass then finds them equal and
      // does not report the same change again.
      m.flags = session_flags(s->flags, m.flags);
      if (!silent) {
        std::string line = "* " + std::to_string(n) + " FETCH (FLAGS" + flags_to_list(m.flags);
        if (uid_form) line += " UID " + std::to_string(m.uid);
        line += ")\r\n";
        const int rc = send_response(line);
        if (rc < 0) return rc;
      }
    }
    // n counts private messages whether or not their flags changed, as the client addresses them
    // by position.
    ++n;
  }
  return 0;
}
