/*
 * Implements deep copying and release of the message tree. Copying a message copies each
 * attachment element, and an element with an embedded message copies that message in turn, so the
 * recursion ends at messages that embed none. Destruction follows the same path through nfatt's
 * destructor.
 */
#include "core/mime/nfmessage.h"

#include <new>

namespace {
constexpr uint32_t kOutOfMemory = 0x8007000Eu;
}

nfattSimple &nfattSimple::operator=(const nfattSimple &other) {
  if (this != &other) {
    filename = other.filename;
    mimetype = other.mimetype;
    subtype = other.subtype;
    contentid = other.contentid;
    data = other.data;
  }
  return *this;
}

// Both pointers start null through their member initialisers, so the alloc calls have nothing to
// delete here.
nfatt::nfatt(const nfatt &other) {
  if (other.simple) {
    if (allocSimple() == 0) *simple = *other.simple;
  } else if (other.embedded) {
    if (allocEmbedded() == 0) *embedded = *other.embedded;
  }
}

nfatt::~nfatt() {
  delete simple;
  delete embedded;
}

uint32_t nfatt::allocSimple() {
  // Invalidates pointers to the earlier attachment. On failure simple becomes null, so the
  // destructor does not delete it twice.
  delete simple;
  simple = new (std::nothrow) nfattSimple();
  return simple ? 0 : kOutOfMemory;
}

uint32_t nfatt::allocEmbedded() {
  delete embedded;
  embedded = new (std::nothrow) nfmessage();
  return embedded ? 0 : kOutOfMemory;
}

nfmessage::nfmessage(const nfmessage &other) { *this = other; }

nfmessage &nfmessage::copy_header(const nfmessage &other) {
  if (this == &other) return *this;
  sendername = other.sendername;
  senderaddr = other.senderaddr;
  senderaddrtype = other.senderaddrtype;
  senderkind = other.senderkind;
  subject = other.subject;
  msgclass = other.msgclass;
  notifhash = other.notifhash;
  date = other.date;
  codepage = other.codepage;
  archived = other.archived;
  message_id = other.message_id;
  return *this;
}

nfmessage &nfmessage::operator=(const nfmessage &other) {
  // Without this test, clear below would destroy the attachments about to be copied.
  if (this == &other) return *this;
  copy_header(other);
  recips = other.recips;
  textbody = other.textbody;
  htmlbody = other.htmlbody;
  atts.clear();
  // Elements are copy-constructed one by one because nfatt has no assignment, which assigning the
  // whole list would need.
  for (const nfatt &a : other.atts) atts.emplace_back(a);
  return *this;
}
