// New message files of a mailbox folder (APPEND, COPY).
#include "store/message_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "errors/win_error.h"
#include "jlog/jlog.h"
#include "zcom_base.h"

namespace {

// Bytes above 0x7F fail each of these range tests, whether char is signed or not.
bool host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

uint32_t local_host_name(std::string &name) {
  // The last byte stays zero, so the loop below ends even if gethostname fills the rest.
  char host[260] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return zv::hresult_from_errno(errno);
  name.clear();
  // "mx 1.example.org" becomes "mx_1".
  for (const char *p = host; *p && *p != '.'; ++p) name += host_char(*p) ? *p : '_';
  // Reached when the host name is empty or starts with a dot.
  if (name.empty()) name = "localhost";
  return 0;
}

std::string message_base_name(const std::string &folder, const std::string &host) {
  // Names made by one thread within the same second differ only in this number.
  const uint32_t counter = ++g_message_counter;
  // The longest tail takes 60 characters and the terminator: 17 + 9 + 17 + 17.
  char tail[96];
  std::snprintf(tail, sizeof tail, "-%016llx-%08x-%lx-%lx",
                static_cast<unsigned long long>(std::time(nullptr)), counter,
                static_cast<unsigned long>(::getpid()), static_cast<unsigned long>(::gettid()));
  return folder + "/" + host + tail;
}

std::string new_message_path(const std::string &folder, const std::string &host) {
  return message_base_name(folder, host) + ".eml";
}

void add_to_shared(imapbox &box, const imapmes &record) {
  box.total_size += record.size;
  // The flag goes on a copy, so the caller's record stays without it.
  imapmes fresh = record;
  fresh.flags |= kFlagRecent;
  box.insert(fresh);
}
