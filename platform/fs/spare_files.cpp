#include "spare_files.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "errors/win_error.h"
#include "file_ops.h"
#include "late_release.h"
#include "path_text.h"

namespace zv {
namespace {

constexpr std::string_view kPrefix = "~spare-";
constexpr uint32_t kFileExists = 0x80070050u;
constexpr uint32_t kFileNotFound = 0x80070002u;

// The folder as the pool's key: without a trailing separator.
std::string folder_key(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string child(const std::string &folder, const std::string &name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// The pools of the folders that keep spares, and the thread that fills them. Made once and
// never destroyed: the thread may still be filling when the process ends, which leaves at most
// a spare behind.
class registry {
 public:
  registry() {
    ::pthread_atfork(&registry::before_fork, &registry::after_fork, &registry::in_child);
  }

  void keep(const std::string &folder, const std::string &workshop);
  bool take(const std::string &folder, std::string &name);
  void give_back(const std::string &folder, std::string name);
  bool room(const std::string &folder);
  std::size_t count(const std::string &folder);
  bool keeps(const std::string &folder);
  void forget();
  std::string new_name();
  // The program holds a pool per module (each module's file operations keep their own): the
  // pool's address, in the high bits of its spares' numbers, keeps their names apart.
  uint32_t tag() const {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this) >> 4 & 0xFFFFFFu);
  }

 private:
  struct pool {
    std::string workshop;           // where its spares are made (empty: in the folder)
    std::deque<std::string> names;  // taken oldest first
    bool stuck = false;  // the last spare could not be made: tried again on the next take
  };

  void start_maker();
  void make();
  bool below_target(std::string &folder, std::string &workshop);

  static void before_fork();
  static void after_fork();
  static void in_child();

  std::mutex keeping_;  // held by keep: one adoption of leftovers at a time
  std::mutex lock_;
  std::condition_variable wake_;
  std::map<std::string, pool> pools_;
  std::thread *maker_ = nullptr;
  bool stop_ = false;
  bool forked_ = false;  // a forked child: no maker
  uint64_t counter_ = 0;
};

registry &spares() {
  static registry *r = new registry;
  return *r;
}

void registry::before_fork() {
  spares().keeping_.lock();
  spares().lock_.lock();
}
void registry::after_fork() {
  spares().lock_.unlock();
  spares().keeping_.unlock();
}
// A forked child has no maker thread and starts none (a child of a threaded process should
// not start threads): it takes the spares its parent had pooled, each by a rename that only
// one process can make, and creates its files itself once they are gone.
void registry::in_child() {
  registry &r = spares();
  new (&r.keeping_) std::mutex;
  new (&r.lock_) std::mutex;
  new (&r.wake_) std::condition_variable;
  r.maker_ = nullptr;  // the parent's thread object, not a thread of this process
  r.forked_ = true;
}

std::string registry::new_name() {
  char name[64];
  std::lock_guard<std::mutex> hold(lock_);
  const uint64_t tag = uint64_t{this->tag()} << 32;
  std::snprintf(name, sizeof name, "%.*s%lx-%llx", static_cast<int>(kPrefix.size()), kPrefix.data(),
                static_cast<unsigned long>(::getpid()),
                static_cast<unsigned long long>(tag | ++counter_));
  return name;
}

// Takes the spare at path over under a new name of this pool (new_name) and empties it. The
// rename makes it this pool's alone: another pool adopting the same leftover, or a taker of a
// pool that still lists it, finds it gone, so nothing another holds is ever cut.
bool adopted(const std::string &folder, const std::string &path, std::string &name) {
  name = spares().new_name();
  const std::string own = child(folder, name);
  if (rename_no_replace(path, own) != 0) return false;
  int fd = -1;
  if (open_file(own, O_WRONLY | O_NOFOLLOW, fd) != 0) return false;
  struct ::stat st {};
  const bool done = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
                    (st.st_size == 0 || ::ftruncate(fd, 0) == 0);
  ::close(fd);
  if (!done) remove_file(own);
  return done;
}

// Whether the spare is one of another module's pool: its name carries this process's id and
// another pool's tag (the pool's own spares, forgotten by forget_spares, are taken back).
bool of_another_pool(const std::string &name) {
  char own[32];
  const int n = std::snprintf(own, sizeof own, "%.*s%lx-", static_cast<int>(kPrefix.size()),
                              kPrefix.data(), static_cast<unsigned long>(::getpid()));
  if (n <= 0 || name.compare(0, static_cast<size_t>(n), own) != 0) return false;
  const unsigned long long number = std::strtoull(name.c_str() + n, nullptr, 16);
  return (number >> 32) != spares().tag();
}

// Spares a kill left half made in a workshop go (not those another module of this process
// is making).
void clear_workshop(const std::string &workshop) {
  std::vector<std::string> names;
  if (list_dir_sorted(workshop, names) != 0) return;
  for (const auto &name : names)
    if (is_spare_name(name) && !of_another_pool(name)) remove_file(child(workshop, name));
}

// The spares an earlier run left (a kill may have left one with the text of the file it was
// made from): taken over emptied (adopted), up to kSpareMost; the rest removed. Those of this
// process in another module's pool stay its own.
void adopt_leftovers(const std::string &folder, std::vector<std::string> &out) {
  std::vector<std::string> names;
  if (list_dir_sorted(folder, names) != 0) return;
  for (auto &name : names) {
    if (!is_spare_name(name) || of_another_pool(name)) continue;
    const std::string path = child(folder, name);
    std::string own;
    if (out.size() >= kSpareMost)
      remove_file(path);
    else if (adopted(folder, path, own))
      out.push_back(std::move(own));
  }
}

void registry::keep(const std::string &folder, const std::string &workshop) {
  std::lock_guard<std::mutex> one_at_a_time(keeping_);  // a folder's leftovers adopted once
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (pools_.count(folder) != 0) return;
  }
  std::vector<std::string> found;
  adopt_leftovers(folder, found);
  if (!workshop.empty()) clear_workshop(workshop);
  std::lock_guard<std::mutex> hold(lock_);
  auto made = pools_.emplace(folder, pool{});
  if (made.second) {
    made.first->second.workshop = workshop;
    made.first->second.names.assign(found.begin(), found.end());
  }
  start_maker();
  wake_.notify_one();
}

bool registry::take(const std::string &folder, std::string &name) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = pools_.find(folder);
  if (it == pools_.end()) return false;
  pool &p = it->second;
  if (p.names.size() <= kSpareTarget) {
    p.stuck = false;
    wake_.notify_one();
  }
  if (p.names.empty()) return false;
  name = std::move(p.names.front());
  p.names.pop_front();
  return true;
}

void registry::give_back(const std::string &folder, std::string name) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = pools_.find(folder);
  if (it != pools_.end()) it->second.names.push_back(std::move(name));
}

bool registry::room(const std::string &folder) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = pools_.find(folder);
  return it != pools_.end() && it->second.names.size() < kSpareMost;
}

std::size_t registry::count(const std::string &folder) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = pools_.find(folder);
  return it == pools_.end() ? 0 : it->second.names.size();
}

bool registry::keeps(const std::string &folder) {
  std::lock_guard<std::mutex> hold(lock_);
  return pools_.count(folder) != 0;
}

void registry::forget() {
  finish_releases();  // spares being cut join their pools first
  std::thread *maker = nullptr;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
    maker = maker_;
    maker_ = nullptr;
    wake_.notify_all();
  }
  if (maker != nullptr) {
    maker->join();
    delete maker;
  }
  std::lock_guard<std::mutex> hold(lock_);
  pools_.clear();
  stop_ = false;
}

// With lock_ held.
void registry::start_maker() {
  if (maker_ != nullptr || forked_) return;
  maker_ = new (std::nothrow) std::thread(&registry::make, this);
}

// With lock_ held: a folder whose pool is below the target, and its workshop.
bool registry::below_target(std::string &folder, std::string &workshop) {
  for (const auto &entry : pools_) {
    if (!entry.second.stuck && entry.second.names.size() < kSpareTarget) {
      folder = entry.first;
      workshop = entry.second.workshop;
      return true;
    }
  }
  return false;
}

bool create_empty(const std::string &path) {
  int fd = -1;
  if (open_file(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, fd, 0600) != 0) return false;
  ::close(fd);
  return true;
}

// Creates one empty spare for folder; its name, or an empty one when it could not be made (the
// folder is gone or full: the takers create their files themselves then). A create holds its
// folder's lock while the file system finds a free inode, which can take a millisecond; made
// in the workshop, the spare then moves into folder by a rename, which finds none, so the
// takers' renames in folder do not wait for the search. Where the move fails (another file
// system) the spare is made in folder itself.
std::string make_one(registry &r, const std::string &folder, const std::string &workshop) {
  std::string name = r.new_name();
  if (!workshop.empty()) {
    const std::string made = child(workshop, name);
    if ((create_empty(made) || (make_dir(workshop) == 0 && create_empty(made))) &&
        rename_no_replace(made, child(folder, name)) == 0)
      return name;
    remove_file(made);
  }
  return create_empty(child(folder, name)) ? name : std::string();
}

void registry::make() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    std::string folder, workshop;
    while (!stop_ && !below_target(folder, workshop)) wake_.wait(hold);
    if (stop_) return;
    hold.unlock();
    std::string name = make_one(*this, folder, workshop);
    hold.lock();
    auto it = pools_.find(folder);
    if (it == pools_.end()) {
      if (name.empty()) continue;
      hold.unlock();
      remove_file(child(folder, name));  // forgotten meanwhile
      hold.lock();
    } else if (name.empty()) {
      it->second.stuck = true;
    } else {
      it->second.names.push_back(std::move(name));
    }
  }
}

// Renames the spare name of folder to path and opens it, emptied. 0; kFileNotFound when the
// spare is gone (another process took or removed it); else the failure (kFileExists when path
// exists, the spare then stays a spare).
uint32_t take_spare(const std::string &folder, const std::string &name, const std::string &path,
                    int &fd, mode_t mode) {
  const std::string spare = child(folder, name);
  uint32_t rc = open_file(spare, O_WRONLY | O_NOFOLLOW, fd);
  if (rc != 0) return kFileNotFound;
  struct ::stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    fd = -1;
    return kFileNotFound;
  }
  rc = rename_no_replace(spare, path);
  if (rc == 0 && st.st_size != 0 && ::ftruncate(fd, 0) != 0) rc = hresult_from_errno(errno);
  if (rc == 0 && (st.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0)
    rc = hresult_from_errno(errno);
  if (rc != 0) {
    ::close(fd);
    fd = -1;
  }
  return rc;
}

}  // namespace

bool is_spare_name(std::string_view name) {
  if (name.size() <= kPrefix.size() || name.substr(0, kPrefix.size()) != kPrefix) return false;
  bool dash = false;
  for (char c : name.substr(kPrefix.size())) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (c == '-' && !dash) {
      dash = true;
      continue;
    }
    if (!hex) return false;
  }
  return dash;
}

void keep_spares(const std::string &folder, const std::string &workshop) {
  spares().keep(folder_key(folder), workshop.empty() ? workshop : folder_key(workshop));
}

uint32_t open_new_file(const std::string &path, int &fd, mode_t mode) {
  fd = -1;
  registry &r = spares();
  const std::string folder = folder_key(folder_of(path));
  std::string name;
  while (r.take(folder, name)) {
    const uint32_t rc = take_spare(folder, name, path, fd, mode);
    if (rc == 0) return 0;
    if (rc == kFileExists) {
      r.give_back(folder, std::move(name));
      return rc;
    }
    if (rc != kFileNotFound) {
      // The spare stays where it is under its own name; the file is created instead.
      r.give_back(folder, std::move(name));
      break;
    }
  }
  return open_file(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, fd, mode);
}

uint32_t remove_or_keep(const std::string &path) {
  registry &r = spares();
  const std::string folder = folder_key(folder_of(path));
  if (!r.room(folder)) return remove_file(path);
  int fd = -1;
  if (open_file(path, O_WRONLY | O_NOFOLLOW, fd) != 0) return remove_file(path);
  struct ::stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    ::close(fd);
    return remove_file(path);
  }
  std::string name = r.new_name();
  uint32_t rc = rename_no_replace(path, child(folder, name));
  if (rc != 0) {
    ::close(fd);
    return rc == kFileNotFound ? rc : remove_file(path);
  }
  // Renamed first: a kill before the cut leaves a spare with the old text, which no reader
  // takes and every taker empties; cut first, it could leave an empty file under the old name.
  // A file with another name (a message filed by a second link) is never cut: that name goes.
  // The cut frees the file's blocks, which can wait for the device: it is made on the release
  // thread, and the spare joins the pool once it is empty.
  const bool single = ::fstat(fd, &st) == 0 && st.st_nlink == 1;
  if (!single) {
    ::close(fd);
    remove_file(child(folder, name));
    return 0;
  }
  run_later([fd, folder, name]() mutable {
    const bool emptied = ::ftruncate(fd, 0) == 0;
    ::close(fd);
    if (emptied)
      spares().give_back(folder, std::move(name));
    else
      remove_file(child(folder, name));
  });
  return 0;
}

bool keeps_spares(const std::string &folder) { return spares().keeps(folder_key(folder)); }

std::size_t spare_count(const std::string &folder) { return spares().count(folder_key(folder)); }

void forget_spares() { spares().forget(); }

}  // namespace zv
