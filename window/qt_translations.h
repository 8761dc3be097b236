#pragma once

namespace proxytest {

// Qt's own texts (a message box's buttons, the file dialog) in the process's language
// (app/catalogue), from the translations Qt is installed with (qtbase_pt_BR.qm); English is
// Qt's own and needs none. Call after the language is chosen and the application exists;
// false when the language's file is not there, then Qt's texts stay English.
bool TranslateQtsOwnTexts();

}  // namespace proxytest
