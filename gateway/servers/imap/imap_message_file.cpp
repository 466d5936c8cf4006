// New message files and side files of APPEND and COPY.
#include "servers/imap/imap_message_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "core/shared/conf_file.h"
#include "errors/win_error.h"
#include "jlog/jlog.h"
#include "zcom_base.h"

namespace {

bool host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

// Keeps the part before the first dot and replaces what host_char refuses, so the result fits in a
// file name: "mx 1.example" gives "mx_1". A host name that is empty or starts with a dot gives
// "localhost". On failure name is left as it was.
uint32_t local_host_name(std::string &name) {
  char host[260] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return zv::hresult_from_errno(errno);
  name.clear();
  for (const char *p = host; *p && *p != '.'; ++p) name += host_char(*p) ? *p : '_';
  if (name.empty()) name = "localhost";
  return 0;
}

// The time counts whole seconds, so within a process the counter tells two paths of the same
// second apart; the process id does so between processes.
std::string new_message_path(const std::string &folder, const std::string &host) {
  const uint32_t counter = ++g_message_counter;
  char tail[96];
  std::snprintf(tail, sizeof tail, "-%016llx-%08x-%lx-%lx.eml",
                static_cast<unsigned long long>(std::time(nullptr)), counter,
                static_cast<unsigned long>(::getpid()), static_cast<unsigned long>(::gettid()));
  return folder + "/" + host + tail;
}

bool side_value_ok(std::string_view text) {
  // The length 3 is given because the set holds a NUL, at which a plain literal would end.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// step is set before each operation, so after a failure it still names the one that failed.
uint32_t write_side_file(const imapmes &record, const char *&step) {
  step = "PutString(pathname)";
  if (!side_value_ok(record.pathname)) return 0x80070057u;
  conf_file side;
  uint32_t rc = side.PutString("Message", "pathname", record.pathname);
  if (ZV_FAILED(rc)) return rc;
  step = "PutString(InternalDate)";
  if (!side_value_ok(record.InternalDate)) return 0x80070057u;
  if (ZV_FAILED(rc = side.PutString("Message", "InternalDate", record.InternalDate))) return rc;
  step = "PutULONG(size)";
  if (ZV_FAILED(rc = side.PutULONG("Message", "size", record.size))) return rc;
  step = "PutULONG(nuid)";
  if (ZV_FAILED(rc = side.PutULONG("Message", "uid", record.uid))) return rc;
  jlvl(4, "im.flags: %d", static_cast<int>(record.flags));
  step = "PutULONG(message_flags)";
  if (ZV_FAILED(rc = side.PutULONG("Message", "flags", record.flags))) return rc;
  step = "Save(hdr file)";
  return side.Save(record.fname.c_str());
}

void add_to_shared(imapbox &box, const imapmes &record) {
  box.total_size += record.size;
  imapmes fresh = record;
  // The flag goes on the copy; the caller's record keeps the flags it came with.
  fresh.flags |= kFlagRecent;
  box.insert(fresh);
}
