// printer-app/intake_guard.cpp - names and texts from clients are refused when they could not be kept as they are
#include "printer-app/intake_guard.h"

#include <cstring>

namespace om::app {
namespace {

// IPP's longest value of a string syntax, in octets (0: not a string).
std::size_t Limit(ipp_tag_t tag) {
    // Syntaxes not listed here, such as integers, enums, ranges and octet strings, give 0, and
    // their values are checked neither for length nor for control characters.
    switch (tag) {
        case IPP_TAG_TEXT:
        case IPP_TAG_TEXTLANG:
        case IPP_TAG_URI: return 1023;
        case IPP_TAG_NAME:
        case IPP_TAG_NAMELANG:
        case IPP_TAG_KEYWORD:
        case IPP_TAG_MIMETYPE:
        case IPP_TAG_MEMBERNAME: return 255;
        case IPP_TAG_URISCHEME:
        case IPP_TAG_CHARSET:
        case IPP_TAG_LANGUAGE: return 63;
        default: return 0;
    }
}

// Walks the attributes in order and returns the first fault; `within` is the dotted path of the
// enclosing collections, so a member "x" of "media-col" is named "media-col.x". A default
// IntakeFault (status OK, empty message) means every value passed.
IntakeFault CheckAttributes(ipp_t* ipp, const std::string& within) {
    for (ipp_attribute_t* a = ippFirstAttribute(ipp); a != nullptr; a = ippNextAttribute(ipp)) {
        const char* rawName = ippGetName(a);
        const std::string name = within + (rawName != nullptr ? rawName : "");
        const ipp_tag_t tag = ippGetValueTag(a);
        const int count = ippGetCount(a);
        // The name is checked before any value, and its fault message does not quote it, so a bad
        // name is never echoed back.
        if (rawName != nullptr && !PlainText(rawName, std::strlen(rawName))) {
            return {IPP_STATUS_ERROR_BAD_REQUEST, "An attribute name holds a control character."};
        }
        for (int i = 0; i < count; ++i) {
            if (tag == IPP_TAG_BEGIN_COLLECTION) {
                // (A collection keeps its own place of iteration.)
                IntakeFault inner = CheckAttributes(ippGetCollection(a, i), name + ".");
                // A fault anywhere inside a member collection ends the whole walk.
                if (inner.status != IPP_STATUS_OK) return inner;
                continue;
            }
            const std::size_t limit = Limit(tag);
            if (limit == 0) continue;
            const char* language = nullptr;
            const char* value = ippGetString(a, i, &language);
            if (value == nullptr) continue;
            const std::size_t size = std::strlen(value);
            // The language part of nameWithLanguage and textWithLanguage values is checked too;
            // encoding is checked before length, so an overlong value with a control character is
            // reported as a bad request.
            if (!PlainText(value, size) || (language != nullptr && !PlainText(language, std::strlen(language)))) {
                return {IPP_STATUS_ERROR_BAD_REQUEST,
                        "'" + name + "' holds a control character or is not UTF-8; such values are not accepted."};
            }
            // Sizes are octets, not characters: 128 two-octet characters make 256 octets, over a
            // name's 255.
            if (size > limit) {
                return {IPP_STATUS_ERROR_REQUEST_VALUE,
                        "'" + name + "' is longer than " + std::to_string(limit) + " octets."};
            }
        }
    }
    return {};
}

}  // namespace

// Bytes 0x20 to 0x7e take one octet each; a higher lead byte gives the number of continuation
// bytes, and the decoded code point must be the shortest form, below U+110000, not a surrogate and
// not a C1 control. A NUL inside `size` fails as a C0 control.
bool PlainText(const char* text, std::size_t size) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    for (std::size_t i = 0; i < size;) {
        const unsigned c = s[i];
        if (c < 0x20 || c == 0x7f) return false;
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra = 0;
        unsigned code = 0;
        if ((c & 0xe0) == 0xc0) extra = 1, code = c & 0x1f;
        else if ((c & 0xf0) == 0xe0) extra = 2, code = c & 0x0f;
        else if ((c & 0xf8) == 0xf0) extra = 3, code = c & 0x07;
        else return false;
        // Refuses a sequence cut short: with size 2, i 0 and extra 2, 2 >= 2 fails.
        if (i + extra >= size) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xc0) != 0x80) return false;
            code = (code << 6) | (s[i + k] & 0x3f);
        }
        // The least code point for each length: C0 80 decodes to 0, below 0x80, so that overlong
        // form is refused.
        static constexpr unsigned kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (code < kLeast[extra] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
        // C2 80 to C2 9F pass the checks above and are refused here.
        if (code >= 0x80 && code <= 0x9f) return false;   // C1 controls
        i += extra + 1;
    }
    return true;
}

IntakeFault CheckRequestStrings(ipp_t* request) {
    // A missing request has nothing to refuse and passes.
    if (request == nullptr) return {};
    return CheckAttributes(request, "");
}

// Null names and values count as empty; a bad name gives "?" so that it is not echoed, a bad value
// gives the field's name.
std::string CheckFormFields(int count, const cups_option_t* fields) {
    for (int i = 0; i < count; ++i) {
        const char* name = fields[i].name != nullptr ? fields[i].name : "";
        const char* value = fields[i].value != nullptr ? fields[i].value : "";
        if (!PlainText(name, std::strlen(name))) return "?";
        if (!PlainText(value, std::strlen(value))) return name;
    }
    return "";
}

}  // namespace om::app
