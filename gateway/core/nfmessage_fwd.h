// The neutral message form, declared only: for headers that pass messages by pointer or
// reference without needing their layout.
#pragma once

class nfmessage;    // one message: header fields, recipients, bodies, attachments
class nfrecipient;  // one recipient (or the sender): display name, address, type, kind
class nfatt;        // one attachment element: a file or an embedded message
class nfattSimple;  // a file attachment
