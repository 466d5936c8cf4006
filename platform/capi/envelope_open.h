// Opening a GOST envelope without OpenSSL's content pipeline: the recipient's content key is
// unwrapped by the key's own method (the engine), the content is decrypted in place by
// gost89_cfb_decrypt. Used by cms_open_envelope for the shape GOST mail has; every other shape
// goes the general way.
#pragma once
#include <openssl/cms.h>

#include <cstdint>
#include <functional>

#include "capi/certificate.h"

namespace zv::capi {

enum class OwnOpen {
  kNotTaken,  // not this shape, or a step failed before any content was handed out
  kOpened,    // the content was handed to take, which answered true
  kRefused,   // take answered false
  kFailed,    // the content could not be decrypted (it is wiped)
};

// cms is the parse of der; its encrypted content is decrypted in place and wiped after take.
OwnOpen open_envelope_own(CMS_ContentInfo *cms, const uint8_t *der, size_t length,
                          const Certificate &cert, EVP_PKEY *key,
                          const std::function<bool(const uint8_t *, size_t)> &take);

}  // namespace zv::capi
