#include "stack/platform_stack.h"

#include "stack/stack_posix.h"

namespace proxytest {

namespace {

std::unique_ptr<TStack> MakePosixStack() {
  return std::make_unique<TStackPosix>();
}

TStackClass active_stack_class = &MakePosixStack;

}  // namespace

std::unique_ptr<TStack> MakeStack() {
  return active_stack_class();
}

void SetActiveStackClass(TStackClass stack_class) {
  active_stack_class = stack_class != nullptr ? stack_class : &MakePosixStack;
}

std::unique_ptr<TSocketList> MakeSocketList() {
  return std::make_unique<TSocketListPosix>();
}

TFileServeHook FileServeHook = &SendFileServe;

}  // namespace proxytest
