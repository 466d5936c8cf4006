// Two processes on one store, and a process killed while saving or submitting.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "mapi_test_base.h"

namespace {

// Runs args[0] with args as its argument list. With out_fd the child's standard output goes into a
// pipe whose read end the caller then owns and must close. The result is -1 when the pipe or the
// fork fails. A program that cannot be started shows up later, as exit code 127 from wait_exit.
pid_t spawn(std::vector<std::string> args, int *out_fd = nullptr) {
  int fds[2];
  if (out_fd && pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    if (out_fd) dup2(fds[1], 1), close(fds[0]);
    std::vector<char *> argv;
    // argv only points into args, which is this function's own copy, so the strings live until
    // execv replaces the process image. execv needs the closing null pointer and does not search
    // PATH.
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // _exit skips the exit handlers and buffered output inherited from the test process, which
    // would otherwise run a second time here.
    _exit(127);
  }
  // The parent must give up its copy of the write end, or reading from the pipe would never reach
  // end of file after the child is gone.
  if (out_fd) close(fds[1]), *out_fd = fds[0];
  return pid;
}

// Reaps the child and gives its exit code, or -1 if a signal ended it. Once it returns, the
// process can no longer touch the store, so the kill tests call it after SIGKILL and ignore the
// result.
int wait_exit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Both helpers are started before either is waited for, so their writes overlap. Each is given 60,
// so 120 rows mean that no message of one replaced a message of the other.
TEST_F(MapiTest, TwoProcessesWritingOneStoreLoseNothing) {
  pid_t a = spawn({MAPI_HELPER, "write", "Mailbox - Alice", "60", "a"});
  pid_t b = spawn({MAPI_HELPER, "write", "Mailbox - Alice", "60", "b"});
  EXPECT_EQ(wait_exit(a), 0);
  EXPECT_EQ(wait_exit(b), 0);
  EXPECT_EQ(row_count(inbox), 120u);
  // Both asked for the same named property with MAPI_CREATE: one id for both.
  WCHAR name[] = u"shared";
  MAPINAMEID id{const_cast<GUID *>(&PS_PUBLIC_STRINGS), MNID_STRING, {}};
  id.Kind.lpwstrName = name;
  LPMAPINAMEID names[] = {&id};
  LPSPropTagArray tags = nullptr;
  // Flags 0 only looks the name up, so S_OK shows that the helpers made it. 0x8000 is the lowest
  // id a named property can have.
  ASSERT_EQ(store->GetIDsFromNames(1, names, 0, &tags), S_OK);
  EXPECT_EQ(PROP_ID(tags->aulPropTag[0]), 0x8000u);
  MAPIFreeBuffer(tags);
}

// Each round kills a helper that saves in a loop. What remains must be one readable message per
// round, with subject and body from the same save.
TEST_F(MapiTest, AProcessKilledDuringSaveChangesLeavesTheMessageWholeOrAbsent) {
  for (int round = 0; round < 3; ++round) {
    int fd = -1;
    pid_t p = spawn({MAPI_HELPER, "loop-save", "Mailbox - Alice"}, &fd);
    char buf[8];
    // The read blocks until the helper prints. It gives 0 if the helper ends without printing, so
    // a failed start stops the test here.
    ASSERT_GT(read(fd, buf, sizeof buf), 0);  // the first save is done
    // Waits 20, 40 and 60 ms, so that the kills land at different points of the save loop.
    usleep(20000 * (round + 1));
    kill(p, SIGKILL);
    wait_exit(p);
    close(fd);
  }
  IMAPITable *t = nullptr;
  ASSERT_EQ(inbox->GetContentsTable(0, &t), S_OK);
  SizedSPropTagArray(2, cols) = {2, {PR_SUBJECT_A, PR_BODY_A}};
  LPSRowSet rows = nullptr;
  ASSERT_EQ(HrQueryAllRows(t, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows),
            S_OK);
  ASSERT_EQ(rows->cRows, 3u);
  for (ULONG r = 0; r < rows->cRows; ++r) {
    ASSERT_EQ(rows->aRow[r].lpProps[0].ulPropTag, PR_SUBJECT_A);
    ASSERT_EQ(rows->aRow[r].lpProps[1].ulPropTag, PR_BODY_A);
    // The number after the first 11 characters of the subject tells which letter fills the body:
    // 27 gives 27 % 26 = 1, so 'b'.
    unsigned gen = std::stoul(std::string(rows->aRow[r].lpProps[0].Value.lpszA).substr(11));
    std::string body = rows->aRow[r].lpProps[1].Value.lpszA;
    // The full body is 4 << 20 = 4194304 bytes. A shorter one would be a save cut off midway, and
    // a foreign letter in it a mix of two saves.
    EXPECT_EQ(body.size(), 4u << 20);
    EXPECT_EQ(body.find_first_not_of(static_cast<char>('a' + gen % 26)), std::string::npos);
  }
  FreeProws(rows);
  t->Release();
  // No temporary file stays visible as a message.
  size_t files = 0;
  // Adds 1 for each .json file lying directly in a folder named "messages", so a leftover with
  // that extension would raise the count above 3.
  for (auto &f : std::filesystem::recursive_directory_iterator(fx.home))
    files += f.path().parent_path().filename() == "messages" && f.path().extension() == ".json";
  EXPECT_EQ(files, 3u);
}

// Subject -> how many messages of the folder have it.
std::map<std::string, int> subjects(IMAPIFolder *f) {
  std::map<std::string, int> out;
  IMAPITable *t = nullptr;
  // ASSERT macros return without a value and cannot be used in a function that returns a map. The
  // checks here let the code go on, hence the test for null rows in the loop.
  EXPECT_EQ(f->GetContentsTable(0, &t), S_OK);
  SizedSPropTagArray(1, cols) = {1, {PR_SUBJECT_A}};
  LPSRowSet rows = nullptr;
  EXPECT_EQ(HrQueryAllRows(t, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows),
            S_OK);
  // A row without a subject carries an error tag in this column and is skipped, since its value
  // holds no string.
  for (ULONG r = 0; rows && r < rows->cRows; ++r)
    if (rows->aRow[r].lpProps[0].ulPropTag == PR_SUBJECT_A)
      ++out[rows->aRow[r].lpProps[0].Value.lpszA];
  FreeProws(rows);
  t->Release();
  return out;
}

// The numbers a loop-submit helper printed: each one a submission that was accepted.
std::vector<std::string> accepted_lines(int fd) {
  std::string text;
  char buf[256];
  // Reads to end of file. What a killed helper had already written is still in the pipe and is
  // returned too.
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  std::vector<std::string> lines;
  // Only lines closed by a newline count: "1\n2\n3" gives "1" and "2", because the kill may have
  // cut the last number short.
  for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(text.substr(at, nl - at));
  return lines;
}

// Kills a submitting helper twelve times, then compares what it reported as accepted with both
// inboxes and Sent Items.
TEST_F(MapiTest, AProcessKilledWhileSubmittingLosesAndDoublesNothing) {
  std::set<std::string> accepted;
  for (int round = 0; round < 12; ++round) {
    int fd = -1;
    // The prefix keeps subjects of different rounds apart: number 17 of round 3 becomes "r3-17".
    std::string prefix = "r" + std::to_string(round) + "-";
    pid_t p = spawn({MAPI_HELPER, "loop-submit", "Mailbox - Alice", prefix}, &fd);
    char first;
    ASSERT_EQ(read(fd, &first, 1), 1);  // submitting has begun
    // Waits from 1.5 ms up to 18 ms, moving the kill through the steps of a submission.
    usleep(1500 * (round + 1));
    kill(p, SIGKILL);
    wait_exit(p);
    std::vector<std::string> lines = accepted_lines(fd);
    close(fd);
    ASSERT_FALSE(lines.empty());
    // The first byte was taken from the pipe above and is put back here. If the first line was
    // "0", only its newline was left, and the empty lines[0] becomes "0" again.
    lines[0].insert(0, 1, first);
    for (const auto &l : lines) accepted.insert(prefix + l);
  }
  // A new logon finishes what the killed processes left.
  IMAPISession *s = nullptr;
  ASSERT_EQ(logon(&s), S_OK);
  IMsgStore *alice = nullptr, *bob = nullptr;
  IMAPIFolder *alice_in = nullptr, *bob_in = nullptr, *sent = nullptr;
  ASSERT_EQ(open_store_by_name(s, "Mailbox - Alice", &alice), S_OK);
  ASSERT_EQ(open_store_by_name(s, "Mailbox - Bob", &bob), S_OK);
  ASSERT_EQ(open_receive_folder(alice, &alice_in), S_OK);
  ASSERT_EQ(open_receive_folder(bob, &bob_in), S_OK);
  ASSERT_EQ(open_sent_folder(alice, &sent), S_OK);
  std::map<std::string, int> in_alice = subjects(alice_in), in_bob = subjects(bob_in),
                             in_sent = subjects(sent);
  // Folders are released before their stores, and the session last.
  for (auto *obj : std::vector<IUnknown *>{sent, bob_in, alice_in, bob, alice, s}) obj->Release();

  auto count = [](const std::map<std::string, int> &box, const std::string &subject) {
    auto it = box.find(subject);
    return it == box.end() ? 0 : it->second;
  };
  // A count of 0 is a lost submission and 2 a doubled one.
  for (const auto &subject : accepted) {
    EXPECT_EQ(count(in_alice, subject), 1) << subject;
    EXPECT_EQ(count(in_bob, subject), 1) << subject;
    EXPECT_EQ(count(in_sent, subject), 1) << subject;
  }
  // A helper can die after a submission took effect but before its number was printed. Such a
  // subject is not in accepted, yet once in Sent Items it must have reached both inboxes.
  for (const auto &[subject, n] : in_sent) {
    EXPECT_EQ(n, 1) << subject;
    EXPECT_EQ(count(in_alice, subject), 1) << subject << " is only in Sent Items";
    EXPECT_EQ(count(in_bob, subject), 1) << subject << " is only in Sent Items";
  }
  for (const auto *box : {&in_alice, &in_bob})
    for (const auto &[subject, n] : *box) EXPECT_EQ(n, 1) << subject;
}

// Display name -> how many subfolders of the folder have it.
std::map<std::string, int> subfolders(IMAPIFolder *f) {
  std::map<std::string, int> out;
  IMAPITable *t = nullptr;
  EXPECT_EQ(f->GetHierarchyTable(0, &t), S_OK);
  SizedSPropTagArray(1, cols) = {1, {PR_DISPLAY_NAME_A}};
  LPSRowSet rows = nullptr;
  EXPECT_EQ(HrQueryAllRows(t, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows),
            S_OK);
  for (ULONG r = 0; rows && r < rows->cRows; ++r) ++out[rows->aRow[r].lpProps[0].Value.lpszA];
  FreeProws(rows);
  t->Release();
  return out;
}

// Eight processes create the same folder name together. With flags 0 one succeeds and seven
// collide; with OPEN_IF_EXISTS all get the same entry id.
TEST_F(MapiTest, ProcessesCreatingOneFolderNameAtOnceMakeOneFolder) {
  struct Case {
    const char *name;
    ULONG flags;
  } cases[] = {{"Race", 0}, {"Race open", OPEN_IF_EXISTS}};
  constexpr int kProcs = 8;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The flags are part of the file name, so the go file of the first case does not release the
    // helpers of the second.
    std::string go = fx.home + "/go-" + std::to_string(c.flags);
    std::vector<pid_t> pids;
    std::vector<int> fds;
    for (int k = 0; k < kProcs; ++k) {
      int fd = -1;
      pids.push_back(spawn(
          {MAPI_HELPER, "create-folder", "Mailbox - Alice", c.name, std::to_string(c.flags), go},
          &fd));
      fds.push_back(fd);
    }
    usleep(300000);  // every helper has logged on and waits for the go file
    std::fclose(std::fopen(go.c_str(), "w"));
    std::map<std::string, int> results;  // "<result> <entry id>" -> how many processes
    for (int k = 0; k < kProcs; ++k) {
      // Reads until this helper closes its output. spawn closed the parent's write end before the
      // next fork, so no sibling keeps this pipe open.
      std::vector<std::string> lines = accepted_lines(fds[k]);
      close(fds[k]);
      EXPECT_EQ(wait_exit(pids[k]), 0);
      ASSERT_EQ(lines.size(), 1u);
      // Equal lines share one key, so a single key means the same result and the same entry id for
      // all processes.
      ++results[lines[0]];
    }
    if (c.flags & OPEN_IF_EXISTS) {
      // Every process opened the same folder.
      ASSERT_EQ(results.size(), 1u);
      EXPECT_EQ(results.begin()->first.substr(0, 9), "00000000 ");
    } else {
      int made = 0, collided = 0;
      for (const auto &[line, n] : results) {
        // A success line goes on with an entry id, so only its first 9 characters are compared. A
        // collision line is the bare code, and the seven of them add up under one key.
        made += line.substr(0, 9) == "00000000 " ? n : 0;
        collided += line == "80040604 " ? n : 0;
      }
      EXPECT_EQ(made, 1);
      EXPECT_EQ(collided, kProcs - 1);
    }
    EXPECT_EQ(subfolders(inbox)[c.name], 1);
  }
}

// Folders made, files renamed into place or removed and syncs of the durable helper, in
// order; every folder made, file renamed and file removed must be synced into its parent
// folder before the helper ends, and every renamed file's data before its rename.
TEST_F(MapiTest, SaveChangesCreateFolderAndSubmitMessageAreOnTheDiskWhenTheyReturn) {
  // The trace lies beside the home folder, not in it, so writing it does not change the store's
  // tree.
  std::string trace = fx.home + ".trace";
  // Forks here instead of using spawn, because the environment must change in the child alone.
  pid_t p = fork();
  if (p == 0) {
    setenv("MAPI_SYNC_TRACE", trace.c_str(), 1);
    setenv("LD_PRELOAD", MAPI_SYNC_TRACE, 1);
    // In a sanitizer build the preloaded library comes before the sanitizer's runtime.
    const char *asan = getenv("ASAN_OPTIONS");
    // Keeps options already set: "a=1" becomes "a=1:verify_asan_link_order=0".
    std::string opts =
        std::string(asan ? asan : "") + (asan ? ":" : "") + "verify_asan_link_order=0";
    setenv("ASAN_OPTIONS", opts.c_str(), 1);
    execl(MAPI_HELPER, MAPI_HELPER, "durable", "Mailbox - Alice", nullptr);
    _exit(127);
  }
  ASSERT_EQ(wait_exit(p), 0);
  std::vector<std::vector<std::string>> events;
  std::ifstream in(trace);
  // Each line is split at white space into an operation and its one or two paths, so the paths
  // must not contain blanks.
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> words;
    std::istringstream ws(line);
    for (std::string w; ws >> w;) words.push_back(w);
    events.push_back(words);
  }
  std::filesystem::remove(trace);
  auto parent = [](const std::string &path) { return path.substr(0, path.rfind('/')); };
  // True if exactly this path was synced at an event in [from, to). The range expresses the order:
  // (0, k) means before event k, (k + 1, size) means after it.
  auto synced = [&](const std::string &path, size_t from, size_t to) {
    for (size_t k = from; k < to; ++k)
      if (events[k][0] == "fsync" && events[k][1] == path) return true;
    return false;
  };
  size_t spool = 0, messages = 0, folders = 0, deleted = 0;
  for (size_t k = 0; k < events.size(); ++k) {
    const auto &e = events[k];
    if (e[0] == "mkdir") {
      // Only a later sync of the parent counts, since an earlier one could not have covered the
      // new entry.
      EXPECT_TRUE(synced(parent(e[1]), k + 1, events.size()))
          << "folder made, not synced: " << e[1];
      folders += e[1].find("/folders/") != std::string::npos;
    }
    if (e[0] == "rename") {
      // The data was synced under the temporary name, so the source path is looked up here and the
      // target's parent below.
      EXPECT_TRUE(synced(e[1], 0, k)) << "renamed before its data was synced: " << e[2];
      EXPECT_TRUE(synced(parent(e[2]), k + 1, events.size())) << "rename not synced: " << e[2];
      spool += e[2].find("/spool/") != std::string::npos;
      messages += e[2].find("/messages/") != std::string::npos;
    }
    // Removals outside a messages folder are neither checked nor counted.
    if (e[0] == "unlink" && e[1].find("/messages/") != std::string::npos) {
      EXPECT_TRUE(synced(parent(e[1]), k + 1, events.size())) << "removal not synced: " << e[1];
      ++deleted;
    }
  }
  // The trace saw the new folder, the two saved messages and the deleted one, the two
  // delivered copies, the sender's copy and the spool copy.
  EXPECT_GE(folders, 2u);
  EXPECT_EQ(messages, 5u);
  EXPECT_EQ(deleted, 1u);
  EXPECT_EQ(spool, 1u);
}

}  // namespace
