// A plain PKCS#8 key file read for import holds the private key in the clear. Every block
// freed while the import runs is searched for a run of the file's base64 text: none may still
// hold it. (An unprotected PKCS#12 file is wiped the same way, but OpenSSL's own parse of it
// frees copies of the key bag unwiped, so a search could not tell ours from those.)
#include <gtest/gtest.h>
#include <malloc.h>
#include <string.h>

#include <atomic>
#include <string>

#include "model/cert_manager.h"
#include "support/scratch.h"
#include "zdms/pki_fixture.h"

namespace {

constexpr size_t kNeedle = 24;  // bytes from the middle of the key file
char g_needle[kNeedle];
std::atomic<bool> g_watch{false};
std::atomic<int> g_freed_with_key{0};

}  // namespace

// A sanitizer owns malloc and free: there the blocks are not the C library's to search.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kFreeWatched = false;
#else
constexpr bool kFreeWatched = true;

extern "C" void __libc_free(void *);

// Every free of the process passes here; while watched, a block holding the needle is counted.
extern "C" void free(void *block) {
  if (block != nullptr && g_watch.load(std::memory_order_relaxed) &&
      memmem(block, malloc_usable_size(block), g_needle, kNeedle) != nullptr)
    ++g_freed_with_key;
  __libc_free(block);
}
#endif

namespace {

using zdms_test::Pki;

TEST(KeyImport, FreedMemoryHoldsNoCopyOfThePlainKeyFile) {
  if (!kFreeWatched) GTEST_SKIP() << "free belongs to the sanitizer in this build";
  const std::string key_file = Pki::get().dir() + "/pki/alice.key";
  zdms_test::PrivateStore store;
  tmrui::CertManagerModel model(false);
  uint32_t code = 0;
  ASSERT_EQ(
      model.import_certificate(tmrui::ManagerTab::kPersonal, Pki::get().pem_path("alice"), &code),
      tmrui::ManagerResult::kOk);
  const std::string text = zvtest::slurp(key_file);
  ASSERT_NE(text.find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
  ASSERT_GT(text.size(), 2 * kNeedle);
  memcpy(g_needle, text.data() + text.size() / 2, kNeedle);
  g_watch = true;
  const tmrui::ManagerResult result = model.import_key(key_file, "", &code);
  g_watch = false;
  EXPECT_EQ(result, tmrui::ManagerResult::kOk);
  EXPECT_EQ(g_freed_with_key.load(), 0) << "blocks freed holding the key file's text";
}

}  // namespace
