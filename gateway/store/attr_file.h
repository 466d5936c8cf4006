// The attr file of a mailbox folder, "<folder>/attr". This module is the only one that knows
// its keys:
//   [status]  deleted  1 while the mailbox is deleted (its folder kept), else 0
//   [uids]    nuid     the next uid
//             uidv     the uid validity
//   [aliases] alias0.. other names of a special folder
// The accessors are the conf_file calls on those keys, with their result codes as they are.
// The caller holds the folder lock of the mailbox.
#pragma once
#include <cstdint>
#include <string>

#include "core/shared/conf_file.h"

namespace attr_file {

uint32_t get_deleted(const conf_file &attr, uint32_t *value);
uint32_t put_deleted(conf_file &attr, uint32_t value);
uint32_t get_nuid(const conf_file &attr, uint32_t *value);
uint32_t put_nuid(conf_file &attr, uint32_t value);
uint32_t get_uidv(const conf_file &attr, uint32_t *value);
uint32_t put_uidv(conf_file &attr, uint32_t value);

// The aliases in key order.
void read_aliases(conf_file &attr, conf_list &out);
// Adds an alias; 183 when it is there already.
uint32_t add_alias(conf_file &attr, const std::string &alias);
// Removes an alias and renumbers the rest; 1168 when it is not there.
uint32_t remove_alias(conf_file &attr, const std::string &alias);
// Removes every alias.
uint32_t clear_aliases(conf_file &attr);

}  // namespace attr_file
