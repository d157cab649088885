// The pieces every data access component shares: the process's list of session components with
// the one global engine lock, the default session, the test that tells a folder path from a
// database name, and the translations between the dataset layer's field types and the engine's
// field types and subtypes.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/engine_error.h"
#include "engine/storage/field_types.h"
#include "platform/db/params.h"

namespace kavori {

class TKAVORISession;

class TKAVORISessionList {
public:
    TKAVORISessionList();
    // Frees every session, then the lock.
    ~TKAVORISessionList();
    TKAVORISessionList(const TKAVORISessionList&) = delete;
    TKAVORISessionList& operator=(const TKAVORISessionList&) = delete;

    // Called by every session's constructor: the first session added becomes the default one.
    void AddSession(TKAVORISession* session);
    // Called by a session's destructor.
    void RemoveSession(TKAVORISession* session);
    // Frees every session, last first.
    void FreeAllSessions();
    // The first session named `name` (case ignored); the default session for an empty name;
    // nullptr when none.
    TKAVORISession* FindSession(std::string_view name);
    // As FindSession; "Session name %s is not valid." when none.
    TKAVORISession* GetSession(std::string_view name);
    int Count();
    TKAVORISession* Session(int index);
    TKAVORISession* DefaultSession() const { return Default; }

    // The global engine lock: one thread at a time in the engine.
    std::recursive_mutex& EngineLock() { return GlobalLock; }
    // The auto-session numbers, taken under the engine lock: the lowest free one, set.
    int TakeAutoNumber();
    void ReleaseAutoNumber(int number);

private:
    std::recursive_mutex ListLock;
    std::vector<TKAVORISession*> Sessions;
    TKAVORISession* Default = nullptr;
    std::vector<bool> AutoNumbers;
    std::recursive_mutex GlobalLock;
};

// The process's session list; nullptr outside component start-up and shutdown.
TKAVORISessionList* SessionList();
// Installs or clears the process's list (start-up and shutdown).
void SetSessionList(TKAVORISessionList* list);
// The default session of the process's list.
TKAVORISession* GetDefaultSession();

// True for an empty name and for a name holding ':', '\' or '/': a folder path, not a database
// name.
bool HasPathDelimiter(std::string_view name);

// Engine type and subtype of a dataset field type (0 for a type the engine lacks).
struct TEngineFieldType {
    FieldType Type;
    FieldSubType SubType;
};
TEngineFieldType FieldTypeToEngine(db::TFieldType type);
// The dataset field type of an engine type and subtype; ftUnknown when the engine type has none
// (such a field gets no field definition).
db::TFieldType EngineToFieldType(uint8_t type, uint8_t subType);

// A string parameter whose text is longer than this travels as a BLOB value.
inline constexpr size_t kMaxStringParamLength = 250;
// Size of a parameter that travels as a BLOB value: a 32-bit length and a 64-bit pointer.
inline constexpr int32_t kBlobParamSize = 12;

// The engine type a parameter's value travels as (0: no value type).
uint8_t ParamToEngineType(const db::TParam& param);
// Bytes of the parameter's engine value.
int32_t ParamEngineDataSize(const db::TParam& param);
// Writes the engine value: for a BLOB value the text's 32-bit length and a pointer to its
// characters, valid while the parameter's value is unchanged (a value that is not a text gives
// length 0 and no pointer); otherwise the native data.
void GetParamEngineValue(const db::TParam& param, void* destination);

}  // namespace kavori
