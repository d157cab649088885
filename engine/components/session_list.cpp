/*
 * Keeps the process-wide registry of session components and converts field types and parameter
 * values between the dataset layer and the engine. Sessions enter and leave the registry through
 * AddSession and RemoveSession, and lookups by name or index read it under the list's own lock.
 * Automatic session numbers are guarded by the engine lock instead. The parameter functions share
 * one test for whether a value travels as a BLOB, so the type, size and bytes they report for an
 * unchanged parameter agree with each other.
 */
#include "engine/components/session_list.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "engine/components/session.h"
#include "engine/storage/collation.h"

namespace kavori {

namespace {
// A plain pointer: installing another list or nullptr does not free the previous one, so whoever
// installs a list also has to dispose of it.
TKAVORISessionList* ProcessSessionList = nullptr;
}  // namespace

TKAVORISessionList* SessionList() {
    return ProcessSessionList;
}

void SetSessionList(TKAVORISessionList* list) {
    ProcessSessionList = list;
}

// Needs an installed list, which the assert checks only in builds that keep asserts. The result is
// nullptr when the list has no default session.
TKAVORISession* GetDefaultSession() {
    assert(ProcessSessionList != nullptr);
    return ProcessSessionList->DefaultSession();
}

TKAVORISessionList::TKAVORISessionList() = default;

TKAVORISessionList::~TKAVORISessionList() {
    FreeAllSessions();
}

void TKAVORISessionList::AddSession(TKAVORISession* session) {
    std::lock_guard<std::recursive_mutex> guard(ListLock);
    // Both conditions matter: once the default session has been removed, no later session takes
    // its place until the list has become empty again.
    if (Sessions.empty() && Default == nullptr) {
        Default = session;
        session->DefaultFlag = true;
    }
    Sessions.push_back(session);
}

void TKAVORISessionList::RemoveSession(TKAVORISession* session) {
    std::lock_guard<std::recursive_mutex> guard(ListLock);
    std::erase(Sessions, session);
    if (Default == session) Default = nullptr;
}

// The loop ends because a session's destructor takes the session out of the list through
// RemoveSession. That call locks ListLock again on the same thread, which is why the mutex is
// recursive. Deleting from the back also avoids holding an iterator across the removal.
void TKAVORISessionList::FreeAllSessions() {
    std::lock_guard<std::recursive_mutex> guard(ListLock);
    while (!Sessions.empty()) delete Sessions.back();
}

TKAVORISession* TKAVORISessionList::FindSession(std::string_view name) {
    if (name.empty()) return Default;
    std::lock_guard<std::recursive_mutex> guard(ListLock);
    for (TKAVORISession* session : Sessions)
        if (AnsiSameText(session->SessionName(), name)) return session;
    return nullptr;
}

TKAVORISession* TKAVORISessionList::GetSession(std::string_view name) {
    TKAVORISession* session = FindSession(name);
    // An empty name ends up here as well when there is no default session.
    if (session == nullptr) db::DatabaseError(db::FormatMessage("Session name %s is not valid.", {std::string(name)}));
    return session;
}

int TKAVORISessionList::Count() {
    std::lock_guard<std::recursive_mutex> guard(ListLock);
    return static_cast<int>(Sessions.size());
}

// The index must lie between 0 and Count() - 1, as the vector access does not check it. The lock
// covers the lookup only, not later use of the returned session.
TKAVORISession* TKAVORISessionList::Session(int index) {
    std::lock_guard<std::recursive_mutex> guard(ListLock);
    return Sessions[index];
}

// Scans for the first unused slot and grows the list when there is none. With slots 0 and 2 taken
// and 1 free it returns 1; with 0 to 2 all taken it returns 3 and appends a slot.
int TKAVORISessionList::TakeAutoNumber() {
    std::lock_guard<std::recursive_mutex> guard(GlobalLock);
    auto free = std::find(AutoNumbers.begin(), AutoNumbers.end(), false);
    // Computed before push_back, which can invalidate the iterator. When no slot is free, this
    // equals the old size, the index of the slot about to be appended.
    int number = static_cast<int>(free - AutoNumbers.begin());
    if (free == AutoNumbers.end())
        AutoNumbers.push_back(true);
    else
        *free = true;
    return number;
}

void TKAVORISessionList::ReleaseAutoNumber(int number) {
    std::lock_guard<std::recursive_mutex> guard(GlobalLock);
    // The range test lets a session that never took a number pass its initial -1 without effect.
    // The slot is only cleared, never erased, so the other numbers keep their positions.
    if (number >= 0 && number < static_cast<int>(AutoNumbers.size())) AutoNumbers[number] = false;
}

bool HasPathDelimiter(std::string_view name) {
    if (name.empty()) return true;
    return name.find_first_of(":\\/") != std::string_view::npos;
}

// ---- Field types -------------------------------------------------------------------------

namespace {
// Indexed by db::TFieldType.
constexpr TEngineFieldType kFieldTypeMap[db::kFieldTypeCount] = {
    {ftUnknown, fstNone},       // ftUnknown
    {ftString, fstNone},        // ftString
    {ftInt16, fstNone},         // ftSmallint
    {ftInt32, fstNone},         // ftInteger
    {ftUInt16, fstNone},        // ftWord
    {ftBoolean, fstNone},       // ftBoolean
    {ftFloat, fstNone},         // ftFloat
    {ftFloat, fstMoney},        // ftCurrency
    {ftBCD, fstNone},           // ftBCD
    {ftDate, fstNone},          // ftDate
    {ftTime, fstNone},          // ftTime
    {ftTimeStamp, fstNone},     // ftDateTime
    {ftBytes, fstNone},         // ftBytes
    {ftVarBytes, fstNone},      // ftVarBytes
    {ftInt32, fstAutoInc},      // ftAutoInc
    {ftBlob, fstNone},          // ftBlob
    {ftBlob, fstMemo},          // ftMemo
    {ftBlob, fstGraphic},       // ftGraphic
    {ftBlob, fstFmtMemo},       // ftFmtMemo
    {ftBlob, fstNone},          // ftParadoxOle
    {ftBlob, fstNone},          // ftDBaseOle
    {ftBlob, fstTypedBinary},   // ftTypedBinary
    {FieldType(17), fstNone},   // ftCursor
    {ftString, fstFixedChar},   // ftFixedChar
    {ftString, fstWideString},  // ftWideString
    {ftInt64, fstNone},         // ftLargeint
    {FieldType(20), fstNone},   // ftADT
    {FieldType(21), fstNone},   // ftArray
    {FieldType(22), fstNone},   // ftReference
    {FieldType(23), fstNone},   // ftDataSet
    {ftBlob, fstNone},          // ftOraBlob
    {ftBlob, fstNone},          // ftOraClob
    {ftUnknown, fstNone},       // ftVariant
    {ftUnknown, fstNone},       // ftInterface
    {ftUnknown, fstNone},       // ftIDispatch
    {ftString, fstNone},        // ftGuid
    {ftUnknown, fstNone},       // ftTimeStamp
    {ftUnknown, fstNone},       // ftFMTBcd
};
}  // namespace

// The type is used directly as an index, so the table must follow the order of db::TFieldType. The
// mapping is not reversible everywhere: ftGuid becomes a plain engine string, which
// EngineToFieldType turns back into ftString.
TEngineFieldType FieldTypeToEngine(db::TFieldType type) {
    assert(type < db::kFieldTypeCount);
    return kFieldTypeMap[type];
}

// The subtype matters only for strings, BLOBs, 32-bit integers and floats; for instance ftFloat
// with fstMoney gives ftCurrency. An unrecognised subtype falls back to the plain type of its
// family.
db::TFieldType EngineToFieldType(uint8_t type, uint8_t subType) {
    switch (type) {
        case ftString:
            return subType == fstFixedChar ? db::ftFixedChar : db::ftString;
        case ftDate:
            return db::ftDate;
        case ftBlob:
            switch (subType) {
                case fstMemo:
                    return db::ftMemo;
                case fstFmtMemo:
                    return db::ftFmtMemo;
                case fstGraphic:
                    return db::ftGraphic;
                case fstTypedBinary:
                    return db::ftTypedBinary;
                default:
                    return db::ftBlob;
            }
        case ftBoolean:
            return db::ftBoolean;
        case ftInt16:
            return db::ftSmallint;
        case ftInt32:
            return subType == fstAutoInc ? db::ftAutoInc : db::ftInteger;
        case ftFloat:
            return subType == fstMoney ? db::ftCurrency : db::ftFloat;
        case ftBCD:
            return db::ftBCD;
        case ftBytes:
            return db::ftBytes;
        case ftTime:
            return db::ftTime;
        case ftTimeStamp:
            return db::ftDateTime;
        case ftUInt16:
            return db::ftWord;
        case ftUInt32:
            return db::ftInteger;
        case ftVarBytes:
            return db::ftVarBytes;
        case ftInt64:
        case 19:
            return db::ftLargeint;
        // Engine types 20 to 23 are the same numbers that kFieldTypeMap gives these four dataset
        // types, so both places must change together.
        case 20:
            return db::ftADT;
        case 21:
            return db::ftArray;
        case 22:
            return db::ftReference;
        case 23:
            return db::ftDataSet;
        default:
            return db::ftUnknown;
    }
}

// ---- Parameters --------------------------------------------------------------------------

namespace {
bool TravelsAsBlob(const db::TParam& param) {
    if (db::IsBlobType(param.DataType)) return true;
    // The length test applies to these two types only, and counts bytes. A text of 250 bytes stays
    // a string, one of 251 becomes a BLOB value.
    return (param.DataType == db::ftString || param.DataType == db::ftFixedChar) &&
           param.AsString().size() > kMaxStringParamLength;
}
}  // namespace

uint8_t ParamToEngineType(const db::TParam& param) {
    if (TravelsAsBlob(param)) return ftBlob;
    return FieldTypeToEngine(param.DataType).Type;
}

// Gives the room GetParamEngineValue needs at its destination. A 300-byte string takes 12 bytes
// here, whatever its length, because only a length and a pointer are written. Changing the value
// between the two calls can switch the layout.
int32_t ParamEngineDataSize(const db::TParam& param) {
    return TravelsAsBlob(param) ? kBlobParamSize : param.GetDataSize();
}

void GetParamEngineValue(const db::TParam& param, void* destination) {
    if (!TravelsAsBlob(param)) {
        param.GetData(destination);
        return;
    }
    // get_if yields nullptr when the parameter holds something other than a std::string, which
    // leads to the zero length and null pointer below.
    const std::string* text = std::get_if<std::string>(&param.Value());
    int32_t length = text != nullptr ? static_cast<int32_t>(text->size()) : 0;
    const char* characters = text != nullptr ? text->data() : nullptr;
    // The pointer goes right after the 4-byte length, at offset 4 with no padding, making 12 bytes
    // in all. Copying with memcpy avoids a misaligned pointer store, which assigning through a
    // cast could cause.
    std::memcpy(destination, &length, sizeof length);
    std::memcpy(static_cast<uint8_t*>(destination) + sizeof length, &characters, sizeof characters);
}

}  // namespace kavori
