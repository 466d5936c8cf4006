// The text of a message as FETCH and SEARCH see it, with a one-message cache of the last
// decoded (protected) message.
#include <strings.h>
#include <sys/stat.h>

#include <mutex>

#include "core/open/openctx.h"
#include "fs/file_ops.h"
#include "jlog/jlog.h"
#include "servers/imap/imap_session.h"
#include "store/store_text.h"
#include "zcom_base.h"

namespace {

// The cache entry: the message file (path, size and change time, so a rewritten file is
// never answered from the cache) and its decoded text.
struct read_cache_key {
  std::string path;
  off_t size = -1;
  struct timespec mtime = {};
  bool operator==(const read_cache_key &o) const {
    return size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && strcasecmp(path.c_str(), o.path.c_str()) == 0;
  }
};

std::mutex g_cs_lastfile;
read_cache_key g_lastfile;
std::string g_lastmsg;

read_cache_key key_of(const std::string &path) {
  read_cache_key key;
  key.path = path;
  struct ::stat st;
  if (zv::stat_path(path, st)) {
    key.size = st.st_size;
    key.mtime = st.st_mtim;
  }
  return key;
}

bool cached(const read_cache_key &key, std::string &text) {
  std::lock_guard<std::mutex> lock(g_cs_lastfile);
  if (!g_lastfile.path.empty() && !g_lastmsg.empty() && g_lastfile == key) {
    text = g_lastmsg;
    return true;
  }
  g_lastfile = read_cache_key();
  g_lastmsg.clear();
  return false;
}

void remember(const read_cache_key &key, const std::string &decoded) {
  std::lock_guard<std::mutex> lock(g_cs_lastfile);
  g_lastfile = key;
  g_lastmsg = decoded;
}

// A failed opening: both error stacks written out (stack 1 to the event log, the stack-2
// text to the debug log).
void report_open_failure(uint32_t rc) {
  store_text::push_step(rc, "InProc", "read_file");
  char *text = nullptr;
  ZMSTACK_Out(ZMSTACK_USER, &text);
  if (text) {
    jlvl(1, "%s", text);
    ZMEM_free(text);
  }
  ZMSTACK_Out(ZMSTACK_LOG, nullptr);
}

}  // namespace

std::string thread_imap_ctx::read_file(const imapmes &message) {
  const read_cache_key key = key_of(message.pathname);
  std::string text;
  if (key.size >= 0 && cached(key, text)) return text;
  const uint32_t rc = zv::read_file(message.pathname, text);
  if (rc != 0) {
    const std::string step = "KXCOM_ReadFileEx(" + message.pathname + ")";
    store_text::push_step(rc, step.c_str(), "read_file");
    return {};
  }
  // The opening of a protected message gives its cleartext; any other message is served as
  // stored. The record is a copy: the read pass changes nothing in the mailbox.
  imapmes record = message;
  std::string decoded;
  const uint32_t open_rc = InProc(text, decoded, &record, 0);
  if (ZV_FAILED(open_rc)) report_open_failure(open_rc);
  if (decoded.empty()) return text;
  remember(key, decoded);
  return decoded;
}
