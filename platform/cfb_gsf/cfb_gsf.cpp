// Compound files through libgsf, built as the module libzvcfb.so (see mapi/cfb_gsf.h).
#include "mapi/cfb_gsf.h"

#include <gsf/gsf.h>

#include <new>

#include "mapi/codepage.h"

namespace zv::mapi {
namespace {

struct GObj {
  void *p;
  explicit GObj(void *q) : p(q) {}
  ~GObj() {
    if (p) g_object_unref(p);
  }
};

// libgsf registers its object types on first use without a lock: two threads opening their
// first compound files at once could both register a type, and one of them crashed. The types
// are made here, once, while the module is loaded (under the loader's once-flag).
const bool g_types_made = [] {
  gsf_init();
  for (GType type : {GSF_INPUT_MEMORY_TYPE, GSF_INFILE_MSOLE_TYPE, GSF_OUTPUT_MEMORY_TYPE,
                     GSF_OUTFILE_MSOLE_TYPE})
    g_type_class_ref(type);
  return true;
}();

struct ParseState {
  const CfbLimits &lim;
  size_t elements = 0;
  uint64_t bytes = 0;
};

bool read_children(GsfInfile *dir, StgNode &node, int depth, ParseState &st) {
  if (depth > st.lim.max_depth) return false;
  int n = gsf_infile_num_children(dir);
  for (int k = 0; k < n; ++k) {
    if (++st.elements > st.lim.max_elements) return false;
    GsfInput *in = gsf_infile_child_by_index(dir, k);
    if (!in) return false;
    GObj hold(in);
    auto child = std::make_shared<StgNode>();
    const char *name = gsf_input_name(in);
    std::u16string wname;
    if (!name || !utf8_to_utf16(name, wname)) return false;
    child->name = wname;
    if (GSF_IS_INFILE(in) && gsf_infile_num_children(GSF_INFILE(in)) >= 0) {
      child->is_storage = true;
      if (!read_children(GSF_INFILE(in), *child, depth + 1, st)) return false;
    } else {
      child->is_storage = false;
      gsf_off_t size = gsf_input_size(in);
      if (size < 0 || (st.bytes += static_cast<uint64_t>(size)) > st.lim.max_total_bytes)
        return false;
      child->bytes->resize(static_cast<size_t>(size));
      if (size > 0 && !gsf_input_read(in, static_cast<size_t>(size),
                                      reinterpret_cast<guint8 *>(child->bytes->data())))
        return false;
    }
    node.children.push_back(std::move(child));
  }
  return true;
}

bool write_children(GsfOutfile *dir, const StgNode &node) {
  for (const auto &c : node.children) {
    std::string name;
    std::u16string w = c->name;
    w.push_back(0);
    if (!utf16_to_utf8(w.c_str(), name)) return false;
    GsfOutput *out = gsf_outfile_new_child(dir, name.c_str(), c->is_storage);
    if (!out) return false;
    bool ok = c->is_storage ? write_children(GSF_OUTFILE(out), *c)
                            : gsf_output_write(out, c->bytes->size(),
                                               reinterpret_cast<const guint8 *>(c->bytes->data()));
    ok = gsf_output_close(out) && ok;
    g_object_unref(out);
    if (!ok) return false;
  }
  return true;
}

HRESULT parse(const std::string &bytes, StgNode &root, const CfbLimits &lim) {
  root = StgNode();
  GsfInput *mem = gsf_input_memory_new(reinterpret_cast<const guint8 *>(bytes.data()),
                                       static_cast<gsf_off_t>(bytes.size()), FALSE);
  if (!mem) return MAPI_E_CORRUPT_DATA;
  GObj hold_mem(mem);
  GsfInfile *ole = gsf_infile_msole_new(mem, nullptr);
  if (!ole) return MAPI_E_CORRUPT_DATA;
  GObj hold_ole(ole);
  ParseState st{lim};
  return read_children(ole, root, 1, st) ? S_OK : MAPI_E_CORRUPT_DATA;
}

HRESULT write(const StgNode &root, std::string &out) {
  GsfOutput *mem = gsf_output_memory_new();
  if (!mem) return E_OUTOFMEMORY;
  GObj hold_mem(mem);
  GsfOutfile *ole = gsf_outfile_msole_new(mem);
  if (!ole) return E_OUTOFMEMORY;
  bool ok = write_children(ole, root);
  ok = gsf_output_close(GSF_OUTPUT(ole)) && ok;
  g_object_unref(ole);
  if (!ok) return MAPI_E_CALL_FAILED;
  const guint8 *data = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(mem));
  out.assign(reinterpret_cast<const char *>(data), static_cast<size_t>(gsf_output_size(mem)));
  return S_OK;
}

}  // namespace
}  // namespace zv::mapi

// No exception leaves the module: the program has a C++ runtime of its own (it is linked
// in), and an exception thrown by this module's runtime must not unwind through it.
HRESULT zv_cfb_parse(const std::string *bytes, zv::mapi::StgNode *root,
                     const zv::mapi::CfbLimits *limits) {
  try {
    return zv::mapi::parse(*bytes, *root, *limits);
  } catch (const std::bad_alloc &) {
    return MAPI_E_NOT_ENOUGH_MEMORY;
  } catch (...) {
    return MAPI_E_CALL_FAILED;
  }
}

HRESULT zv_cfb_write(const zv::mapi::StgNode *root, std::string *out) {
  try {
    return zv::mapi::write(*root, *out);
  } catch (const std::bad_alloc &) {
    return MAPI_E_NOT_ENOUGH_MEMORY;
  } catch (...) {
    return MAPI_E_CALL_FAILED;
  }
}
