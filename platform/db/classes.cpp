/*
 * Gives the db layer its base services: components that own and notify one another, a
 * case-insensitive string list, stream sizing, message formatting and the application's exception
 * hook. An owner deletes its components when it dies, and each leaves the owner's list through
 * RemoveComponent. FreeNotification links two components outside that ownership, and the link is
 * kept in both lists so that whichever dies first tells the other.
 */
#include "platform/db/classes.h"

#include <algorithm>
#include <cassert>

namespace db {

void DatabaseError(const std::string& message) {
    throw EDatabaseError(message);
}

// Arguments are used up from left to right, with %s and %d treated alike: "%s of %d" with {"3",
// "7"} gives "3 of 7". There must be one for every placeholder; extra ones are ignored.
std::string FormatMessage(std::string_view pattern, std::initializer_list<std::string> args) {
    std::string out;
    auto next = args.begin();
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && (pattern[i + 1] == 's' || pattern[i + 1] == 'd')) {
            assert(next != args.end());
            out += *next++;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

// ---- TComponent --------------------------------------------------------------------------

TComponent::TComponent(TComponent* owner) {
    // Runs before any derived constructor body, so whoever handles opInsert may use the newcomer
    // only as a plain TComponent.
    if (owner != nullptr) owner->InsertComponent(this);
}

TComponent::~TComponent() {
    Destroying();
    // A component told of this one's end may unregister itself meanwhile.
    while (!FreeNotifies.empty()) {
        TComponent* other = FreeNotifies.back();
        FreeNotifies.pop_back();
        // Drops the other half of the link, or the other's destructor would later notify a dead
        // component.
        std::erase(other->FreeNotifies, this);
        other->Notification(this, opRemove);
    }
    while (!Owned.empty()) delete Owned.back();
    // This call takes a deleted child off its owner's Owned, which is what ends the delete loop in
    // the owner's destructor.
    if (OwnerComponent != nullptr) OwnerComponent->RemoveComponent(this);
}

void TComponent::SetName(const std::string& name) {
    ComponentName = name;
}

void TComponent::BeginLoading() {
    State |= csLoading;
}

void TComponent::EndLoading() {
    // Cleared first, so that Loaded already sees the component as no longer loading.
    State &= static_cast<uint8_t>(~csLoading);
    Loaded();
}

void TComponent::Loaded() {}

void TComponent::Destroying() {
    State |= csDestroying;
}

void TComponent::InsertComponent(TComponent* component) {
    assert(component->OwnerComponent == nullptr);
    component->OwnerComponent = this;
    Owned.push_back(component);
    Notification(component, opInsert);
    for (TComponent* other : Owned)
        if (other != component) other->Notification(component, opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
    assert(component->OwnerComponent == this);
    // The owned list shrinks first, so a notified component never sees it half gone.
    std::erase(Owned, component);
    component->OwnerComponent = nullptr;
    Notification(component, opRemove);
    // Walks a copy, since a handler that inserts or removes components changes Owned.
    for (TComponent* other : std::vector<TComponent*>(Owned)) other->Notification(component, opRemove);
}

void TComponent::FreeNotification(TComponent* component) {
    if (component == this) return;
    if (std::find(FreeNotifies.begin(), FreeNotifies.end(), component) == FreeNotifies.end()) {
        FreeNotifies.push_back(component);
        component->FreeNotifies.push_back(this);
    }
}

void TComponent::RemoveFreeNotification(TComponent* component) {
    std::erase(FreeNotifies, component);
    std::erase(component->FreeNotifies, this);
}

void TComponent::Notification(TComponent*, TOperation) {}

// ---- TStringList -------------------------------------------------------------------------

bool SameText(std::string_view a, std::string_view b) {
    // Only A to Z are folded; other bytes must match exactly.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

int TStringList::IndexOf(std::string_view text) const {
    for (size_t i = 0; i < Items.size(); ++i)
        if (SameText(Items[i], text)) return static_cast<int>(i);
    return -1;
}

std::string TStringList::Text() const {
    std::string out;
    for (const std::string& item : Items) out += item + "\r\n";
    return out;
}

// CR, LF or CRLF each end one line, and a final break adds no empty item: "a\r\n\nb\n" gives "a",
// "" and "b".
void TStringList::SetText(std::string_view text) {
    Items.clear();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        Items.emplace_back(text.substr(start, end - start));
        start = end;
        if (start < text.size() && text[start] == '\r') ++start;
        if (start < text.size() && text[start] == '\n') ++start;
    }
}

// ---- TStream -----------------------------------------------------------------------------

int64_t TStream::Size() {
    int64_t position = Seek(0, soCurrent);
    int64_t size = Seek(0, soEnd);
    Seek(position, soBeginning);
    return size;
}

// ---- Hooks -------------------------------------------------------------------------------

TApplicationHooks& ApplicationHooks() {
    static TApplicationHooks hooks;
    return hooks;
}

void HandleApplicationException(const std::exception& error) {
    if (ApplicationHooks().HandleException) {
        ApplicationHooks().HandleException(error);
        return;
    }
    // Rethrows the exception being handled with its full type, so this function must be called
    // from within a catch block.
    throw;
}

}  // namespace db
