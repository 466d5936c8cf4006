// Parsed folder stores kept in memory for the whole process. A folder store is listed and its
// certificate and list files stat'ed at every look-up; the files are read and parsed again
// only when one of them changed (name, size, modification and change time, inode), was added
// or went away. A file changed so recently that a second change within the file system's time
// resolution could go unseen is read again at the next look-up, until it has aged.
// Thread-safe: the contents handed out are immutable and shared.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capi/certificate.h"
#include "capi/crl.h"

namespace zv::capi {

// What one folder store held when it was read.
struct StoreContents {
  uint64_t generation = 0;                // unique per read: a changed store gets a new one
  std::vector<Certificate> certificates;  // file-name order; files that do not decode are left out
  std::vector<Crl> crls;
};

// The contents of the folder store at path, null with the last error set when the folder
// cannot be listed.
std::shared_ptr<const StoreContents> cached_store(const std::string &path);

// Drops what is kept of the store at path (its next look-up reads it), after this process
// changed it.
void forget_store(const std::string &path);

// Between hold_stores() and the matching release_stores() on one thread, each store is checked
// for changes once, at its first look-up, and later look-ups of that thread get the same
// contents: one operation (a decode, an encode step) sees one state of the stores and does not
// list and stat them again for each certificate it checks. Holds nest.
void hold_stores();
void release_stores();
// 0 outside a hold; inside, a number of this thread that changes with every outermost hold and
// whenever this process changes a store (forget_store): what was checked under one number
// may be used again under the same number.
uint64_t hold_epoch();

// How many times a store's files were read and parsed since the process started (tests and
// benchmarks tell a hit from a re-read by it).
uint64_t store_reads();

// The name-suffix tests of the folder stores.
bool is_certificate_file_name(const std::string &name);
bool is_crl_file_name(const std::string &name);

}  // namespace zv::capi
