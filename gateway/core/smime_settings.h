// The [TmrSmime] numbers every opening of a message reads from the main configuration file,
// read once and again only when the file changes (another version: path, inode, size,
// change or modification time), instead of parsing the file for every message.
#pragma once
#include <cstdint>
#include <string>

struct smime_settings {
  uint32_t InputMessageFlags = 0;
  uint32_t OutputMessageFlags = 0;
  uint32_t InSaveType = 0;
  uint32_t NotifyFlags = 0;
};

// The numbers of the file at path: true when they could all be read (from the kept copy when
// the file has not changed since). false when the file or a key cannot be read: the caller
// then reads the file itself, so that the failure is reported as it always was.
bool cached_smime_settings(const std::string &path, smime_settings &out);
