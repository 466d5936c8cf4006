// Names in a store folder, listed again only when the folder itself changed. Adding, removing
// or renaming an entry changes the folder's modification time, so a folder whose identity
// (device, inode, modification and change time) is the same as at its last listing, and which
// had already aged past the file system's time resolution then, still holds the same names: it
// costs one stat instead of an open, a read of its entries and a sort. A file rewritten in
// place does not change its folder; the callers stat each file for that.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zv::capi {

// As zv::list_dir_sorted (same names, order and error codes).
uint32_t list_dir_cached(const std::string &dir, std::vector<std::string> &names);

// How many times a folder was really listed since the process started (tests tell a kept
// listing from a new one by it).
uint64_t dir_listings();

}  // namespace zv::capi
