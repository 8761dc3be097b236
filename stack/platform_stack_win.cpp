#include "stack/platform_stack.h"

#include "stack/stack_win.h"

namespace proxytest {

namespace {

std::unique_ptr<TStack> MakeWindowsStack() {
  return std::make_unique<TStackWindows>();
}

TStackClass active_stack_class = &MakeWindowsStack;

}  // namespace

std::unique_ptr<TStack> MakeStack() {
  return active_stack_class();
}

void SetActiveStackClass(TStackClass stack_class) {
  active_stack_class = stack_class != nullptr ? stack_class : &MakeWindowsStack;
}

std::unique_ptr<TSocketList> MakeSocketList() {
  return std::make_unique<TSocketListWindows>();
}

TFileServeHook FileServeHook = &TransmitFileServe;

}  // namespace proxytest
