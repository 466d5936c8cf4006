/*
 * Computes several digests of several blocks in parallel and keeps them for the calling thread.
 * digest_ahead builds one job per block and digest, lets its workers and itself draw from the
 * shared list, and stores the results after all threads have joined; remembered_digest then finds
 * them by address, length and NID. The block bytes are not copied, so they must stay alive and
 * unchanged while their digests are in use.
 */
#include "capi/digest_ahead.h"

#include <openssl/evp.h>
#include <openssl/objects.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "capi/gost94_cryptopro.h"
#include "capi/gost_engine.h"
#include "gost3411_2012.h"

namespace zv::capi {

namespace {

struct Job {
  Block block;
  int nid = 0;
  const EVP_MD *md = nullptr;  // null: GOST R 34.11-94 of our own
  std::vector<uint8_t> value;  // empty when the digest failed
};

// Separate for each thread, so no lock is needed, but a digest can be found only on the thread
// that called digest_ahead.
thread_local std::vector<Job> t_remembered;

// GOST R 34.11-2012 of our own: the table-driven rounds take a little less CPU than the engine's.
unsigned own_2012_size(int nid) {
  if (nid == NID_id_GostR3411_2012_256) return 32;
  if (nid == NID_id_GostR3411_2012_512) return 64;
  return 0;
}

// Runs on any of the threads and writes only to its own job, which is why jobs need no lock.
void run(Job &job) {
  if (job.md == nullptr) {
    job.value.resize(32);
    gost94_cryptopro_digest(job.block.data, job.block.length, job.value.data());
    return;
  }
  if (unsigned size = own_2012_size(job.nid); size != 0) {
    job.value.resize(size);
    Gost3411_2012Digest(size, job.block.data, job.block.length, job.value.data());
    return;
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(job.block.data, job.block.length, out, &n, job.md, nullptr) == 1)
    job.value.assign(out, out + n);
}

std::vector<Job> jobs_for(const std::vector<Block> &blocks, const std::vector<int> &digest_nids,
                          size_t min_length) {
  std::vector<const EVP_MD *> mds;
  std::vector<int> nids;
  if (gost_engine_ready()) {
    for (int nid : digest_nids) {
      const EVP_MD *md = EVP_get_digestbynid(nid);
      // A NID unknown to OpenSSL or given twice gets no further job.
      if (md != nullptr && std::find(nids.begin(), nids.end(), nid) == nids.end()) {
        mds.push_back(md);
        nids.push_back(nid);
      }
    }
  }
  std::vector<Job> jobs;
  for (const Block &b : blocks) {
    if (b.data == nullptr || b.length < min_length) continue;
    // Two blocks with two other digests make 2 * (1 + 2) = 6 jobs. The stable sort keeps this job
    // ahead of the others for the same block.
    jobs.push_back(Job{b, NID_id_GostR3411_94, nullptr, {}});
    for (size_t i = 0; i < mds.size(); ++i) jobs.push_back(Job{b, nids[i], mds[i], {}});
  }
  // The longest first, so that the threads end together.
  std::stable_sort(jobs.begin(), jobs.end(),
                   [](const Job &a, const Job &b) { return a.block.length > b.block.length; });
  return jobs;
}

}  // namespace

void digest_ahead(const std::vector<Block> &blocks, const std::vector<int> &digest_nids,
                  size_t min_length, unsigned max_threads) {
  t_remembered.clear();
  std::vector<Job> jobs = jobs_for(blocks, digest_nids, min_length);
  if (jobs.empty()) return;
  std::atomic<size_t> next{0};
  auto worker = [&jobs, &next] {
    // fetch_add hands each index to exactly one thread; a thread stops when its index is past the
    // end.
    for (size_t i; (i = next.fetch_add(1)) < jobs.size();) run(jobs[i]);
  };
  // The calling thread works too: 6 jobs with max_threads 4 start 3 threads, and max_threads 0
  // counts as 1 and starts none. The list is not empty here, so the subtraction cannot wrap.
  const size_t extra = std::min<size_t>(jobs.size(), std::max(1u, max_threads)) - 1;
  std::vector<std::thread> threads;
  try {
    for (size_t i = 0; i < extra; ++i) threads.emplace_back(worker);
  } catch (const std::system_error &) {
    // Fewer threads: the ones started and this one take all jobs.
  }
  worker();
  for (std::thread &t : threads) t.join();
  // Failed digests are dropped, so a later lookup finds nothing instead of an empty value.
  for (Job &job : jobs)
    if (!job.value.empty()) t_remembered.push_back(std::move(job));
}

bool remembered_digest(const uint8_t *data, size_t length, int nid, std::vector<uint8_t> &out) {
  for (const Job &job : t_remembered) {
    if (job.block.data == data && job.block.length == length && job.nid == nid) {
      out = job.value;
      return true;
    }
  }
  return false;
}

void forget_digests() { t_remembered.clear(); }

}  // namespace zv::capi
