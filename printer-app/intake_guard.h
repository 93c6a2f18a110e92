// printer-app/intake_guard.h - names and texts from clients are refused when they could not be kept as they are
//
// PAPPL 1.3 writes the names and texts that clients send (job-name,
// document-name, requesting-user-name, printer-location, printer names...)
// into its state file one directive to a line, and into the log, as they
// stand: a line break in a job name became directives of its own after a
// restart (another admin group, a printer of the sender's choice). Its
// state writer escapes quotes and backslashes, and a name without control
// characters reads back as itself. So values are checked where they come
// in, before PAPPL sees them: an IPP request whose string values hold a
// control character (C0, DEL, C1), are not UTF-8, or are longer than IPP's
// limits for their syntax (name 255 octets, text 1023...) is refused with
// client-error-bad-request (client-error-request-value-too-long for the
// length), naming the attribute; a web form with such a field is refused
// as invalid. Quotes, backslashes, '#' and the like are kept.
#pragma once

#include <cups/cups.h>
#include <cups/ipp.h>

#include <string>

namespace om::app {

struct IntakeFault {
    ipp_status_t status = IPP_STATUS_OK;
    std::string message;   // empty when the request may go on
};

// The first value of the request that may not be kept; names the attribute,
// never the value.
IntakeFault CheckRequestStrings(ipp_t* request);

// The first field of a web form whose name or value holds a control
// character (or is not UTF-8); empty when there is none.
std::string CheckFormFields(int count, const cups_option_t* fields);

// Whether text (of `size` octets) is UTF-8 without control characters.
bool PlainText(const char* text, std::size_t size);

}  // namespace om::app
