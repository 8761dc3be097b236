#pragma once

#include <memory>
#include <string>
#include <vector>

// The component framework: persistent objects with a copy operation, components that own
// other components and tell their linked components when they go away, collections.
namespace proxytest::platform {

// An object whose settings can be copied from another object (Assign). A pair of classes that
// does not know how to copy raises EConvertError "Cannot assign a %s to a %s.".
class TPersistent {
 public:
  virtual ~TPersistent() = default;
  TPersistent() = default;
  TPersistent(const TPersistent&) = delete;
  TPersistent& operator=(const TPersistent&) = delete;

  virtual void Assign(const TPersistent& source);
  // The class name without namespace, for messages.
  std::string ClassName() const;

 protected:
  // Called by Assign when the destination does not know the source: the source may copy
  // itself into the destination. The default refuses.
  virtual void AssignTo(TPersistent& destination) const;
  [[noreturn]] void RaiseAssignError(const TPersistent& source) const;
};

enum class TOperation { opInsert, opRemove };

// A component: owned by its owner (destroyed with it) and able to ask other components for a
// removal notice, so that plain links between components drop when the target is destroyed.
class TFrameworkComponent : public TPersistent {
 public:
  explicit TFrameworkComponent(TFrameworkComponent* owner = nullptr);
  ~TFrameworkComponent() override;

  TFrameworkComponent* Owner() const { return owner_; }
  std::string Name;

  // Links two components both ways: each is told (Notification, opRemove) when the other is
  // destroyed. Calling it twice is harmless.
  void FreeNotification(TFrameworkComponent* other);
  void RemoveFreeNotification(TFrameworkComponent* other);

  int ComponentCount() const { return static_cast<int>(components_.size()); }

 protected:
  // Told when a linked or owned component is destroyed (opRemove) or an owned one is added.
  virtual void Notification(TFrameworkComponent* component, TOperation operation);
  // Destroys the owned components now; derived destructors call it when their own fields are
  // still needed while the owned components go.
  void DestroyComponents();

 private:
  void InsertComponent(TFrameworkComponent* child);
  void RemoveComponent(TFrameworkComponent* child);

  TFrameworkComponent* owner_ = nullptr;
  std::vector<TFrameworkComponent*> components_;     // owned
  std::vector<TFrameworkComponent*> free_notifies_;  // linked, not owned
};

class TCollection;

// An item of a collection; it leaves its collection when destroyed.
class TCollectionItem : public TPersistent {
 public:
  explicit TCollectionItem(TCollection* collection = nullptr);
  ~TCollectionItem() override;

  TCollection* Collection() const { return collection_; }
  void SetCollection(TCollection* collection);

 private:
  friend class TCollection;
  TCollection* collection_ = nullptr;
};

// Owns its items; destroying the collection destroys them.
class TCollection : public TPersistent {
 public:
  TCollection() = default;
  ~TCollection() override;

  int Count() const { return static_cast<int>(items_.size()); }
  TCollectionItem* Items(int index) const { return items_.at(index); }
  // Creates an item of type T in this collection and returns it.
  template <typename T, typename... Args>
  T* Add(Args&&... args) {
    auto item = std::make_unique<T>(std::forward<Args>(args)...);
    T* raw = item.release();
    raw->SetCollection(this);
    return raw;
  }
  void Delete(int index) { delete items_.at(index); }
  void Clear();

 private:
  friend class TCollectionItem;
  std::vector<TCollectionItem*> items_;  // owned
};

}  // namespace proxytest::platform
