// The entry points of libzvcfb.so, the compound-file reader and writer over libgsf. The
// library is loaded on the first compound file (cfb_file.cpp): libgsf brings libxml2, ICU,
// bzip2 and lzma, over a megabyte of a run's memory that only a MAPI store's messages need.
#pragma once
#include <string>

#include "mapi/cfb_file.h"

extern "C" {
__attribute__((visibility("default"))) HRESULT zv_cfb_parse(const std::string *bytes,
                                                            zv::mapi::StgNode *root,
                                                            const zv::mapi::CfbLimits *limits);
__attribute__((visibility("default"))) HRESULT zv_cfb_write(const zv::mapi::StgNode *root,
                                                            std::string *out);
}
