// Small helpers over GMime for the reader: one-time initialisation, parsing with the
// gateway's options, header lookups, decoded contents, and header text in windows-1251.
#pragma once

#include <gmime/gmime.h>

#include <string>
#include <string_view>

// Initialises GMime once per process (thread-safe).
void mime_init();

// The parser options of the gateway (fallback charsets for raw 8-bit header text).
GMimeParserOptions *mime_options();

// Parses a message text; null when nothing could be parsed. The caller owns the result.
// The converters of the charsets its headers name are kept open (mime_keep_converters).
GMimeMessage *mime_parse(std::string_view text);

// Keeps the converter of each common charset the header text names (its encoded words, and
// windows-1251 for raw 8-bit bytes) open for the rest of the process, so that decoding such
// words does not load and unload the charset's module every time. Called before GMime
// decodes header text that did not come through mime_parse.
void mime_keep_converters(std::string_view text);

// The field named name (case-insensitive) of an entity's own header, unfolded (CR and LF
// removed) and trimmed; present tells whether the field exists.
std::string header_text(GMimeObject *entity, const char *name, bool *present = nullptr);

// The entity's body: decoded when its transfer encoding is base64 or quoted-printable (and
// x-uuencode when uudecode is set); otherwise the bytes as they stand.
std::string part_content(GMimePart *part, bool uudecode);

// A mailbox's address with its domain in ASCII: as the header wrote it where that was ASCII,
// but that a domain with a label written "xn--..." comes in lower case (GMime's plain address
// gives such a domain decoded into UTF-8, a form that no certificate, envelope address or
// outgoing header holds); a domain written in 8 bits in its ASCII form; a local part written
// in 8 bits as GMime decoded it, in UTF-8.
std::string mailbox_address(InternetAddressMailbox *mailbox);

// UTF-8 text from GMime (decoded words, parameters, display names) in windows-1251; a
// character that windows-1251 lacks becomes "?".
std::string host_text(const char *utf8);

// Converts bytes between two charsets; false when either is unknown or a byte cannot be
// converted.
bool recode(const std::string &in, const std::string &from, const std::string &to,
            std::string &out);
