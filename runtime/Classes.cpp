/*
 * TComponent owns its children through unique_ptr and keeps a two-way list of components to tell
 * when either is destroyed. Its destructor tells and unhooks each watcher, then frees children
 * newest first.
 */
#include "runtime/Classes.h"

#include <algorithm>

namespace orvane {

TComponent::TComponent(TComponent* owner) : FOwner(owner) {}

TComponent::~TComponent() {
    FDestroying = true;
    // Tell whoever watches this component that it is going.
    std::vector<TComponent*> watchers;
    // Swapped out first, so each watcher's call back into RemoveFreeNotification finds an empty
    // list and never changes the vector this loop walks.
    watchers.swap(FFreeNotifies);
    for (TComponent* w : watchers) {
        w->RemoveFreeNotification(this);
        w->Notification(this);
    }
    // Owned components go in reverse creation order.
    while (!FComponents.empty()) {
        // Popped before it is destroyed, so FComponents never holds a half-destroyed child.
        std::unique_ptr<TComponent> last = std::move(FComponents.back());
        FComponents.pop_back();
        last.reset();
    }
}

void TComponent::DestroyComponent(TComponent* component) {
    std::unique_ptr<TComponent> gone = Release(component);
    gone.reset();
}

void TComponent::Adopt(std::unique_ptr<TComponent> component) {
    component->FOwner = this;
    FComponents.push_back(std::move(component));
}

std::unique_ptr<TComponent> TComponent::Release(TComponent* component) {
    auto it = std::find_if(FComponents.begin(), FComponents.end(),
                           [component](const auto& p) { return p.get() == component; });
    if (it == FComponents.end()) return nullptr;
    std::unique_ptr<TComponent> out = std::move(*it);
    FComponents.erase(it);
    return out;
}

// The link is made on both sides. A.FreeNotification(B) lists B and calls B.FreeNotification(A),
// which lists A and calls back; that call ends because B is already listed. Null and self are
// ignored.
void TComponent::FreeNotification(TComponent* component) {
    if (!component || component == this) return;
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), component) == FFreeNotifies.end()) {
        FFreeNotifies.push_back(component);
        component->FreeNotification(this);
    }
}

void TComponent::RemoveFreeNotification(TComponent* component) {
    auto it = std::find(FFreeNotifies.begin(), FFreeNotifies.end(), component);
    if (it != FFreeNotifies.end()) {
        FFreeNotifies.erase(it);
        component->RemoveFreeNotification(this);
    }
}

}  // namespace orvane
