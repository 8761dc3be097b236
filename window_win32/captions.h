#pragma once

// The window's own texts, as UTF-8: the same literals the Qt window shows (window/). Every other
// text the window shows comes from app/ (the form model, the error box content) or from the
// diagnosis session.
namespace proxytest::captions {

// The application's title, which the error boxes carry.
inline constexpr const char* kApplication = "proxytest";
inline constexpr const char* kForm1 = "Teste de proxy";
inline constexpr const char* kLabel5 = "URL:";
inline constexpr const char* kLabel1 = "Servidor:";
inline constexpr const char* kLabel2 = "Porta:";
inline constexpr const char* kLabel3 = "Usuario:";
inline constexpr const char* kLabel4 = "Senha:";
inline constexpr const char* kRadioGroup1 = "Metodo";
inline constexpr const char* kGet = "GET";
inline constexpr const char* kPost = "POST";
// The context menu's item (the form model's "Diagnosticar") with its shortcut after it.
inline constexpr const char* kShortcutCtrlD = "\tCtrl+D";
// "Salvar cadeia…"'s file type.
inline constexpr const char* kPemFilter = "PEM (*.pem)";

// The report view.
inline constexpr const char* kDiagnosis = "Diagn\xC3\xB3stico";
inline constexpr const char* kCopy = "Copiar";
inline constexpr const char* kSave = "Salvar...";
inline constexpr const char* kClose = "Fechar";
inline constexpr const char* kSaveTitle = "Salvar o relat\xC3\xB3rio";
inline constexpr const char* kSaveDefaultName = "diagnostico.txt";
inline constexpr const char* kTextFilter = "Texto (*.txt)";
inline constexpr const char* kJsonFilter = "JSON (*.json)";

// The program could not make its window (its own; Qt has no such failure to show).
inline constexpr const char* kNoWindow = "The window could not be created.";

// The error box's buttons, as Qt's message box captions them.
inline constexpr const char* kShowDetails = "Show Details...";
inline constexpr const char* kHideDetails = "Hide Details...";
inline constexpr const char* kOk = "OK";

}  // namespace proxytest::captions
