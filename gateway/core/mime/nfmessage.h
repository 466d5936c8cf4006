// The neutral message form: the gateway's own model of one e-mail message. Every conversion
// between MIME and MAPI passes through it. All strings are byte strings that may hold any
// byte; names, addresses and the subject are windows-1251, the bodies are in the message's
// body code page, attachment data is binary.
//
// Ownership: a message owns its lists; each nfatt owns its nfattSimple and its embedded
// nfmessage, so destroying a message destroys the whole tree. Putting an element into a list
// copies it deeply.
#pragma once

#include <cstdint>
#include <list>
#include <string>

struct nfmessage;

// One recipient, or the sender (kind 0).
struct nfrecipient {
  std::string name;     // display name, windows-1251
  std::string address;  // e-mail address
  std::string addrtype; // "SMTP" when filled from MIME
  int32_t kind = 0;     // 0 sender, 1 To, 2 Cc, 3 Bcc
};

// A file attachment. Made only through nfatt::allocSimple (five empty strings).
struct nfattSimple {
  std::string filename;  // windows-1251, encoded words decoded
  std::string mimetype;  // e.g. "application"
  std::string subtype;   // e.g. "octet-stream"
  std::string contentid; // the Content-Id text as it stands; empty = none
  std::string data;      // raw bytes, transfer encoding removed

  nfattSimple &operator=(const nfattSimple &other);

 private:
  friend struct nfatt;
  nfattSimple() = default;
};

// One element of the attachment list: a file or an embedded message (exactly one in a
// well-formed element). The element owns both.
struct nfatt {
  nfattSimple *simple = nullptr;
  nfmessage *embedded = nullptr;

  nfatt() = default;
  // Deep copy: the simple attachment when the source has one, else its embedded message.
  // An allocation failure leaves the copy empty.
  nfatt(const nfatt &other);
  nfatt &operator=(const nfatt &other) = delete;
  ~nfatt();

  // Replace the simple attachment with a new empty one: 0 or E_OUTOFMEMORY (0x8007000E).
  uint32_t allocSimple();
  // Replace the embedded message with a new empty one: 0 or E_OUTOFMEMORY.
  uint32_t allocEmbedded();
};

struct nfmessage {
  // Header fields (1 to 10), then message_id, which the header copy carries as well so that
  // a rebuilt message (decoded, protected) keeps the identity of the one it came from.
  std::string sendername;
  std::string senderaddr;
  std::string senderaddrtype;
  int32_t senderkind = 0;
  std::string subject;
  std::string msgclass;
  std::string notifhash;
  int64_t date = 0;       // Unix time; 0 = no date
  uint32_t codepage = 0;  // Windows code page of both bodies
  int32_t archived = 0;
  std::string message_id; // the Message-ID as it stands ("<...>"); empty = none

  std::list<nfrecipient> recips;
  std::string textbody;
  std::string htmlbody;
  std::list<nfatt> atts;

  nfmessage() = default;
  nfmessage(const nfmessage &other);
  nfmessage &operator=(const nfmessage &other);
  ~nfmessage() = default;

  // Copies the header fields (and message_id); recipients, bodies and attachments stay.
  nfmessage &copy_header(const nfmessage &other);
  // Appends a deep copy of element.
  void add_att(const nfatt &element) { atts.emplace_back(element); }
};
