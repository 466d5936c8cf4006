// Boundaries and Message-Ids of the MIME writer. Both are drawn from a seed that is a digest
// of the message's content, so converting the same message again writes the same text (a
// client that fetches a message in pieces gets the same bytes each time), while different
// messages get different values.
#pragma once

#include <cstdint>
#include <string>

struct nfmessage;

// 32-byte digest of everything the writer puts out for msg (header fields, recipients,
// bodies, attachments, embedded messages recursively).
std::string message_seed(const nfmessage &msg);

// "------------Boundary-00=_" + 4 base-36 digits of time (least significant first) + 16
// characters 0-9A-Z taken from seed and index (the index tells the containers of one
// message apart).
std::string make_boundary(const std::string &seed, int64_t time, unsigned index);

// "<" + time as 8 upper-case hex digits + "." + 6 hex digits + "." + 5 decimal digits + "@"
// + host name + ">", the digits after the time taken from seed.
std::string make_message_id(const std::string &seed, int64_t time);

// The local host's resolved name, else the computer name, else "noname".
const std::string &local_host_name();
