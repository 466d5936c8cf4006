// The system's message texts for the Windows error values this system produces (errno
// mapping, sockets, files) and for the cryptographic HRESULTs its crypto layer reports,
// worded and ended as the system writes them.
#include <algorithm>
#include <iterator>

#include "message_table.h"

namespace zcom {
namespace {

// A row pairs a lookup key with its text. Both tables must stay in ascending order of value,
// because find_text does a binary search: a row out of place can be missed, or can hide others,
// with no error to show for it.
struct SystemText {
  // In kWindowsErrors this is the bare 16-bit error, so the row for 5 serves both 5 and
  // 0x80070005; in kOtherHresults it is the whole 32-bit value. A 0x8007xxxx row added to the
  // second table would never be reached.
  uint32_t value;
  // Points to a string literal, which lives as long as the program, so callers must not free or
  // change it. The closing CR LF belongs to the text; FormatSystemMessage turns it into a single
  // blank.
  const char *text;
};

// Windows error values 0..0xFFFF; sorted by value.
constexpr SystemText kWindowsErrors[] = {
    {0, "The operation completed successfully.\r\n"},
    {1, "Incorrect function.\r\n"},
    {2, "The system cannot find the file specified.\r\n"},
    {3, "The system cannot find the path specified.\r\n"},
    {4, "The system cannot open the file.\r\n"},
    {5, "Access is denied.\r\n"},
    {6, "The handle is invalid.\r\n"},
    {8, "Not enough memory resources are available to process this command.\r\n"},
    {13, "The data is invalid.\r\n"},
    {14, "Not enough memory resources are available to complete this operation.\r\n"},
    {17, "The system cannot move the file to a different disk drive.\r\n"},
    {18, "There are no more files.\r\n"},
    {21, "The device is not ready.\r\n"},
    {31, "A device attached to the system is not functioning.\r\n"},
    {32, "The process cannot access the file because it is being used by another process.\r\n"},
    {33,
     "The process cannot access the file because another process has locked a portion of "
     "the file.\r\n"},
    {38, "Reached the end of the file.\r\n"},
    {39, "The disk is full.\r\n"},
    {50, "The request is not supported.\r\n"},
    {80, "The file exists.\r\n"},
    {82, "The directory or file cannot be created.\r\n"},
    {87, "The parameter is incorrect.\r\n"},
    {109, "The pipe has been ended.\r\n"},
    {110, "The system cannot open the device or file specified.\r\n"},
    {111, "The file name is too long.\r\n"},
    {112, "There is not enough space on the disk.\r\n"},
    {122, "The data area passed to a system call is too small.\r\n"},
    {123, "The filename, directory name, or volume label syntax is incorrect.\r\n"},
    {145, "The directory is not empty.\r\n"},
    {161, "The specified path is invalid.\r\n"},
    {170, "The requested resource is in use.\r\n"},
    {183, "Cannot create a file when that file already exists.\r\n"},
    {206, "The filename or extension is too long.\r\n"},
    {234, "More data is available.\r\n"},
    {258, "The wait operation timed out.\r\n"},
    {259, "No more data is available.\r\n"},
    {267, "The directory name is invalid.\r\n"},
    {1117, "The request could not be performed because of an I/O device error.\r\n"},
    {1168, "Element not found.\r\n"},
    {1223, "The operation was canceled by the user.\r\n"},
    {1460, "This operation returned because the timeout period expired.\r\n"},
    {10004, "A blocking operation was interrupted by a call to WSACancelBlockingCall.\r\n"},
    {10009, "The file handle supplied is not valid.\r\n"},
    {10013,
     "An attempt was made to access a socket in a way forbidden by its access "
     "permissions.\r\n"},
    {10014,
     "The system detected an invalid pointer address in attempting to use a pointer "
     "argument in a call.\r\n"},
    {10022, "An invalid argument was supplied.\r\n"},
    {10024, "Too many open sockets.\r\n"},
    {10035, "A non-blocking socket operation could not be completed immediately.\r\n"},
    {10038, "An operation was attempted on something that is not a socket.\r\n"},
    {10048,
     "Only one usage of each socket address (protocol/network address/port) is normally "
     "permitted.\r\n"},
    {10049, "The requested address is not valid in its context.\r\n"},
    {10050, "A socket operation encountered a dead network.\r\n"},
    {10051, "A socket operation was attempted to an unreachable network.\r\n"},
    {10053, "An established connection was aborted by the software in your host machine.\r\n"},
    {10054, "An existing connection was forcibly closed by the remote host.\r\n"},
    {10055,
     "An operation on a socket could not be performed because the system lacked sufficient "
     "buffer space or because a queue was full.\r\n"},
    {10056, "A connect request was made on an already connected socket.\r\n"},
    {10057,
     "A request to send or receive data was disallowed because the socket is not connected "
     "and (when sending on a datagram socket using a sendto call) no address was "
     "supplied.\r\n"},
    {10058,
     "A request to send or receive data was disallowed because the socket had already been "
     "shut down in that direction with a previous shutdown call.\r\n"},
    {10060,
     "A connection attempt failed because the connected party did not properly respond "
     "after a period of time, or established connection failed because connected host has "
     "failed to respond.\r\n"},
    {10061, "No connection could be made because the target machine actively refused it.\r\n"},
    {10064, "A socket operation failed because the destination host was down.\r\n"},
    {10065, "A socket operation was attempted to an unreachable host.\r\n"},
    {11001, "No such host is known.\r\n"},
    {11002,
     "This is usually a temporary error during hostname resolution and means that the local "
     "server did not receive a response from an authoritative server.\r\n"},
    {11003, "A non-recoverable error occurred during a database lookup.\r\n"},
    {11004, "The requested name is valid, but no data of the requested type was found.\r\n"},
};

// HRESULTs of other facilities (the cryptographic ones); sorted by value.
constexpr SystemText kOtherHresults[] = {
    {0x80090005u, "Bad Data.\r\n"},
    {0x80090006u, "Invalid Signature.\r\n"},
    {0x80090008u, "Invalid algorithm specified.\r\n"},
    {0x80090016u, "Keyset does not exist\r\n"},
    {0x80091004u, "Unknown cryptographic algorithm.\r\n"},
    {0x80091007u, "The hash value is not correct.\r\n"},
    {0x80092004u, "Cannot find object or property.\r\n"},
    {0x80092010u, "The certificate is revoked.\r\n"},
    {0x80092012u,
     "The revocation function was unable to check revocation for the certificate.\r\n"},
};

// Taking the array by reference lets N come from the table itself, so a new row needs no count to
// be updated, and a bare pointer does not compile.
template <size_t N>
const char *find_text(const SystemText (&table)[N], uint32_t value) {
  // lower_bound gives the first row whose value is not below the wanted one, which need not be a
  // match: 7 has no row and lands on the one for 8. The comparison is unsigned, so the HRESULTs
  // sort as large numbers, not negative ones.
  auto it = std::lower_bound(std::begin(table), std::end(table), value,
                             [](const SystemText &t, uint32_t v) { return t.value < v; });
  // The end test has to come first: a value above the last row, such as 12000 in kWindowsErrors,
  // yields the end iterator, which must not be dereferenced. The equality test then turns a near
  // landing into null.
  return it != std::end(table) && it->value == value ? it->text : nullptr;
}

}  // namespace

// Picks the table by the form of the value and leaves the search to find_text. Null means no text,
// which FormatSystemMessage reports as 0x8007013D and LookupMessageText answers with its fallback
// line. Zero is not such a case: it has a row, the success text.
const char *system_message_text(uint32_t value) {
  // The low 16 bits are the Windows error: 0x80070020 becomes 0x20 = 32, the file-in-use text.
  // 0x8007013D becomes 317, which has no row, so it gives null.
  if ((value & 0xFFFF0000u) == 0x80070000u) return find_text(kWindowsErrors, value & 0xFFFFu);
  // A bare error value is looked up unchanged: 10061 finds the refused connection.
  if (value <= 0xFFFFu) return find_text(kWindowsErrors, value);
  // What remains is above 0xFFFF and outside 0x8007xxxx, and is matched in full: 0x80090016 finds
  // the keyset text, while 0x00010000 lies below the first row and gives null.
  return find_text(kOtherHresults, value);
}

}  // namespace zcom
