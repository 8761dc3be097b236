#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "message/header_list.h"

// The one reading of a reply's Content-Range, shared by the header object's properties and the
// reply reading that refuses a bad one.
namespace proxytest {

enum TContentRangeKind {
  crAbsent,       // no Content-Range line
  crRange,        // "unit first-last/complete" or "unit first-last/*"
  crUnsatisfied,  // "unit */complete": the range asked for lies outside the representation
  crInvalid,      // anything else, a last before the first, or two different lines
};

struct TContentRange {
  TContentRangeKind kind = crAbsent;
  std::string unit;    // "bytes" for every range this client asks for
  int64_t first = -1;  // crRange: the first and last position, both included
  int64_t last = -1;
  int64_t complete = -1;  // the representation's whole length; -1 for "*" or none
  // crInvalid: the field value as received.
  std::string badValue;
};

// Reads one field value as RFC 9110 (14.4) defines it:
//   Content-Range = range-unit SP ( first-pos "-" last-pos "/" ( complete-length / "*" )
//                                 / "*/" complete-length )
// with positions and length plain decimals within 63 bits; a last-pos below its first-pos, or a
// complete length not above the last-pos, makes the value invalid.
TContentRange ParseContentRange(std::string_view value);

// Reads the Content-Range lines of a message: absent, or one value (repeated lines must agree).
TContentRange ReadContentRange(const THeaderList& lines);

}  // namespace proxytest
