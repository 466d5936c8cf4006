// The code page a message read from the store is labelled with. The bodies pass as bytes; a
// label that does not fit them would make a client show the wrong letters.
#pragma once
#include <cstdint>

#include "core/mime/nfmessage.h"

namespace mapiwrap {

// The code page of the layer's 8-bit text, which is the gateway's own text.
constexpr uint32_t kLayerCodePage = 1251;

// The message's own code page when it has one (present), it is a known page and it decodes
// every body that is not empty; else kLayerCodePage.
uint32_t body_codepage(bool present, uint32_t codepage, const nfmessage &m);

}  // namespace mapiwrap
