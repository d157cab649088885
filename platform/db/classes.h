// The class library's base objects that the data access components build on: components with
// owners and free notifications, the database exception, a string list, streams and the hooks
// through which a user-interface layer takes over exceptions and dialogs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/exceptions.h"

namespace db {

using rtl::EDatabaseError;

// Raises EDatabaseError with `message`.
[[noreturn]] void DatabaseError(const std::string& message);
// printf-style "%s" and "%d" substitution, in order, of the class library's message templates.
std::string FormatMessage(std::string_view pattern, std::initializer_list<std::string> args);

// Equal ignoring ASCII letter case.
bool SameText(std::string_view a, std::string_view b);

enum TOperation { opInsert, opRemove };

// Component states: being read from a stream, being destroyed.
enum TComponentStateFlag : uint8_t { csLoading = 1, csDestroying = 2 };

class TComponent {
public:
    // Registers with `owner`, which then frees this component with itself.
    explicit TComponent(TComponent* owner);
    // Notifies every component that asked for it, frees the owned components (last first) and
    // leaves the owner.
    virtual ~TComponent();
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return OwnerComponent; }
    const std::vector<TComponent*>& Components() const { return Owned; }
    const std::string& Name() const { return ComponentName; }
    virtual void SetName(const std::string& name);
    uint8_t ComponentState() const { return State; }
    bool IsLoading() const { return (State & csLoading) != 0; }
    bool IsDestroying() const { return (State & csDestroying) != 0; }

    // Loading: BeginLoading sets csLoading; EndLoading clears it and calls Loaded, which
    // applies what the property setters only remembered meanwhile.
    void BeginLoading();
    void EndLoading();

    void InsertComponent(TComponent* component);
    void RemoveComponent(TComponent* component);
    // `component` is told (Notification with opRemove) when this one is destroyed.
    void FreeNotification(TComponent* component);
    void RemoveFreeNotification(TComponent* component);

protected:
    virtual void Loaded();
    // opInsert and opRemove of an owned component reach the owner and its other components;
    // destruction reaches every component that asked by FreeNotification.
    virtual void Notification(TComponent* component, TOperation operation);
    // Sets csDestroying (derived destructors call it first so the notifications see it).
    void Destroying();

private:
    TComponent* OwnerComponent = nullptr;
    std::vector<TComponent*> Owned;
    std::vector<TComponent*> FreeNotifies;
    std::string ComponentName;
    uint8_t State = 0;
};

// An ordered list of strings; Text joins them with "\r\n" and splits on CR, LF or CR LF.
class TStringList {
public:
    int Count() const { return static_cast<int>(Items.size()); }
    const std::string& operator[](int index) const { return Items[index]; }
    void Add(std::string text) { Items.push_back(std::move(text)); }
    void Clear() { Items.clear(); }
    void Delete(int index) { Items.erase(Items.begin() + index); }
    // Index of the first string equal to `text` ignoring ASCII case; -1 when none.
    int IndexOf(std::string_view text) const;
    std::string Text() const;
    void SetText(std::string_view text);

private:
    std::vector<std::string> Items;
};

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

// A stream of bytes with a position.
class TStream {
public:
    virtual ~TStream() = default;
    // Bytes read or written, at most `count`.
    virtual int32_t Read(void* buffer, int32_t count) = 0;
    virtual int32_t Write(const void* buffer, int32_t count) = 0;
    // The new position.
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t position) { Seek(position, soBeginning); }
    int64_t Size();
};

// Hooks a user-interface layer installs; unassigned hooks give the console behaviour.
struct TApplicationHooks {
    // The application's exception handler (design-time errors of Loaded go here).
    std::function<void(const std::exception&)> HandleException;
    // The remote login dialog: may change user and password; true to go on.
    std::function<bool(std::string& user, std::string& password)> RemoteLoginDialog;
};
TApplicationHooks& ApplicationHooks();
// Hands `error`, the exception being handled, to the installed handler; without one it is
// rethrown (so call it only inside a catch).
void HandleApplicationException(const std::exception& error);

}  // namespace db
