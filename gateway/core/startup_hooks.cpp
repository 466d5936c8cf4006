/*
 * Keeps process-wide tables of session factories and start-up steps by profile type, and the
 * procedures of the two local listeners, all behind one mutex. Registration fills both tables
 * under one lock, so a type is in both or in neither. Lookups hand back copies, so a caller runs a
 * factory or step with the lock already released.
 */
#include "startup_hooks.h"

#include <map>
#include <mutex>

namespace gw {
namespace {

std::mutex g_mutex;
std::map<std::string, SessionFactory> &factories() {
  static std::map<std::string, SessionFactory> map;
  return map;
}
std::map<std::string, SessionStartup> &startups() {
  static std::map<std::string, SessionStartup> map;
  return map;
}
ZSOCK_ConnectionProc g_imap_proc = nullptr;
ZSOCK_ConnectionProc g_smtp_proc = nullptr;

}  // namespace

void RegisterSessionType(const std::string &profile_type, SessionFactory factory,
                         SessionStartup startup) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // A second registration of the same profile type replaces both entries.
  factories()[profile_type] = std::move(factory);
  startups()[profile_type] = std::move(startup);
}

SessionStartup FindSessionStartup(const std::string &profile_type) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = startups().find(profile_type);
  return it == startups().end() ? SessionStartup() : it->second;
}

SessionFactory FindSessionType(const std::string &profile_type) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = factories().find(profile_type);
  // An unregistered type gives an empty function; calling it throws std::bad_function_call, so
  // test the result first.
  return it == factories().end() ? SessionFactory() : it->second;
}

void SetLocalServerProcs(ZSOCK_ConnectionProc imap, ZSOCK_ConnectionProc smtp) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_imap_proc = imap;
  g_smtp_proc = smtp;
}

ZSOCK_ConnectionProc LocalImapProc() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_imap_proc;
}

ZSOCK_ConnectionProc LocalSmtpProc() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_smtp_proc;
}

}  // namespace gw
