// The walk over a TNEF stream that yields what the MIME-to-neutral conversion puts into a
// neutral message: the message class, the body code page and every attached file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One file found in the stream.
struct tnef_file {
  std::string title;    // attAttachTitle without its terminating zero (windows-1251)
  std::string type;     // media type, e.g. "application"; never empty: the attachment's
                        // own PR_ATTACH_MIME_TAG when sound, else guessed from the title
  std::string subtype;  // e.g. "octet-stream"; never empty
  std::string data;     // attAttachData
};

struct tnef_contents {
  bool is_tnef = false;           // false: bad signature, keep the file as it came
  std::string message_class;      // attMessageClass without its terminating zero
  bool has_code_page = false;
  uint32_t code_page = 0;         // attOemCodepage
  std::vector<tnef_file> files;   // in stream order
};

// Reads a TNEF stream. Returns 0 with contents.is_tnef false when the signature is wrong
// (not a failure). Returns 0 with is_tnef true after a full walk: every attachment (each
// starts with attAttachRendData, or with a repeated data, title or property attribute) is
// yielded with a media type. A failing attribute read or an unknown level byte returns the
// failure after recording it on error stack 1 with the caller's name (the "Load" and
// "Bad tnef level selector" steps); the contents are then incomplete.
uint32_t tnef_read_contents(std::string_view data, tnef_contents &contents,
                            const char *caller = "mfmessage::mf2nf");

// The media type ("application", "pdf") of a file name, from its extension;
// "application" / "octet-stream" when the extension is not known.
void tnef_media_type(std::string_view file_name, std::string &type, std::string &subtype);
