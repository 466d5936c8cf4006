/*
 * Forwards compound-file parsing and writing to a shared library opened on first use. The first
 * call to cfb_parse or cfb_write runs load once, and other threads wait for it in call_once.
 * g_entries is set only when both entry points were found, so it is either complete or all null. A
 * null pointer makes each call return MAPI_E_CALL_FAILED, and loading is not tried again in this
 * process.
 */
#include "mapi/cfb_file.h"

#include <dlfcn.h>

#include <mutex>

#include "jlog/jlog.h"
#include "mapi/cfb_gsf.h"

namespace zv::mapi {
namespace {

constexpr char kModule[] = "libzvcfb.so";  // found through the program's run path

struct entries {
  decltype(&::zv_cfb_parse) parse = nullptr;
  decltype(&::zv_cfb_write) write = nullptr;
};

std::once_flag g_once;
entries g_entries;

void load() {
  // Never closed: the GObject types libgsf registers live as long as the process.
  void *handle = ::dlopen(kModule, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char *why = ::dlerror();
    jlvl(1, "Compound-file module not loaded: %s", why ? why : "");
    return;
  }
  entries e;
  e.parse = reinterpret_cast<decltype(e.parse)>(::dlsym(handle, "zv_cfb_parse"));
  e.write = reinterpret_cast<decltype(e.write)>(::dlsym(handle, "zv_cfb_write"));
  if (e.parse == nullptr || e.write == nullptr) {
    jlvl(1, "Compound-file module %s lacks its entry points", kModule);
    return;
  }
  g_entries = e;
}

const entries &module() {
  std::call_once(g_once, load);
  return g_entries;
}

}  // namespace

std::shared_ptr<StgNode> StgNode::child(const std::u16string &n) const {
  for (const auto &c : children)
    if (c->name == n) return c;
  return nullptr;
}

HRESULT cfb_parse(const std::string &bytes, StgNode &root, const CfbLimits &limits) {
  // Cleared before the module is asked for, so a failed load also leaves the caller an empty tree.
  root = StgNode();
  const auto fn = module().parse;
  return fn ? fn(&bytes, &root, &limits) : MAPI_E_CALL_FAILED;
}

HRESULT cfb_write(const StgNode &root, std::string &out) {
  const auto fn = module().write;
  return fn ? fn(&root, &out) : MAPI_E_CALL_FAILED;
}

}  // namespace zv::mapi
