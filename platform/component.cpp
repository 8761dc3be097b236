#include "platform/component.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <typeinfo>

#include "platform/exception.h"

namespace proxytest::platform {

namespace {

void Erase(std::vector<TFrameworkComponent*>& list, TFrameworkComponent* component) {
  list.erase(std::remove(list.begin(), list.end(), component), list.end());
}

}  // namespace

void TPersistent::Assign(const TPersistent& source) {
  source.AssignTo(*this);
}

void TPersistent::AssignTo(TPersistent& destination) const {
  destination.RaiseAssignError(*this);
}

void TPersistent::RaiseAssignError(const TPersistent& source) const {
  throw EConvertError("Cannot assign a " + source.ClassName() + " to a " + ClassName() + ".");
}

std::string TPersistent::ClassName() const {
  int status = 0;
  const char* mangled = typeid(*this).name();
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : mangled;
  std::free(demangled);
  const size_t colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

TFrameworkComponent::TFrameworkComponent(TFrameworkComponent* owner) {
  if (owner != nullptr) owner->InsertComponent(this);
}

TFrameworkComponent::~TFrameworkComponent() {
  // Tell every linked component first, while this object is still whole enough to compare.
  while (!free_notifies_.empty()) {
    TFrameworkComponent* other = free_notifies_.back();
    free_notifies_.pop_back();
    Erase(other->free_notifies_, this);
    other->Notification(this, TOperation::opRemove);
  }
  DestroyComponents();
  if (owner_ != nullptr) owner_->RemoveComponent(this);
}

void TFrameworkComponent::FreeNotification(TFrameworkComponent* other) {
  if (other == nullptr || other == this) return;
  if (std::find(free_notifies_.begin(), free_notifies_.end(), other) == free_notifies_.end()) {
    free_notifies_.push_back(other);
    other->free_notifies_.push_back(this);
  }
}

void TFrameworkComponent::RemoveFreeNotification(TFrameworkComponent* other) {
  if (other == nullptr) return;
  Erase(free_notifies_, other);
  Erase(other->free_notifies_, this);
}

void TFrameworkComponent::Notification(TFrameworkComponent*, TOperation) {}

void TFrameworkComponent::DestroyComponents() {
  while (!components_.empty())
    delete components_.back();
}

void TFrameworkComponent::InsertComponent(TFrameworkComponent* child) {
  child->owner_ = this;
  components_.push_back(child);
  Notification(child, TOperation::opInsert);
}

void TFrameworkComponent::RemoveComponent(TFrameworkComponent* child) {
  Notification(child, TOperation::opRemove);
  Erase(components_, child);
  child->owner_ = nullptr;
}

TCollectionItem::TCollectionItem(TCollection* collection) {
  SetCollection(collection);
}

TCollectionItem::~TCollectionItem() {
  SetCollection(nullptr);
}

void TCollectionItem::SetCollection(TCollection* collection) {
  if (collection_ == collection) return;
  if (collection_ != nullptr) {
    // Searched from the end: an item usually leaves soon after it came (a refused cookie) or
    // in reverse order (Clear), so a collection of n items empties in n steps, not n^2.
    auto& items = collection_->items_;
    const auto found = std::find(items.rbegin(), items.rend(), this);
    if (found != items.rend()) items.erase(std::next(found).base());
  }
  collection_ = collection;
  if (collection_ != nullptr) collection_->items_.push_back(this);
}

TCollection::~TCollection() {
  Clear();
}

void TCollection::Clear() {
  while (!items_.empty())
    delete items_.back();
}

}  // namespace proxytest::platform
