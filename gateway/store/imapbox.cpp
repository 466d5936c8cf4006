// The in-memory mailbox: ordered insert, counting of new records, erase and look-ups.
#include "jlog/jlog.h"
#include "store/imap_store.h"
#include "store/removal_notice.h"
#include "store/store_text.h"

void imapbox::insert(const imapmes &record) {
  if (get_jlvl() & 4) jlvl(4, "insert: %s", record.fname().c_str());
  // A uid equal to the highest also goes to the end, so equal uids keep their order of arrival.
  // The list must stay ascending: last_uid reads only its back.
  if (m_messages.empty() || record.uid >= m_messages.back().uid) {
    m_messages.push_back(record);
    return;
  }
  if (record.uid < m_messages.front().uid) {
    m_messages.push_front(record);
    return;
  }
  // Walk from the back: new records nearly always belong near the end.
  auto it = m_messages.end();
  // Stops behind the last record whose uid is not above the new one: in 3, 5, 5, 9 a new 5 passes
  // only the 9 and lands between it and the second 5.
  while (it != m_messages.begin()) {
    auto prev = std::prev(it);
    if (prev->uid <= record.uid) break;
    it = prev;
  }
  m_messages.insert(it, record);
}

void imapbox::add_new(const imapmes &record) {
  total_size += record.size;
  // The flag goes on a copy, so the caller's record keeps its own flags.
  imapmes fresh = record;
  fresh.flags |= kFlagRecent;
  insert(fresh);
}

uint64_t imapbox::recent_count() const {
  uint64_t n = 0;
  for (const auto &m : m_messages)
    if (m.flags & kFlagRecent) ++n;
  return n;
}

uint64_t imapbox::unseen_count() const {
  uint64_t n = 0;
  for (const auto &m : m_messages)
    if (!(m.flags & kFlagSeen)) ++n;
  return n;
}

uint64_t imapbox::first_unseen() const {
  uint64_t n = 1;
  for (const auto &m : m_messages) {
    if (!(m.flags & kFlagSeen)) return n;
    ++n;
  }
  return 0;
}

namespace {

// Makes two full passes, so a side-file match anywhere in the list wins over a message-path match
// nearer the front. One string is cleared and refilled for each record, which reuses its memory.
template <typename List>
auto find_named(List &list, const std::string &name) {
  std::string path;
  for (auto it = list.begin(); it != list.end(); ++it) {
    path.clear();
    it->append_fname(path);
    if (store_text::equal_nocase(path, name)) return it;
  }
  for (auto it = list.begin(); it != list.end(); ++it) {
    path.clear();
    it->append_pathname(path);
    if (store_text::equal_nocase(path, name)) return it;
  }
  return list.end();
}

}  // namespace

bool imapbox::erase(const std::string &name) {
  jlvl(4, "fname: %s", name.c_str());
  auto it = find_named(m_messages, name);
  if (it == m_messages.end()) return false;
  // Told before the erase, since the path is built from the record that the erase destroys.
  store_notice::message_removed(it->pathname());
  m_messages.erase(it);
  jlvl(4, "After erase");
  return true;
}

bool imapbox::mark_delete(const std::string &name) {
  jlvl(4, "fname: %s", name.c_str());
  auto it = find_named(m_messages, name);
  if (it == m_messages.end()) return false;
  it->flags |= kFlagDeleted;
  jlvl(4, "After mark_delete");
  return true;
}

bool imapbox::unmark_delete(const std::string &name) {
  auto it = find_named(m_messages, name);
  if (it == m_messages.end()) return false;
  it->flags &= ~kFlagDeleted;
  return true;
}

// Scans from the front, so among equal uids the first is returned. The pointer holds until that
// record leaves the list; inserting or erasing others does not move it.
imapmes *imapbox::find_uid(uint32_t uid) {
  for (auto &m : m_messages)
    if (m.uid == uid) return &m;
  return nullptr;
}

const imapmes *imapbox::find_uid(uint32_t uid) const {
  for (const auto &m : m_messages)
    if (m.uid == uid) return &m;
  return nullptr;
}

uint32_t imapbox::last_uid() const { return m_messages.empty() ? 0 : m_messages.back().uid; }
