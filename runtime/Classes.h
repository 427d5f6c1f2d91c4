// The component model: named components that own other components.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace orvane {

// The common root of objects that an error can name as its cause.
class TObject {
public:
    virtual ~TObject() = default;
};

// A component has a name and may have an owner. The owner holds its owned
// components (Create, Adopt) and destroys them in reverse creation order;
// DestroyComponent frees one of them before the owner goes.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent* owner = nullptr);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    const std::string& Name() const { return FName; }
    void SetName(const std::string& name) { FName = name; }
    TComponent* Owner() const { return FOwner; }

    size_t ComponentCount() const { return FComponents.size(); }
    TComponent* Components(size_t index) const { return FComponents[index].get(); }

    // Creates a component owned by this one and returns a borrowed pointer.
    template <class T, class... Args>
    T* Create(Args&&... args) {
        auto c = std::make_unique<T>(this, std::forward<Args>(args)...);
        T* raw = c.get();
        Adopt(std::move(c));
        return raw;
    }

    // Takes ownership of a component created without an owner.
    void Adopt(std::unique_ptr<TComponent> component);

    // Destroys an owned component now.
    void DestroyComponent(TComponent* component);

    // Called when a component is being destroyed, on its owner and on every
    // component that registered interest with FreeNotification.
    virtual void Notification(TComponent* component) { (void)component; }
    void FreeNotification(TComponent* component);
    void RemoveFreeNotification(TComponent* component);

private:
    std::unique_ptr<TComponent> Release(TComponent* component);

    std::string FName;
    TComponent* FOwner = nullptr;
    bool FDestroying = false;
    std::vector<std::unique_ptr<TComponent>> FComponents;
    std::vector<TComponent*> FFreeNotifies;
};

}  // namespace orvane
