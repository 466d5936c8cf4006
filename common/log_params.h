// The module's own event-log parameters: one set per process, replaced wholesale by a load
// or a set, read by the writers under the event-log lock.
#pragma once
#include <string>
#include <vector>

#include "zcom_log.h"

namespace zv::log {

// An owning copy of LogParams.
struct OwnedParams {
  std::string file_name;
  bool has_file_name = false;
  uint32_t update_period = 0;
  uint32_t max_file_size = 0;
  std::vector<std::string> headers;  // an empty entry is a missing header
  std::string module;
  uint32_t repeat_count = 0;
  uint32_t repeat_delay = 0;
  bool is_gmt = false;
  char delimiter = ',';

  // The header of a new file for the language, or null when there is none.
  const std::string *header(bool russian) const;
};

OwnedParams from_caller(const LogParams &p);

// Installs p as the module's parameters and makes the event log the sink of stack 1.
void install(OwnedParams p);

// [Log] FileName as the files are named: a relative prefix is taken beside the configuration
// file that holds it (not against the current folder, so a program started from anywhere
// writes where its configuration says), and an empty one is the Log folder of the
// program-data folder, as the gateway's configuration loader takes them.
std::string resolve_file_name(const std::string &file_name, const char *config_path);

// Every comma of the headers becomes the delimiter.
void apply_delimiter(OwnedParams &p);

// The module's parameters (valid while the event-log lock is held); null when none.
const OwnedParams *module_params();

}  // namespace zv::log
