// Loading and setting the module's event-log parameters from [Log].
#include "log_params.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "fs/data_folder.h"
#include "log_sink.h"
#include "module_locks.h"
#include "zcom_conf.h"

namespace zv::log {
namespace {

constexpr uint32_t kTextLimit = 1024;  // FileName and each header

// Returns the pointer by reference so that install can replace it. It is null until the first
// install and is guarded by the event-log lock.
OwnedParams *&current() {
  static OwnedParams *p = nullptr;  // never destroyed: writers may run at process exit
  return p;
}

// A failed read leaves out unchanged.
uint32_t read_text(const char *path, const char *key, std::string &out) {
  char buf[kTextLimit];
  uint32_t length = sizeof buf;
  uint32_t rc = ZCONF_ReadString(path, "Log", key, ZCONF_TYPE_NONE, buf, &length);
  if (ZV_FAILED(rc)) return rc;
  out = buf;
  return 0;
}

uint32_t read_number(const char *path, const char *key, uint32_t &out) {
  uint32_t rc = ZCONF_ReadULONG(path, "Log", key, &out);
  return ZV_FAILED(rc) ? rc : 0;
}

// The part after the last "/" replaced by the module name.
uint32_t rename_for_module(std::string &file_name, const char *module) {
  // "/var/log/app" with module "svc" becomes "/var/log/svc". A name without a slash is kept, and a
  // result that reaches the size limit is refused with the name unchanged.
  auto slash = file_name.rfind('/');
  if (slash == std::string::npos) return 0;
  std::string renamed = file_name.substr(0, slash + 1) + module;
  if (renamed.size() >= kTextLimit) return ZE_GENERAL_EMPTY;
  file_name = renamed;
  return 0;
}

// Reads the required keys in order; p keeps what was read before a failure.
uint32_t read_required(const char *path, const char *module, OwnedParams &p) {
  uint32_t rc = read_text(path, "FileName", p.file_name);
  if (rc != 0) return rc;
  // Resolved before the renaming, which needs a slash: an empty FileName becomes the data folder's
  // "/Log/", to which the module name is then added.
  p.file_name = resolve_file_name(p.file_name, path);
  // Set as soon as the name is known. load installs even a partly filled set, and the writers
  // accept it once this flag is true.
  p.has_file_name = true;
  if (module != nullptr && (rc = rename_for_module(p.file_name, module)) != 0) return rc;
  uint32_t headers = 0;
  if ((rc = read_number(path, "UpdatePeriod", p.update_period)) != 0) return rc;
  if ((rc = read_number(path, "MaxFileSize", p.max_file_size)) != 0) return rc;
  if ((rc = read_number(path, "HeadersNum", headers)) != 0) return rc;
  // At most 64 headers are read, whatever HeadersNum says. Their order matters: header() takes
  // Header1 for other languages and Header2 for Russian.
  for (uint32_t i = 1; i <= headers && i <= 64; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "Header%u", i);
    std::string h;
    if ((rc = read_text(path, key, h)) != 0) return rc;
    p.headers.push_back(h);
  }
  // With a module name given, the Module key is not read, so its absence is no error.
  if (module != nullptr)
    p.module = module;
  else if ((rc = read_text(path, "Module", p.module)) != 0)
    return rc;
  if ((rc = read_number(path, "RepeatCount", p.repeat_count)) != 0) return rc;
  return read_number(path, "RepeatDelay", p.repeat_delay);
}

uint32_t read_optional(const char *path, OwnedParams &p) {
  uint32_t gmt = 0;
  uint32_t rc = ZCONF_ReadULONG(path, "Log", "IsGMT", &gmt);
  // A missing key means local time; another failure ends the load.
  if (rc == ZE_CONF_NO_KEY)
    gmt = 0;
  else if (ZV_FAILED(rc))
    return rc;
  p.is_gmt = gmt != 0;
  std::string d;
  p.delimiter = ',';
  // The two characters \t stand for a tab; otherwise only the first character counts, so ";;"
  // gives a semicolon. A failed read leaves the comma.
  if (read_text(path, "Delimiter", d) == 0 && !d.empty())
    p.delimiter = (d.size() >= 2 && d[0] == '\\' && d[1] == 't') ? '\t' : d[0];
  return 0;
}

// A null path returns before install, so the earlier parameters stay. Any later failure still
// replaces them.
uint32_t load(const char *path, const char *module) {
  if (path == nullptr) return ZE_GENERAL_EMPTY;
  OwnedParams p;
  uint32_t rc = read_required(path, module, p);
  if (rc == 0) rc = read_optional(path, p);
  // Has to follow read_optional, which sets the delimiter the headers are rewritten with.
  if (rc == 0) apply_delimiter(p);
  install(std::move(p));  // on failure: as far as it was filled
  return rc;
}

}  // namespace

// "log/app" with the configuration file "/etc/zcom/main.ini" becomes "/etc/zcom/log/app". Absolute
// names are kept, and so are relative ones when the configuration path is null or has no slash.
std::string resolve_file_name(const std::string &file_name, const char *config_path) {
  if (file_name.empty()) return zv::data_folder() + "/Log/";
  if (file_name[0] == '/' || config_path == nullptr) return file_name;
  const std::string config = config_path;
  const size_t slash = config.rfind('/');
  return slash == std::string::npos ? file_name : config.substr(0, slash + 1) + file_name;
}

// A missing or empty header gives null, with no fallback to the other language; a new file then
// starts without a header.
const std::string *OwnedParams::header(bool russian) const {
  size_t i = russian ? 1 : 0;
  if (i >= headers.size() || headers[i].empty()) return nullptr;
  return &headers[i];
}

// Copies every string, so the caller's memory is not needed afterwards. A null header becomes an
// empty one rather than being skipped, because the position selects the language.
OwnedParams from_caller(const LogParams &src) {
  OwnedParams p;
  p.has_file_name = src.FileName != nullptr;
  if (src.FileName) p.file_name = src.FileName;
  p.update_period = src.UpdatePeriod;
  p.max_file_size = src.MaxFileSize;
  for (uint32_t i = 0; i < src.HeadersNum && src.headers != nullptr; ++i)
    p.headers.emplace_back(src.headers[i] ? src.headers[i] : "");
  if (src.Module) p.module = src.Module;
  p.repeat_count = src.RepeatCount;
  p.repeat_delay = src.RepeatDelay;
  p.is_gmt = src.IsGMT != 0;
  p.delimiter = src.Delimiter;
  return p;
}

// Headers are written with commas, so "Date,Time" becomes "Date;Time" when the delimiter is a
// semicolon. Quoting is not considered: each comma is replaced.
void apply_delimiter(OwnedParams &p) {
  for (auto &h : p.headers)
    for (auto &c : h)
      if (c == ',') c = p.delimiter;
}

void install(OwnedParams p) {
  {
    std::lock_guard<std::recursive_mutex> g(zcom::module_lock(zcom::kEventLogLock));
    // Pointers obtained earlier from module_params end here, which is why their users hold the
    // lock. The outage is forgotten in the same locked section, since its count belongs to the log
    // being replaced.
    delete current();
    current() = new OwnedParams(std::move(p));
    forget_outage();
  }
  // Registered only once parameters exist. Before the first install the log has no hook from here.
  ZCOM_SetEventLogHook(write_stack_entries);
}

// Takes no lock itself: the caller must hold the event-log lock for as long as it uses the
// pointer.
const OwnedParams *module_params() { return current(); }

}  // namespace zv::log

extern "C" {

ZV_EXPORT ResultCode ZLOG_GetLogParam(const char *config_path) {
  return zv::log::load(config_path, nullptr);
}

ZV_EXPORT ResultCode ZLOG_GetLogParamEx(const char *config_path, const char *module) {
  // Refused here because load reads a null module as a request to take the name from the
  // configuration.
  if (module == nullptr) return ZE_GENERAL_EMPTY;
  return zv::log::load(config_path, module);
}

ZV_EXPORT ResultCode ZLOG_SetLogParam(const char *file_name, uint32_t update_period,
                                      uint32_t max_file_size, uint32_t headers_num,
                                      const char **headers, const char *module,
                                      uint32_t repeat_count, uint32_t repeat_delay,
                                      uint32_t is_gmt, char delimiter) {
  LogParams src{};
  // The casts only satisfy the field types of LogParams; from_caller just reads through these
  // pointers.
  src.FileName = const_cast<char *>(file_name);
  src.UpdatePeriod = update_period;
  src.MaxFileSize = max_file_size;
  src.HeadersNum = headers_num;
  src.headers = const_cast<char **>(headers);
  src.Module = const_cast<char *>(module);
  src.RepeatCount = repeat_count;
  src.RepeatDelay = repeat_delay;
  src.IsGMT = is_gmt;
  src.Delimiter = delimiter;
  // The file name is used as given, without resolve_file_name. A null name is still installed, and
  // writers then answer ZE_GENERAL_EMPTY.
  zv::log::OwnedParams p = zv::log::from_caller(src);
  zv::log::apply_delimiter(p);
  zv::log::install(std::move(p));
  return 0;
}

}  // extern "C"
