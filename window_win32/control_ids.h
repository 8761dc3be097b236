#pragma once

// The windows' class names and their controls' identifiers: the window creates them, and a test
// driving the window from another process finds them by these.
namespace proxytest {

inline constexpr const wchar_t* kForm1Class = L"TForm1";
inline constexpr const wchar_t* kErrorBoxClass = L"TErrorBox";
inline constexpr const wchar_t* kDiagnosisDialogClass = L"TDiagnosisDialog";

enum TControlId {
  // The error box's OK button, IDOK as in a dialog.
  ciOk = 1,
  // Form1, in the design's tab order, then the controls without a tab stop.
  ciEdit1 = 101,
  ciEdit2,
  ciEdit3,
  ciEdit4,
  ciMemo1,
  ciEdit5,
  ciButton1,
  ciRadioGet,
  ciRadioPost,
  ciRadioGroup1,
  ciLabel5,
  ciLabel1,
  ciLabel2,
  ciLabel3,
  ciLabel4,
  // The context menu and its shortcut.
  ciDiagnose,
  // Beside the design: the status line, and "Diagnosticar" after the method in the tab order.
  ciStatusLine,
  ciDiagnoseButton,
  // The error box.
  ciErrorIcon = 201,
  ciErrorText,
  ciErrorDetails,
  ciShowDetails,
  ciCopyAll,
  ciErrorFix,
  ciBoxDiagnose,
  ciBoxSaveChain,
  ciBoxTrustCa,
  // The report view.
  ciReport = 301,
  ciCopy,
  ciSave,
  ciClose
};

}  // namespace proxytest
