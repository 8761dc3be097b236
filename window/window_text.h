#pragma once

#include <QString>
#include <string>
#include <string_view>

#include "app/catalogue.h"

namespace proxytest {

// A text of the window in the process's language, from the one catalogue the command line and
// the core use, so a message reads the same in the window as in the terminal.
inline QString Translated(std::string_view original) {
  return QString::fromStdString(Tr(original));
}

// A message made elsewhere (discovery's source, an exception's text), translated whole.
inline QString TranslatedMessage(const std::string& message) {
  return QString::fromStdString(TrMessage(message));
}

}  // namespace proxytest
