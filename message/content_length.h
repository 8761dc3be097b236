#pragma once

#include <cstdint>
#include <string>

#include "message/header_list.h"

// The one reading of a message's Content-Length lines, shared by the header object's property
// and the body framing so that both always agree.
namespace proxytest {

enum TContentLengthKind {
  clAbsent,       // no Content-Length line
  clLength,       // one length, however often it is repeated
  clNotALength,   // an element that is not a plain non-negative decimal within 64 bits
  clConflicting,  // two different lengths
};

struct TContentLength {
  TContentLengthKind kind = clAbsent;
  // clLength: the length; clConflicting: the first of the two values; otherwise -1.
  int64_t length = -1;
  // clConflicting: the value that differs from length.
  int64_t conflicting = -1;
  // clNotALength: the whole field value that holds the bad element, as received.
  std::string badValue;
};

// Reads every Content-Length line as RFC 9110 (8.6) and RFC 9112 (6.3) ask: each is a list whose
// elements must all be digits, and the list form "5, 5" of one repeated length is that length.
// A sign, blanks inside, a CR or any other byte make the field no length; the first bad element
// or the first difference decides.
TContentLength ReadContentLength(const THeaderList& lines);

}  // namespace proxytest
