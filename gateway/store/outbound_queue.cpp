// Files of the outbound queue.
#include "store/outbound_queue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "core/shared/conf_file.h"
#include "errors/win_error.h"
#include "fs/file_batch.h"
#include "fs/file_ops.h"
#include "fs/flush_together.h"
#include "fs/spare_files.h"
#include "store/store_text.h"
#include "zcom_base.h"
#include "zcom_conf.h"

std::atomic<uint32_t> g_outbound_counter{0};

namespace outbound {
namespace {

constexpr char kMessage[] = "Message";
constexpr char kAddresses[] = "addresses";
constexpr char kTotal[] = "recipients_total";
constexpr char kCopyKey[] = "bcc_copy";
constexpr char kSubmittedKey[] = "submitted";
constexpr char kMarkKey[] = "protected";
constexpr char kDigestKey[] = "protected_digest";
// The head of a side file the local SMTP server wrote under its final name: the length and
// CRC-32 of everything after the head.
constexpr char kCheckSection[] = "queue";
constexpr std::string_view kCheckHead = "[queue]\nwhole=";
// Far above any side file the local server writes (kMaxRecipients addresses of at most an
// SMTP line each).
constexpr size_t kMaxCheckedSize = 16u << 20;

std::string to_key(size_t i) { return "to" + std::to_string(i); }

}  // namespace

uint32_t next_counter() { return g_outbound_counter.fetch_add(1) + 1; }

std::string message_path(const std::string &out_folder, const char *hostname, uint32_t counter) {
  char name[512];
  std::snprintf(name, sizeof name, "%s-%lx-%lx-%lx-%lx.eml", hostname ? hostname : "",
                static_cast<unsigned long>(static_cast<uint32_t>(std::time(nullptr))),
                static_cast<unsigned long>(::getpid()),
                static_cast<unsigned long>(::syscall(SYS_gettid)),
                static_cast<unsigned long>(counter));
  return out_folder + name;
}

uint32_t message_file::create(const std::string &path) {
  discard();
  finished_ = false;
  size_ = 0;
  path_ = path;
  const uint32_t rc = zv::open_new_file(path, fd_, 0600);
  if (rc != 0) {
    fd_ = -1;
    path_.clear();
  }
  return rc;
}

uint32_t message_file::write(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return zv::hresult_from_errno(errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
    size_ += static_cast<uint64_t>(n);
  }
  return 0;
}

uint32_t message_file::finish() {
  if (fd_ < 0) return ZV_HRESULT_FROM_WIN32(6u);
  const int err = ::fsync(fd_) == 0 ? 0 : errno;
  const int close_err = ::close(fd_) == 0 ? 0 : errno;
  fd_ = -1;
  if (err || close_err) return zv::hresult_from_errno(err ? err : close_err);
  finished_ = true;
  return 0;
}

void message_file::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!finished_ && !path_.empty()) zv::remove_file(path_);
  path_.clear();
}

namespace {

// The keys of a queued message's side file into cf. 0 or the failing step's code (pushed to
// stack 1 with the caller as the function).
uint32_t put_queue_keys(conf_file &cf, const std::string &eml_path, uint32_t size,
                        const envelope &env, bool report, const char *caller) {
  const auto pushed = [caller](uint32_t rc, const char *step) {
    ZMSTACK_Write(1, ZE_STEP_FAILED, rc, step, caller);
    return rc;
  };
  uint32_t rc = cf.PutString(kMessage, "pathname", eml_path);
  if (ZV_FAILED(rc)) return pushed(rc, "PutString(pathname)");
  if (ZV_FAILED(rc = cf.PutULONG(kMessage, "size", size))) return pushed(rc, "PutULONG(size)");
  if (report && ZV_FAILED(rc = cf.PutULONG(kMessage, "report", 1)))
    return pushed(rc, "PutULONG(report)");
  if (ZV_FAILED(rc = cf.PutString(kAddresses, "from", env.from)))
    return pushed(rc, "PutString(from)");
  for (size_t i = 0; i < env.to.size(); ++i) {
    if (ZV_FAILED(rc = cf.PutString(kAddresses, to_key(i).c_str(), "to:<" + env.to[i] + ">")))
      return pushed(rc, "cf.PutString");
  }
  if (ZV_FAILED(rc = cf.PutULONG(kAddresses, kTotal, static_cast<uint32_t>(env.to.size()))))
    return pushed(rc, "cf.PutULONG");
  return 0;
}

// The side file's text as the configuration layer writes it. 0 or the pushed failure.
uint32_t side_text(const std::string &eml_path, uint32_t size, const envelope &env,
                   const char *caller, std::string &out) {
  conf_file cf;
  uint32_t rc = put_queue_keys(cf, eml_path, size, env, false, caller);
  if (rc != 0) return rc;
  if (ZV_FAILED(rc = cf.Assemble(out))) {
    ZMSTACK_Write(1, ZE_STEP_FAILED, rc, "Assemble(hdr)", caller);
    return rc;
  }
  return 0;
}

// The side file's text headed by its check: "[queue]", "whole=<length> <crc>" (the length in
// decimal and the CRC-32 in eight lower-case hexadecimal digits, both of body).
std::string checked(const std::string &body) {
  char line[40];
  std::snprintf(line, sizeof line, "%zu %08x\n", body.size(),
                static_cast<unsigned>(store_text::crc32(body)));
  return std::string(kCheckHead) + line + body;
}

// "<length> <crc>\n" at the start of text: the numbers, and the length of that line.
bool check_line(std::string_view text, uint64_t &length, uint32_t &crc, size_t &used) {
  size_t i = 0;
  length = 0;
  for (; i < text.size() && i < 10 && text[i] >= '0' && text[i] <= '9'; ++i)
    length = length * 10 + static_cast<uint64_t>(text[i] - '0');
  if (i == 0 || i >= text.size() || text[i] != ' ') return false;
  ++i;
  crc = 0;
  for (size_t k = 0; k < 8; ++k, ++i) {
    if (i >= text.size()) return false;
    const char c = text[i];
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return false;
    crc = crc << 4 | static_cast<uint32_t>(d);
  }
  if (i >= text.size() || text[i] != '\n') return false;
  used = i + 1;
  return true;
}

}  // namespace

uint32_t write_side_file(const std::string &eml_path, uint32_t size, const envelope &env,
                         bool report, const char *caller) {
  conf_file cf;
  uint32_t rc = put_queue_keys(cf, eml_path, size, env, report, caller);
  if (rc != 0) return rc;
  if (ZV_FAILED(rc = cf.Save((eml_path + ".hdr").c_str()))) {
    ZMSTACK_Write(1, ZE_STEP_FAILED, rc, "Save(hdr)", caller);
    return rc;
  }
  return 0;
}

uint32_t message_file::queue(const envelope &env, const char *caller) {
  if (fd_ < 0) return ZV_HRESULT_FROM_WIN32(6u);
  if (size_ > 0xFFFFFFFFu) return ZV_HRESULT_FROM_WIN32(87u);
  // The text's write-back starts while the side file is made.
  if (size_ > 0) ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
  std::string body;
  uint32_t rc = side_text(path_, static_cast<uint32_t>(size_), env, caller, body);
  if (rc != 0) return rc;
  // The side file proves itself whole (side_file_whole), so it is written under its final
  // name: one flush sweep of both files and one of the folder, with no rename between them.
  const std::string side = path_ + ".hdr";
  zv::file_batch side_file;
  if ((rc = side_file.create(side, checked(body))) != 0) {
    ZMSTACK_Write(1, ZE_STEP_FAILED, rc, "Save(hdr)", caller);
    return rc;
  }
  // The message, the side file and the folder's entries are flushed side by side, so that
  // one journal commit takes them all; the reply waits for the three.
  const std::string folder = zv::folder_of(path_);
  std::vector<uint32_t> done;
  zv::run_together({[&] { return ::fdatasync(fd_) == 0 ? 0u : zv::hresult_from_errno(errno); },
                    [&] { return side_file.flush(); }, [&] { return zv::sync_folder(folder); }},
                   done);
  rc = done[0] != 0 ? done[0] : done[1];
  if (rc != 0) {
    zv::remove_file(side);
    ZMSTACK_Write(1, ZE_STEP_FAILED, rc, "fdatasync", caller);
    return rc;
  }
  if ((rc = done[2]) != 0) {
    zv::remove_file(side);
    ZMSTACK_Write(1, ZE_STEP_FAILED, rc, "fsync(folder)", caller);
    return rc;
  }
  const int close_err = ::close(fd_) == 0 ? 0 : errno;
  fd_ = -1;
  finished_ = true;
  (void)close_err;  // the data and the names are on the disk already
  return 0;
}

uint32_t put_bcc_copy(conf_file &side_file, const std::string &eml_path) {
  drop_queue_check(side_file);
  uint32_t rc = side_file.PutString(kMessage, "pathname", eml_path);
  if (ZV_SUCCEEDED(rc)) rc = side_file.PutULONG(kMessage, kCopyKey, 1);
  return rc;
}

uint32_t put_sender(conf_file &side_file, const std::string &from) {
  drop_queue_check(side_file);
  return side_file.PutString(kAddresses, "from", from);
}

uint32_t replace_recipients(conf_file &side_file, const std::vector<std::string> &recipients) {
  drop_queue_check(side_file);
  uint32_t total = 0;
  if (ZV_FAILED(side_file.GetULONG(kAddresses, kTotal, &total))) {
    total = 0;
    ZMSTACK_Clear(3);
  }
  for (uint32_t i = 0; i < total && i < kMaxRecipients; ++i)
    side_file.DeleteKey(kAddresses, to_key(i).c_str());
  uint32_t rc = 0;
  for (size_t i = 0; i < recipients.size() && ZV_SUCCEEDED(rc); ++i)
    rc = side_file.PutString(kAddresses, to_key(i).c_str(), "to:<" + recipients[i] + ">");
  if (ZV_SUCCEEDED(rc))
    rc = side_file.PutULONG(kAddresses, kTotal, static_cast<uint32_t>(recipients.size()));
  return ZV_FAILED(rc) ? rc : 0;
}

uint32_t get_send_mark(const conf_file &side_file, uint32_t &mark, std::string &digest) {
  const uint32_t rc = side_file.GetULONG(kMessage, kMarkKey, &mark);
  if (ZV_FAILED(rc)) return rc;
  return side_file.GetString(kMessage, kDigestKey, digest);
}

uint32_t get_store_mark(const conf_file &side_file, std::string &mark) {
  return side_file.GetString(kMessage, "storemark", mark);
}

uint32_t put_store_mark(conf_file &side_file, const std::string &mark) {
  drop_queue_check(side_file);
  return side_file.PutString(kMessage, "storemark", mark);
}

uint32_t put_submitted(conf_file &side_file) {
  drop_queue_check(side_file);
  return side_file.PutULONG(kMessage, kSubmittedKey, 1);
}

bool is_submitted(const conf_file &side_file) {
  uint32_t value = 0;
  if (ZV_FAILED(side_file.GetULONG(kMessage, kSubmittedKey, &value))) {
    ZMSTACK_Clear(3);
    return false;
  }
  return value == 1;
}

uint32_t put_send_mark(conf_file &side_file, uint32_t mark) {
  drop_queue_check(side_file);
  return side_file.PutULONG(kMessage, kMarkKey, mark);
}

uint32_t put_send_digest(conf_file &side_file, const std::string &digest) {
  drop_queue_check(side_file);
  return side_file.PutString(kMessage, kDigestKey, digest);
}

uint32_t put_package_hash(conf_file &side_file, const std::string &hash) {
  drop_queue_check(side_file);
  return side_file.PutString(kMessage, "hash", hash);
}

uint32_t put_size(conf_file &side_file, uint32_t size) {
  drop_queue_check(side_file);
  return side_file.PutULONG(kMessage, "size", size);
}

uint32_t get_message_path(const conf_file &side_file, std::string &eml_path) {
  return side_file.GetString(kMessage, "pathname", eml_path);
}

uint32_t get_sender(const conf_file &side_file, std::string &from) {
  return side_file.GetString(kAddresses, "from", from);
}

uint32_t get_recipient_count(const conf_file &side_file, uint32_t &total) {
  return side_file.GetULONG(kAddresses, kTotal, &total);
}

uint32_t get_recipients(const conf_file &side_file, std::vector<std::string> &values,
                        const char *&step) {
  values.clear();
  uint32_t total = 0;
  step = "GetULONG";
  uint32_t rc = get_recipient_count(side_file, total);
  if (ZV_FAILED(rc)) return rc;
  if (total > kMaxRecipients) return ZE_STEP_FAILED;
  step = "GetString";
  for (uint32_t i = 0; i < total; ++i) {
    std::string value;
    rc = side_file.GetString(kAddresses, to_key(i).c_str(), value);
    if (ZV_FAILED(rc)) return rc;
    values.push_back(std::move(value));
  }
  return 0;
}

bool is_report(const conf_file &side_file) {
  uint32_t report = 0;
  if (ZV_FAILED(side_file.GetULONG(kMessage, "report", &report))) {
    ZMSTACK_Clear(1);
    return false;
  }
  return report != 0;
}

bool is_bcc_copy(const conf_file &side_file) {
  uint32_t mark = 0;
  if (ZV_FAILED(side_file.GetULONG(kMessage, kCopyKey, &mark))) {
    ZMSTACK_Clear(3);
    return false;
  }
  return mark == 1;
}

side_form side_text_form(std::string_view text) {
  if (text.size() < kCheckHead.size())
    return kCheckHead.substr(0, text.size()) == text ? side_form::kNotWhole : side_form::kPlain;
  if (text.substr(0, kCheckHead.size()) != kCheckHead) return side_form::kPlain;
  text.remove_prefix(kCheckHead.size());
  uint64_t length = 0;
  uint32_t crc = 0;
  size_t used = 0;
  if (!check_line(text, length, crc, used)) return side_form::kNotWhole;
  text.remove_prefix(used);
  if (text.size() != length || store_text::crc32(text) != crc) return side_form::kNotWhole;
  return side_form::kChecked;
}

namespace {

enum class side_read { kWhole, kNotWhole, kUnread };

side_read read_side(const std::string &side_path) {
  std::string text;
  if (zv::read_file(side_path, text) != 0) return side_read::kUnread;
  const side_form form = side_text_form(text);
  if (form == side_form::kPlain) return side_read::kWhole;
  if (form == side_form::kNotWhole) return side_read::kNotWhole;
  // The message file was flushed with its side file: it must have the length named.
  conf_file cf;
  if (text.size() > kMaxCheckedSize ||
      ZV_FAILED(ZCONF_Parse(text.c_str(), static_cast<uint32_t>(text.size()), cf.parsed()))) {
    ZMSTACK_Clear(3);
    return side_read::kNotWhole;
  }
  std::string eml;
  uint32_t size = 0;
  struct stat st;
  if (ZV_FAILED(get_message_path(cf, eml)) || ZV_FAILED(cf.GetULONG(kMessage, "size", &size))) {
    ZMSTACK_Clear(3);
    return side_read::kNotWhole;
  }
  const bool full = zv::stat_path(eml, st) && static_cast<uint64_t>(st.st_size) == size;
  return full ? side_read::kWhole : side_read::kNotWhole;
}

// Whether the file is missing, or was last changed at least max_age_s seconds before now.
bool unchanged_for(const std::string &path, uint32_t max_age_s, const struct timespec &now) {
  struct stat st;
  if (!zv::stat_path(path, st)) return true;
  return st.st_mtim.tv_sec <= now.tv_sec - static_cast<time_t>(max_age_s);
}

}  // namespace

bool side_file_whole(const std::string &side_path) {
  return read_side(side_path) == side_read::kWhole;
}

bool sweep_abandoned(const std::string &side_path, uint32_t max_age_s) {
  // An empty side file is left alone: besides a write cut before its first byte, a power loss
  // can empty a side file a rename had put over an accepted message's, on a file system that
  // does not write a file's data before renaming it over another.
  struct stat side_st;
  if (!zv::stat_path(side_path, side_st) || side_st.st_size == 0) return false;
  if (read_side(side_path) != side_read::kNotWhole) return false;
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // The message is named by the side file's name: its own text is not whole.
  const std::string eml = store_text::ends_with(side_path, ".eml.hdr")
                              ? side_path.substr(0, side_path.size() - 4)
                              : std::string();
  if (!unchanged_for(side_path, max_age_s, now) ||
      (!eml.empty() && !unchanged_for(eml, max_age_s, now)))
    return false;
  // The message first: a crash between the two leaves a side file that is swept next time.
  constexpr uint32_t kFileNotFound = 0x80070002u;
  if (!eml.empty()) {
    const uint32_t rc = zv::remove_file(eml);
    if (rc != 0 && rc != kFileNotFound) return false;
  }
  return zv::remove_file(side_path) == 0;
}

// The check section of cf goes when cf changes: the text it was made for is no longer the
// text that will be saved, and a save is whole by its rename.
void drop_queue_check(conf_file &side_file) {
  constexpr uint32_t kQuiet = ZCONF_QUIET_SECTION | ZCONF_QUIET_KEY;
  uint32_t len = 0;
  if (ZCONF_GetStringEx(side_file.parsed(), kCheckSection, "whole", ZCONF_TYPE_STRING, nullptr,
                        &len, kQuiet) == ZE_CONF_BUFFER)
    side_file.DeleteSection(kCheckSection);
}

uint32_t queue_message(const std::string &out_folder, const char *hostname, std::string_view text,
                       const envelope &env, std::string &eml_path) {
  if (text.size() > 0xFFFFFFFFu) return ZV_HRESULT_FROM_WIN32(87u);
  message_file file;
  uint32_t rc = file.create(message_path(out_folder, hostname, next_counter()));
  if (rc == 0) rc = file.write(text);
  if (rc == 0) rc = file.queue(env, "queue_message");
  if (rc != 0) {
    const std::string path = file.path();
    file.discard();
    if (!path.empty()) zv::remove_file(path);
    return rc;
  }
  eml_path = file.path();
  return 0;
}

}  // namespace outbound
