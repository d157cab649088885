// A cursor: what one reader holds of one table of a database directory.
//
// The cursor keeps its options (table name, exclusive, read-only, in-memory, temporary, result
// and live flags), which change only while it is closed, and while open refers to the shared open
// table (TDataTable) that every cursor on the same table uses in common. It owns what is private
// to it: its copy of the field descriptors with their in-memory extras, the table's collation, its
// current record and page copies, the B-tree descent path, the range key buffers, three record
// bitmaps from the process-wide pool, the full-text parameters and fourteen callback pairs.
//
// Opening asks the directory for the shared table; the table's first opener validates the
// headers under the table's read lock, and an encrypted table needs its password in the
// session's list (the password routine may add it). Any failure leaves the cursor closed.
//
// A cursor also defines tables: it checks a definition (fields, indexes, table options) and
// creates, deletes, renames and backs up the table named by its options, all while closed.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/char_sets.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_table.h"
#include "engine/core/engine_session.h"
#include "engine/core/key_ranges.h"
#include "engine/expressions/exp_parser.h"
#include "engine/expressions/exp_evaluator.h"
#include "engine/storage/collation.h"

namespace kavori {

class TDataCursor;
class TExpToken;
class TFilter;
class TCursorSourceTable;

// The 127-byte data file header exactly as stored; description and password stay scrambled in
// `Bytes` and come out plain from the getters.
struct TDataHeaderInfo {
    THeaderImage Bytes{};

    // As stored: 0 is not replaced by 512.
    uint16_t BlobBlockSize() const;
    int32_t LastAutoIncValue() const;
    bool Encrypted() const;
    std::string Description() const;
    // Empty when the table is not encrypted.
    std::string Password() const;
    uint16_t LanguageId() const;
    uint16_t SortId() const;
    uint16_t UserMajorVersion() const;
    uint16_t UserMinorVersion() const;
};

// A field of a cursor's list: the stored descriptor and what only lives in memory.
struct TCursorFieldDesc {
    TCursorFieldDesc() = default;
    // Of a stored descriptor, copied once rather than zeroed and then copied.
    explicit TCursorFieldDesc(const TFieldDescImage& desc) : Desc(desc) {}

    TFieldDescImage Desc{};
    // "Table.Field" and the source database (the directory path), each at most 100 characters;
    // a result cursor that is not live keeps them empty.
    std::string QualifiedName;
    uint16_t SourceFieldNo = 0;
    std::string SourceDatabase;
    // The tree a computed field is evaluated from; it belongs to whoever supplied the descriptor.
    TExpToken* Expression = nullptr;
};

enum TDataLossCause : uint8_t {
    dlUnknown = 0,
    dlKeyViolation = 1,
    dlValidityCheckFail = 2,
    dlFieldDeletion = 3,
    dlFieldConversion = 4,
};

// Cursor callbacks; each routine receives its context first and the cursor second.
//
// Password: true when the routine added a password to the session and the open should try again.
using TPasswordFunction = bool (*)(void* context, TDataCursor* cursor);
using TStepProgressFunction = void (*)(void* context, TDataCursor* cursor, const std::string& step,
                                       uint16_t percent);
using TLogMessageFunction = void (*)(void* context, TDataCursor* cursor, const std::string& message);
using TProgressFunction = void (*)(void* context, TDataCursor* cursor, uint16_t percent);
// May change whether the restructure goes on and whether it asks again.
using TDataLostFunction = void (*)(void* context, TDataCursor* cursor, TDataLossCause cause,
                                   const std::string& contextInfo, bool& continueRestructure, bool& stopAsking);
// The two pairs that nothing calls.
using TReservedCursorFunction = void (*)(void* context, TDataCursor* cursor);

// The active index as the cursor loaded it from the index's descriptor.
struct TActiveIndexDesc {
    std::string Name;
    uint16_t KeyLength = 0;
    uint8_t FieldCount = 0;
    bool Descending = false;
    bool CaseInsensitive = false;
    bool Unique = false;
    uint8_t Compression = 0;
    bool NoCount = false;
    bool Temporary = false;
    std::array<uint8_t, 16> FieldDescending{};
    // Every key field's value fits the key scratch and the key with its record id the key buffer
    // (a damaged descriptor, which only a repair-mode open takes in, can make one that does not).
    bool FitsKeyBuffers = true;
};
// At most this many characters of a field's qualified name and source database.
constexpr size_t kMaxSourceTextLength = 100;
// Key length of every full-text index.
constexpr uint16_t kTextIndexKeyLength = 68;

// A filter's record callback: true keeps the record. `userData` is the filter's.
using TFilterCallback = bool (*)(void* userData, TDataCursor* cursor, const uint8_t* record, int32_t recordNo);

// Test seam: called when a restructure by copy has let go of its table, just before the old and
// the new table trade places.
inline std::function<void()> RestructureSwapFault;

// What AddFilter makes: an expression filter from `Text` or a ready `Expression`, else a callback
// filter.
struct TFilterOptions {
    void* UserData = nullptr;
    // NUL-terminated filter text, or nullptr.
    const char* Text = nullptr;
    TExpToken* Expression = nullptr;
    // The filter frees `Expression` when it goes (a tree made from text is always its own).
    bool OwnsExpression = false;
    TFilterCallback Callback = nullptr;
    // Placed after every other filter and, unless indexes answer it fully, evaluated only on the
    // records that the active filters before it keep.
    bool WithinEarlierFilters = false;
    bool Estimate = false;
    bool CostRule = false;
    // Preparation options of filter text: every string '=' and '<>' ignores case; '*' is no
    // wildcard.
    bool CaseInsensitive = false;
    bool NoPartialCompare = false;
};

class TDataCursor : public TDirectoryCursor, public TIndexCursor, public TDataFileCursor, public TExpCursorServices {
public:
    // An unopened cursor of `directory`. On a remote directory the server makes its cursor
    // (REQUEST_CREATECURSOR) unless `noRemoteCreate` is set (a clone takes its handle from
    // REQUEST_CLONECURSOR).
    explicit TDataCursor(TDataDirectory* directory, bool noRemoteCreate = false);
    // Closes the cursor (discarding) and returns its bitmaps to the pool.
    ~TDataCursor() override;
    TDataCursor(const TDataCursor&) = delete;
    TDataCursor& operator=(const TDataCursor&) = delete;

    // ---- Options (only while closed) -------------------------------------------------------

    // 10031 with the database and table names when the cursor is open.
    void CheckClosed() const;
    // 10253 unless the exclusive option is set.
    void CheckExclusive() const;
    // 11013 when the cursor is read-only (also when open forced it).
    void CheckWritable() const;

    void SetExclusive(bool value);
    void SetExclusiveClone(bool value);
    void SetReadOnly(bool value);
    void SetInMemory(bool value);
    // Only a name that differs from the current one (as bytes) is checked and stored: its file
    // part without a ".DAT" extension.
    void SetTableName(std::string_view name);
    // Checked only when the value changes.
    void SetLiveResult(bool value);
    void SetTemporaryTable(bool value);
    // Allowed while open.
    void SetResultTable(bool value);

    // Pair 1, at any time; a null routine clears it.
    void SetPasswordCallback(void* context, TPasswordFunction routine);
    // The password routine's answer; false without one.
    bool RequestPassword();
    // Appends keep the caller's record id; ignored without an auto-increment field or when the
    // value does not change.
    void SuppressAutoInc(bool value);

    // ---- Callback relays (each does nothing while its pair is unassigned) --------------------

    void DoStepProgress(const std::string& step, uint16_t percent);
    void DoLogMessage(const std::string& message);
    void DoUpgradeProgress(const std::string& step, uint16_t percent);
    void DoUpgradeLogMessage(const std::string& message);
    void DoIndexProgress(uint16_t percent);
    void DoCopyProgress(uint16_t percent);
    void DoOptimizeProgress(uint16_t percent);
    void DoRestructureProgress(uint16_t percent);
    void DoDataLost(TDataLossCause cause, const std::string& contextInfo, bool& continueRestructure,
                    bool& stopAsking);
    void DoImportProgress(uint16_t percent);
    void DoExportProgress(uint16_t percent);

    // ---- Opening and closing --------------------------------------------------------------

    // Opens the table named by the options; nothing when already open. Every failure leaves the
    // cursor closed.
    void Open();
    // Closes an open cursor; `discard` goes to the directory's close of the table. A failure of
    // that close is raised after the cursor's own state is already released.
    void Close(bool discard);

    // The change counters of the table's three file headers (BLOB: 0 without BLOB fields).
    void SaveChangeCounters();
    // False for an exclusive cursor that is not an exclusive clone and for a no-locking cursor;
    // otherwise whether a header counter differs from the saved one or a rollback took changes
    // back since.
    bool HasTableChanged() const;
    // Open: the data file's header. Closed: read from the .DAT file (an encrypted table needs its
    // password, as on open).
    void GetDataHeader(TDataHeaderInfo& header);
    // Full validation of the open table's headers, or their format versions only.
    void CheckTableHeaders();
    void CheckFileVersions();

    // ---- Field list ---------------------------------------------------------------------------

    // Copies the table's descriptors into the cursor's list and sets the field flags.
    void LoadFieldDescs();
    // Replaces the list: checked with offsets kept and computed fields allowed; each computed
    // field is placed after the stored record.
    void SetFieldDefs(std::span<const TCursorFieldDesc> fields);
    void FreeFieldDescs();
    const std::vector<TCursorFieldDesc>& FieldDescs() const { return Fields; }

    // ---- Header and record-buffer accessors -------------------------------------------------

    // Open or closed table.
    int32_t GetLastAutoIncValue() override;
    // Open: 512 for a stored 0. Closed: as stored.
    uint16_t GetBlobBlockSize();
    // Payload bytes of a BLOB block (never below 0; a stored 0 counts as 512).
    uint16_t GetBlobBlockDataSize();
    uint16_t GetLanguageId();
    uint16_t GetSortId();
    uint16_t GetHeaderValueB();
    uint16_t GetHeaderValueC();
    std::string GetDescription();
    bool IsEncrypted();
    std::string GetTablePassword();

    // Open table only.
    void SetLastAutoIncValue(int32_t value);
    int32_t NextBlobId();
    int32_t GetPhysicalRecordTotal() const;
    int32_t GetBlobBlockTotal() const;

    static int32_t GetRecordId(const uint8_t* record);
    static void SetRecordId(int32_t id, uint8_t* record);
    static int32_t GetBufferRecordNumber(const uint8_t* record);
    // The BLOB id of a BLOB field; the number counts in the table's fields with `tableNumbering`,
    // else in the cursor's list.
    int32_t GetBlobFieldId(uint16_t fieldNo, const uint8_t* record, bool tableNumbering) const;
    void SetBlobFieldId(uint16_t fieldNo, uint8_t* record, bool tableNumbering, int32_t id) const;

    // ---- Field access ---------------------------------------------------------------------------
    //
    // Field N of the cursor's list is its N-th descriptor, field N of the table the table's N-th;
    // on a restructure work cursor N is instead the stored field number, in both lists. A bad
    // number raises 9985 with the number as the field name.

    // The null flag and, with a value buffer, the field's bytes: zero-filled to the physical size
    // (4 for a BLOB field, its BLOB reference) and copied whatever the null flag. The
    // auto-increment field has no null byte and is never null.
    void GetField(uint16_t fieldNo, const uint8_t* record, bool& isNull, void* value) const;
    void GetTableField(uint16_t fieldNo, const uint8_t* record, bool& isNull, void* value) const;
    // Writes a value, or null without one. A string loses its trailing blanks and takes the
    // field's character case, and an empty one is stored as null; a boolean is stored as 0 or 1;
    // a BLOB reference is null at 0 and, when negative (an open BLOB), unless `blobEmpty`. A
    // computed field is left alone unless `force`; the auto-increment field is never cleared.
    void PutField(uint16_t fieldNo, uint8_t* record, bool blobEmpty, bool force, const void* value);
    // PutField on the table's list, never forced.
    void PutTableField(uint16_t fieldNo, uint8_t* record, bool blobEmpty, const void* value);
    // The value of `source`'s field `sourceFieldNo` in `sourceRecord` put into field `fieldNo` of
    // `record`, as GetTableField on the source and PutTableField here would move it, where both
    // fields are stored alike: of one fixed-size numeric or date and time type and size, neither an
    // auto-increment field, this one not computed. False, with nothing changed, for any other pair.
    bool CopyStoredTableField(const TDataCursor& source, uint16_t sourceFieldNo, const uint8_t* sourceRecord,
                              uint16_t fieldNo, uint8_t* record) const;
    // Zero-fills the cursor's record size.
    void ClearRecordBuffer(uint8_t* record) const;
    // Zero-fills the record and writes every field default ("CURRENT_DATE", "CURRENT_TIME" and
    // "CURRENT_TIMESTAMP" read the clock).
    void InitRecordDefaults(uint8_t* record);
    uint8_t* GetCurrentRecordBuffer() const;
    // The table's record size, field count and BLOB field count.
    uint16_t GetRecordSize() const;
    uint16_t GetFieldCount() const;
    uint16_t GetBlobFieldCount() const;
    // Blocks a BLOB of `size` bytes takes.
    int32_t GetBlobBlockCount(int32_t size);

    // ---- Field descriptors (768-byte images) -----------------------------------------------------

    void GetFieldDesc(uint16_t fieldNo, uint8_t* desc) const;
    void GetLocalFieldDesc(uint16_t position, uint8_t* desc) const;
    void FindCursorFieldDesc(uint16_t fieldNumber, uint8_t* desc) const;
    // Case-insensitive.
    void FindFieldDescByName(std::string_view name, uint8_t* desc) const;
    void GetTableFieldDesc(uint16_t fieldNo, uint8_t* desc) const;
    // The table's descriptor in place, valid until the table's fields change (a restructure's
    // work cursor: copied into `found`); 9985 for an unknown field.
    const uint8_t* TableFieldDescRef(uint16_t fieldNo, TFieldDescImage& found) const;
    // The table descriptor of the cursor field's source field; false when it has none (9985 for
    // an unknown name).
    bool FindFieldDesc(std::string_view name, uint8_t* desc) const;
    // The table's descriptor with that name and its position at fdFoundPosition; false when none.
    bool FindFieldByName(std::string_view name, uint8_t* desc) const;
    // The table position of the named field, 0 when none.
    uint16_t FindFieldNumber(std::string_view name) const;
    // Number, name, subtype, description, required flag, minimum, maximum and default of table
    // field `position`.
    void UpdateFieldDesc(uint16_t position, const uint8_t* desc);

    // Raise a result code that is not 0, with `text` as the extra text or as the field name.
    void CheckError(uint16_t code, std::string_view text) const;
    void CheckErrorWithText(uint16_t code, std::string_view text) const;

    // ---- Index descriptors ------------------------------------------------------------------------

    // Number of secondary indexes.
    uint8_t GetIndexCount() const;
    // Copies descriptor 0 to 32 and returns its key length; any other number gives 120 zero bytes
    // and 0.
    uint16_t GetIndexDesc(uint8_t indexNo, uint8_t* desc) const;
    // The index's 16 key field numbers (16 bits each).
    void GetIndexKeyFields(uint8_t indexNo, uint8_t* fields) const;
    // The table keeps its records in insertion order.
    bool HasNoPrimaryIndex() const;
    void SetInsertionOrdered(bool flag);
    void SetIndexCount(uint8_t count);

    // ---- Index management ---------------------------------------------------------------------------
    //
    // Adding and deleting indexes needs an exclusive, writable cursor (a temporary index excepted);
    // each ends before the first record.

    // Adds a secondary index from its 120-byte descriptor (key length and key field count are
    // computed here) and builds its keys from the table's records. 10023 for a key field the table
    // does not have, 10026 for key fields of no bytes or above 522; a unique index over records
    // with equal keys is refused with 9729. Whatever fails after the descriptor was added removes
    // the index again. Index progress is reported at steps of the session's interval, ending with
    // one 100. `progress` is only for remote tables.
    void AddIndex(const uint8_t* definition, bool progress);
    // Deletes the index of that name (the primary index: the empty name; the table then keeps its
    // records in insertion order); 10022 when no index has it. `removeDescriptor` removes a
    // secondary index's descriptor, the later ones moving down one number. The primary index
    // becomes the active one.
    void DeleteIndex(std::string_view name, bool removeDescriptor);
    // The same by number, without the index switch and positioning.
    void DeleteIndexByNumber(uint8_t indexNo, bool removeDescriptor);
    // Returns every page of the active index to its free chain and leaves it empty; 8965 for a
    // damaged tree, nothing freed then.
    void FreeIndexPages();
    // After the index file was recreated: the table keeps insertion order, the record status index
    // gets the key of every record slot and the record count is that of the active records.
    void RebuildSystemIndex();
    // Sorts the records of a table without indexes in its data file (nothing for a table with an
    // index; 10253 unless exclusive). The record count and the record status index follow what
    // the sort wrote: its records are numbered from 1, deleted slots dropped.
    void SortRecords(std::span<const TFieldDescImage> sortFields, bool caseInsensitive, bool distinct,
                     const TSortCallbacks& callbacks, int32_t recordLimit);
    // Takes the record in `record` (its number in bytes 1-4) out of the table after it violated
    // index `indexNo`: its keys of the other indexes deleted, its status key marked deleted, the
    // record count lowered and its slot freed.
    void RemoveKeyViolationRecord(const uint8_t* record, uint8_t indexNo);
    // The same leaving alone every slot set in `skipped` (slot 32: the record's words).
    void RemoveKeyViolationRecord(const uint8_t* record, const std::array<bool, kIndexSlotCount>& skipped);

private:
    // The table's descriptor of key field `fieldNo` (numbering as for GetTableField); false when the
    // table has no such field.
    bool FindTableFieldDesc(uint16_t fieldNo, uint8_t* desc) const;
    // Frees the index's pages and deletes its descriptor; the active index is selected again.
    void DropIndex(uint8_t indexNo, bool removeDescriptor);
    // Builds the keys of the new index `indexNo` from every active record, reporting progress.
    // Visits every record slot of the table in record-number order (deleted ones too).
    void WalkPhysicalRecords(const std::function<void(int32_t, const uint8_t*)>& visit);
    void AddIndexKeys(uint8_t indexNo);
    // Adds the record status key of every record slot; returns the number of active records.
    int32_t AddRecordStatusKeys();

public:
    // ---- Keys of the active index ----------------------------------------------------------------
    //
    // Index numbers: 0 primary, 1-30 secondary, 31 the record status index, 32 the full-text index,
    // 255 physical order.

    // Switches the active index without touching position, range or filters; physical order turns
    // bitmap navigation on.
    void SelectIndex(uint8_t indexNo);
    // Loads the active index's description and private copies of its key fields' descriptors.
    void LoadIndexDesc();
    void FreeKeyFieldDescs();
    uint8_t IndexNo() const { return ActiveIndexNo; }
    const TActiveIndexDesc& ActiveIndex() const { return ActiveIndexDesc; }
    // Index 255, or index 0 on a table without a primary index.
    bool IsRecordNumberOrder() const;
    // The key of the record in `values` for the active user index; a non-unique index ends it with
    // the record id of `idRecord`. A null field keys as zero bytes after its null byte.
    void BuildKey(const uint8_t* values, uint8_t* key, const uint8_t* idRecord);
    // The record status key: the deleted flag of `record`, then the record id of `idRecord`,
    // whichever index is active.
    void BuildRecordIdKey(const uint8_t* record, uint8_t* key, const uint8_t* idRecord);
    // -1, 0 or 1 over the first `length` bytes, in the active index's order.
    int CompareKeys(const uint8_t* keyA, const uint8_t* keyB, uint16_t length) override;
    TKeyOrder KeyOrder() const override;
    // 4 in physical order, else the active key length.
    uint16_t GetKeyLength() const;
    // The key of the current entry in the cursor's copy of its leaf page; null without one.
    const uint8_t* GetCurrentKey() const;
    // 9729 naming the active index.
    [[noreturn]] void RaiseKeyViolation() const;
    // The record count kept in the index file header.
    int32_t GetTableRecordCount() const;
    void IncRecordCount();
    void DecRecordCount();

    // ---- Searching and maintaining the active index's B-tree --------------------------------------
    //
    // Local only; maintenance runs under the table's write lock, searches inside the caller's read
    // bracket. A descent deeper than 64 levels raises 8965.

    // True when the key is in the active index.
    bool FindIndexKey(const uint8_t* key);
    // True when the active index is unique (or the record status or full-text index) and holds the
    // key; a non-unique user index never searches.
    bool IsDuplicateKey(const uint8_t* key);
    // Inserts the key with its record number, keeping the key counts of the pages above.
    void AddKey(const uint8_t* key, int32_t recordNo);
    // The same for a record status key, with the active index left as it is.
    void AddStatusKey(const uint8_t* key, int32_t recordNo);
    // Removes the key; 8965 when it is not there.
    void DeleteKey(const uint8_t* key);
    // 8965 when the old key is not there, else deletes it and adds the new one.
    void ReplaceKey(const uint8_t* oldKey, const uint8_t* newKey, int32_t recordNo);
    // Number of keys from `start` to `end`, both included, from the key counts of the branch
    // pages; 0 when start sorts after end.
    int32_t CountKeysInRange(const uint8_t* start, const uint8_t* end);
    // Clears the bitmap and sets the records of the keys from `start` to `end`, both included.
    void AddKeyRangeToBitmap(const uint8_t* start, const uint8_t* end, TRecordsBitmap& bitmap);
    // Sizes the bitmap to the table's record slots and sets the slots of active records: all of
    // them when every slot is active, else those whose record status key is not a deleted one.
    void BuildLiveBitmap(TRecordsBitmap& bitmap);
    // The building itself, whatever the bitmap held.
    void FillLiveBitmap(TRecordsBitmap& bitmap);

    // ---- Index seeks in physical order ---------------------------------------------------------
    //
    // A physical-order cursor without filters reads the records an index answers a condition for,
    // in record number order, without building a bitmap of the whole table.

    // The physical numbers of the records that the index of the node's field holds for it (=, an
    // ordering comparison, BETWEEN, IN or a partial compare of the field with constants), ascending
    // and each once, under one read bracket. False, with `records` untouched, when no index answers
    // the node whole or a record whose field is NULL would pass it. `mark` takes the table's change
    // counters at that read.
    bool SeekIndexedRecords(const TExpToken* node, std::vector<int32_t>& records, uint64_t& mark);
    // Makes record `recordNo` the current record and copies it into `record`: 0, or 8708 when it
    // is not an active record. `changed` tells that the table's counters are no longer `mark`.
    // The records after it are read with it when `nextRecordNo`, the one wanted next (0 none), is
    // among them.
    uint16_t GetRecordAt(int32_t recordNo, int32_t nextRecordNo, uint8_t* record, uint64_t mark, bool& changed);

    // ---- Searching, ranges and the active index (caller-facing) ---------------------------------
    //
    // Key numbers are absolute 1-based positions in the active index. Each operation runs inside
    // the cursor's read bracket (SyncWithTable ... EndRead) and starts again from the root when a
    // page or record read shows that another process changed the table.

    // The B-tree search: positions on the key (found) or, with `nearest`, on the first key after
    // it (after-last on the view's last record when there is none); without `nearest` a key that
    // is not there leaves the position alone. A key outside the range positions on the range's
    // first or last record. `keepCrack` keeps the before-first and after-last flags the cursor had.
    bool SeekKey(const uint8_t* key, bool nearest, bool keepCrack);
    // Positions on the key built from `values` (a record buffer, or a raw key when `keyIsRaw`):
    // `fieldCount` leading key fields (0 all of them) and, with `partialLength`, that many
    // characters of the next field. False in physical order and without values.
    bool FindKey(bool keyIsRaw, const uint8_t* values, int32_t fieldCount, bool nearest, uint8_t partialLength,
                 uint8_t* recordOut);
    // Limits the cursor to the keys from the start to the end key, both included; missing values
    // give an all-zero key. Nothing in physical order.
    void SetRange(bool keysAreRaw, const uint8_t* startValues, int32_t startFieldCount, const uint8_t* endValues,
                  int32_t endFieldCount);
    void ResetRange();
    // The current position counted from the range's start; 0 without one.
    int32_t GetCurrentKeyNumber() const;
    // The stored key number of the current position.
    int32_t GetPositionNumber() const { return CurrentKeyNumber; }
    // The physical record number of the current record; 0 without one.
    int32_t GetRecordNumber() const;
    // The physical record number a record buffer holds (bytes 1-4).
    static int32_t GetRecordNumber(const uint8_t* record) { return GetBufferRecordNumber(record); }
    // Records of the cursor's view.
    int32_t GetRecordCount() const;
    // Caller-facing index switches: a switch to another index clears the range and keeps the current
    // record; the active index asked for again changes nothing. 10022 for an unknown name (the range
    // is cleared already).
    void SetIndexNumber(uint8_t indexNo);
    void SetIndexName(std::string_view name);

    // ---- Positioning and reading ------------------------------------------------------------------
    //
    // Reading operations answer 0, 8705 at the beginning, 8706 at the end or 8709 without a current
    // record; the buffer then holds zeros.

    void SetToBegin();
    void SetToEnd();
    // True when the cursor stands on that 1-based number of its view afterwards.
    bool SetToRecordNumber(int32_t recordNo);
    // True when the cursor stands on the bookmarked record (always with `keepCrack`).
    bool SetToBookmark(const uint8_t* bookmark, bool keepCrack, bool alreadySynchronised);
    // 0, or 8710 when the other cursor's record is not in this cursor's view.
    uint16_t SetToCursor(TDataCursor& other);
    // Fills `bookmark` (GetKeyLength() bytes): the current key, or the record number in physical
    // order.
    void GetBookmark(uint8_t* bookmark) const;
    // A bookmark with room for a whole search key, whatever the index's key length; the bytes
    // past the key are zero.
    using TBookmarkImage = std::array<uint8_t, kKeyBufferSize>;
    std::vector<uint8_t> GetBookmark() const;
    int CompareBookmarks(const uint8_t* bookmarkA, const uint8_t* bookmarkB);
    // With `lock`, 8708 when the record differs from the caller's copy in `record`.
    uint16_t GetCurrentRecord(uint8_t* record, bool lock);
    uint16_t GetNextRecord(uint8_t* record);
    uint16_t GetPriorRecord(uint8_t* record);
    // Reads up to `count` next records into consecutive slots; `count` becomes the number read.
    uint16_t ReadRecordBlock(int32_t& count, uint8_t* records);
    // Copies the current record's fields into `record` for a new record; 8709 (buffer untouched)
    // without a current record.
    uint16_t CloneCurrentRecord(uint8_t* record);
    // Re-reads what other processes changed and returns to the current record.
    void Refresh();

    // ---- Read bracket and change detection -------------------------------------------------------

    // Takes the table's read lock; true when the table had changed and the cursor was brought back
    // to its record (the lock is then held again). False at once for an exclusive or no-locking
    // cursor.
    bool BeginRead();
    void EndRead();
    bool BeginReadAlt();
    // What a SQL run takes instead of BeginReadAlt where it can (TDataTable::TrustCachedReads):
    // true when the run reads the table on trust, so that EndReadAlt ends it; false, nothing
    // taken, under strict change detection, for a cursor that takes no locks, when the table
    // changed since the cursor last looked, or when the table cannot be trusted.
    bool BeginTrustedRead();
    // While an SQL statement's run reads the cursor, its forward reads in record number order
    // take blocks as large as a filter's pass over the table: the run, not each read, is the
    // unit another process's change is seen in.
    void SetStatementReads(bool on) { ScanAhead.StatementBlocks = on; }
    // Records a scan would read only to drop them (an SQL scan of one table whose condition reads
    // nothing but this cursor's stored fields). While it is set, GetNextRecord passes over records
    // of the block read ahead that fail `Test`, without copying them, and lands on the first that
    // passes, on the last of the block, or on the record after `Most` passed over, whichever comes
    // first: what it lands on is a record the caller would have read, which the caller still tests.
    // `Skipped` adds up the records passed over. The owner keeps it alive while it is set.
    struct TScanSkip {
        bool (*Test)(void* owner, const uint8_t* record) = nullptr;
        void* Owner = nullptr;
        int32_t Most = 0;
        int64_t Skipped = 0;
    };
    void SetScanSkip(TScanSkip* skip) { ScanSkip = skip; }
    void EndReadAlt();
    // Without strict change detection: when another cursor or process changed the table, the
    // cursor returns to its record (crack kept) and the answer is true.
    bool ResyncIfChanged();
    // BeginRead under strict change detection, else ResyncIfChanged.
    void SyncWithTable();
    // How many records from the current one lie next to each other in record-number order along
    // the view (direction 1 forward, else backward); at most `count`.
    int32_t CountConsecutiveRecords(int32_t count, int direction) const;

    // ---- Position upkeep (the layers above and the editing operations) ---------------------------

    // Key number 0, both cracks set, no leaf entry, no record.
    void ClearPosition();
    // The first (last) record of the view, both cracks clear; the empty state without one.
    void GoToFirst();
    void GoToLast();
    // Moves over `count` records of the view (backward when negative); past an end the cursor
    // stays on the last record reached with that end's crack set.
    void MoveBy(int32_t count);
    // Physical order: the nearest visible record at or after `recordNo`, else before it.
    void PositionOnRecord(int32_t recordNo);
    // Copies the current record into the current-record buffer (zeros without one); direction 1
    // reads ahead forward, 2 backward, 0 reads the one record.
    void LoadCurrentRecord(int direction);
    // The same, but false (nothing loaded) when the read found the table changed by another
    // process; the read lock the finding took stays held, and PendingBookmark is the position.
    bool TryLoadCurrentRecord(int direction);
    // Where a step of GetNextRecord or GetPriorRecord starts: the cursor's bookmark, and whether
    // it stood on that record (not at a crack, nor where its own change left it).
    struct TStepStart {
        std::array<uint8_t, kKeyBufferSize> Bookmark{};
        bool OnRecord = false;
    };
    // The start as the cursor stands now; a position its own change left stale is no start.
    TStepStart StepStartHere() const;
    // Whether a step from `start`, on the table as it is now, still has to move: going forward, a
    // cursor that catching up with the table took past the start's key (its record deleted
    // meanwhile) already stands on the next record.
    bool StepMoves(const TStepStart& start, bool forward);
    // One step of GetNextRecord or GetPriorRecord in key order, with its record (`record` may be
    // null); KAVORI_EOF or KAVORI_BOF past the end. A start that is no record is taken again where
    // the read bracket left the cursor.
    uint16_t StepInKeyOrder(bool forward, uint8_t* record, TStepStart start);
    // Finds the current record again after the index, range or table changed.
    void RestorePosition();
    void ClearRange();
    void RecountRange();
    // Recounts the range and, navigating by bitmap, rebuilds the view's bitmaps.
    void UpdateNavigation();
    // The range bitmap (size 0 without a range) and the view: range AND live records.
    void BuildRangeBitmap();
    void BuildAllFilterBitmaps();
    void CombineViewBitmap();
    // The same after a change of one record's bits only.
    void CombineViewBitmapAt(int32_t recordNo);
    // Navigation by bitmap follows physical order.
    void UpdateFilteredFlag();
    bool NavigatesByBitmap() const { return NavigateByBitmap; }
    bool RangeIsActive() const { return RangeActive; }
    bool BeforeFirst() const { return AtBeginning; }
    bool AfterLast() const { return AtEnd; }
    const TRecordsBitmap& ViewBitmap() const { return *NavigationBitmap; }

    // ---- Filters ----------------------------------------------------------------------------------
    //
    // Up to 64 filters, each an expression (filter text, or a ready tree) or a record callback. An
    // active filter's records bitmap is ANDed into the view; comparisons that an index led by the
    // compared column can answer are built from key ranges instead of reading records.

    // Adds an inactive filter (see TFilterOptions); 9482 past 64 filters, 10051 for bad text or
    // for neither text, tree nor callback.
    TFilter* AddFilter(const TFilterOptions& options);
    // Drops, activates or deactivates the filter (nullptr: all of them); 10050 for a filter that
    // is not this cursor's. The cursor stays on its record where the view still holds it.
    void DropFilter(TFilter* filter);
    void DropAllFilters();
    void ActivateFilter(TFilter* filter);
    void DeactivateFilter(TFilter* filter);
    // Replaces an active filter's tree (the filter owns it from then on) and rebuilds its bitmap;
    // nothing without a tree, 10050 for a filter that is not this cursor's or not active.
    void ApplyFilterExpression(TExpToken* tree, TFilter* filter);
    // Rates the node and its subtree: 2 when indexes answer it fully, 1 partly, 0 not at all.
    // `estimate` counts the keys of each range; `costRule` then rejects a node expected to match
    // more than 90% of the table. The active index is kept.
    uint8_t OptimizeFilterNode(TExpToken* node, bool estimate, bool costRule);
    // The column bind callback of filter expressions: a field of the table, by name.
    static bool BindFilterColumn(void* owner, TExpToken* column);
    // The field value callback of filters and computed fields (the cursor is the owner).
    static bool ReadFilterColumnValue(void* owner, const uint8_t* record, TExpToken& column);
    // Fills the column token with the value of its table field in `record`. Re-entered (a computed
    // field reading itself), it answers false with the value NULL.
    bool GetFilterFieldValue(const uint8_t* record, TExpToken& column);
    // A comparison at the top (below unary operators) with the column on the right and none on the
    // left gets its operands swapped and its operator mirrored.
    static void NormalizeFilterComparison(TExpToken* node);
    // Builds one active filter's bitmap (all of them while the view is not built yet).
    void BuildFilterBitmap(TFilter& filter);
    // Evaluates the computed fields of the cursor's list into the record.
    void EvaluateFieldExpressions(uint8_t* record);
    // A new open cursor on the same table: options, field list, index, range, filters and record.
    std::unique_ptr<TDataCursor> Clone();
    const std::vector<std::unique_ptr<TFilter>>& Filters() const { return FilterList; }
    // Records fetched to test filters since the cursor was created.
    int64_t FilterRecordReads() const { return FilterFetches; }
    // ---- BLOBs and the full-text index --------------------------------------------------------------
    //
    // A BLOB field is opened on a record buffer: while it is open, its slot (bytes 1-4 after the
    // null byte) holds the negated handle of one of the cursor's open BLOBs (at most 128), a small
    // number of this cursor, and the whole value lives in memory until the record is posted. The
    // operations answer 0 or an engine error code: 10753 for a field that is not a BLOB field,
    // 10030 when the slot holds no open BLOB of this cursor, 9998 when OpenBlob finds a handle that
    // is not this cursor's, 9494 with 128 BLOBs open, 8711 from a read past the end and 10029 for
    // an offset, length or size below 0 or past 2^31 - 1. Errors of the BLOB file are raised. Field
    // numbers count in the table's fields with `tableNumbering`, else in the cursor's list.

    // `openMode` 1 read, 2 write. Opening an open BLOB again counts the opens.
    //
    // A remote cursor whose server keeps the open BLOBs (before 31100) sends each operation to the
    // server as it is (OPENBLOB to GETBLOBSIZE, 62-68) and answers the server's result; from 31100
    // only OpenBlob and the last FreeBlob go to the server, and the value is read and written in
    // memory as for a local cursor. `preloaded`: the BLOB's value already follows in the current
    // reply (a copied record), so nothing is sent and the server's handle in the slot is taken.
    uint16_t OpenBlob(uint16_t fieldNo, uint8_t* record, uint8_t openMode, bool tableNumbering, bool transient,
                      int64_t& size, bool preloaded = false);
    // The last free of an open BLOB puts its first block and BLOB id back into the slot and drops
    // what was not posted. `serverFlag` is only passed to a server.
    uint16_t FreeBlob(uint16_t fieldNo, uint8_t* record, bool tableNumbering, bool serverFlag = false);
    // Copies the bytes from `offset` (`count` of them; fewer with 8711 past the end).
    uint16_t GetBlob(uint16_t fieldNo, const uint8_t* record, int64_t offset, void* destination, int64_t length,
                     int64_t& count, bool tableNumbering);
    // Writes the bytes at `offset`, growing the BLOB (with zero bytes) as needed.
    uint16_t PutBlob(uint16_t fieldNo, uint8_t* record, int64_t offset, const void* source, int64_t length,
                     bool tableNumbering);
    uint16_t TruncateBlob(uint16_t fieldNo, uint8_t* record, int64_t size, bool tableNumbering);
    uint16_t GetBlobSize(uint16_t fieldNo, const uint8_t* record, int64_t& size, bool tableNumbering);
    bool IsOpenBlob(int32_t handle) const;
    size_t OpenBlobCount() const { return OpenBlobs.size(); }
    // Frees every open BLOB (last first), or with `all` clear only the transient ones; record
    // buffers are not touched. A remote cursor sends FREEALLBLOBS unless `localOnly`.
    void FreeAllBlobs(bool all, bool localOnly = false);
    // Frees the open BLOBs of the record buffer's BLOB fields (cursor numbering).
    void ReleaseBlobs(uint8_t* record);
    // Opens every BLOB field of the record (transient) and truncates it to 0, so that the next
    // write frees its blocks.
    void EmptyBlobFields(uint8_t* record);
    // The posting steps: every modified open BLOB gets a new BLOB id in its buffer and in the
    // record's slot; the modified BLOBs are written (8963 when they belong to more than one
    // record; true when one was written); the record's slots get the first blocks. A remote
    // cursor writes them into the request being built: their count (int32), then one parameter
    // per BLOB (its server handle, size and bytes; no bytes for a BLOB emptied).
    void StampBlobIds(uint8_t* record, bool tableNumbering);
    bool WriteModifiedBlobs();
    void CopyBlobFields(uint8_t* record, bool tableNumbering);
    // The whole value of a BLOB field of the table, opened for reading and freed again; a BLOB
    // error is raised.
    std::string ReadBlobValue(uint16_t fieldNo, uint8_t* record);
    // Whether every field of the descriptors (a BLOB field with its whole slot) lies inside a
    // record of `recordSize` bytes. Verify mode reports a damaged layout but keeps it, and its
    // record pass must then read no field through it; a remote open refuses it.
    static bool LayoutInsideRecord(std::span<const TFieldDescImage> fields, size_t recordSize);

    // A text's distinct words with their occurrence counts (at most 65535), sorted under the
    // table's collation with case ignored.
    struct TTextWordList {
        TLanguageStringList Words;
        std::vector<uint16_t> Counts;
        void Clear();
        void AddWord(std::string_view word);
    };
    // Cuts the text into words: a character of the space set ends a word, one of the include set
    // belongs to it, any other is dropped; a word keeps its first 60 characters. With `wildcard`,
    // '*' belongs to words.
    static void SplitTextIndexWords(std::string_view text, TTextWordList& words, const TCharSet& spaceChars,
                                    const TCharSet& includeChars, bool wildcard);
    // The same with the cursor's parameters (loaded first).
    void SplitTextWords(std::string_view text, TTextWordList& words, bool wildcard);
    // The full-text key of a word: 1, the field number, the upper-cased word and the record id
    // (kTextIndexKeyLength bytes of the zero-filled kKeyBufferSize-byte `key`).
    void BuildTextIndexKey(uint16_t fieldNo, std::string_view word, int32_t recordId, uint8_t* key) const;

    // The full-text parameters, read from the parameter pages of index 32 once (defaults when
    // there are none); 8965 for a damaged chain. Written back at close when they were changed.
    void LoadTextIndexParams();
    void ReadTextIndexParams();
    void WriteTextIndexParams();
    const TLanguageStringList& GetTextIndexStopWords();
    TCharSet GetTextIndexSpaceChars();
    TCharSet GetTextIndexIncludeChars();
    // Whether the table field is one of the full-text index's key fields.
    bool IsTextIndexField(uint16_t fieldNo) const;

    // A key added to or removed from index 32 by the word maintenance, so that a change that fails
    // later can take it back.
    struct TTextKeyStep {
        std::array<uint8_t, kTextIndexKeyLength> Key{};
        int32_t RecordNo = 0;
        bool Added = false;
    };
    using TTextKeySteps = std::vector<TTextKeyStep>;
    // Takes the steps back, last first.
    void UndoTextKeySteps(const TTextKeySteps& steps);

    // The words of a record's text fields in index 32 (string fields from the record, memo fields
    // from the cursor's modified open BLOBs of them). Each key changed is noted in `steps`.
    void AddNewRecordTextWords(const uint8_t* record, TTextKeySteps* steps = nullptr);
    // True when a key was added or removed.
    bool ModifyRecordTextWords(const uint8_t* record, const uint8_t* current, TTextKeySteps* steps = nullptr);
    void DeleteRecordTextWords(const uint8_t* record, TTextKeySteps* steps = nullptr);
    // Every text field of a copied record, memo fields read through their BLOBs.
    void AddRecordTextWords(uint8_t* record);
    void AddTextIndexWords(uint16_t fieldNo, std::string_view text, int32_t recordId, int32_t recordNo,
                           TTextKeySteps* steps = nullptr);
    // 8965 when a word's key is missing.
    void DeleteTextIndexWords(uint16_t fieldNo, std::string_view text, int32_t recordId,
                              TTextKeySteps* steps = nullptr);
    bool UpdateTextIndexWords(uint16_t fieldNo, std::string_view newText, std::string_view oldText, int32_t newId,
                              int32_t oldId, int32_t recordNo, TTextKeySteps* steps = nullptr);

    // Removes every record, index entry and BLOB of the open table (exclusive and writable),
    // keeping its definition and full-text parameters; the cursor stands before the first record.
    void EmptyTable();

    // TEXTSEARCH: every search word that is not a stop word is in the text ('*' at a word's end
    // matches any word it begins). TEXTOCCURS: the occurrences of the distinct search words.
    bool TextSearch(uint16_t fieldNumber, std::string_view searchText, std::string_view fieldText) override;
    int32_t TextOccurs(uint16_t fieldNumber, std::string_view searchText, std::string_view fieldText) override;

    // ---- Record editing and record locks -------------------------------------------------------------
    //
    // Every change runs under the table's write lock (BeginWrite ... EndWrite) and writes the
    // buffers at its end. When a change fails after its first key change, what it changed is undone
    // in reverse order before the error goes on.

    // Takes the table's write lock; when another process changed the table, the cursor first goes
    // back to its record. Nothing for an exclusive or no-locking cursor.
    void BeginWrite();
    void EndWrite();
    // The table is in this process's transaction and holds its transaction lock: changes take no
    // write lock, and new slots at the table's end no record lock.
    bool WritesUnderTransactionLock() const;
    // Locks record `recordNo` (0: the current record) for editing: 10258 when another cursor of
    // this process holds it, or when another process keeps it locked.
    void LockCurrentRecord(int32_t recordNo);
    // Releases the cursor's locked record (`recordNo` 0) or the given one.
    void UnlockCurrentRecord(int32_t recordNo, bool localOnly);
    int32_t LockedRecord() const { return LockedRecordNo; }
    // Required fields (9732), minimum (9730) and maximum (9731) values of the record.
    void CheckRecordValues(const uint8_t* record);
    // True when the field value lies on the right side of the limit (`maximum` false: the minimum).
    bool CheckFieldLimit(std::string_view limit, bool maximum, const uint8_t* desc, const uint8_t* value);
    // Adds the record; its record id becomes the next auto-increment value unless suppressed.
    // `reposition` leaves the cursor on the new record.
    void AppendRecord(uint8_t* record, bool reposition);
    // A fill: appends whose records nothing reads until EndFill, which brings the view up to date
    // once instead of after every record. A change, a deletion or an append with `reposition`
    // ends the fill first.
    void BeginFill();
    void EndFill();
    // Replaces the current record by `record` (its record id is kept unless suppressed).
    void ModifyRecord(uint8_t* record, bool unlock, bool reposition);
    void CancelRecord();
    // Deletes the current record; `copy` is the caller's copy of it (8708 when the stored record
    // differs and the cursor does not hold it for editing).
    void DeleteRecord(const uint8_t* copy, bool reposition);
    // Writes the table's modified buffers (an exclusive cursor only with `writeWhenExclusive`,
    // otherwise its headers are marked changed) and saves the change counters.
    void FlushBuffers(bool writeWhenExclusive, bool trim, bool forceData, bool forceIndex, bool forceBlob);
    void DiscardBuffers(bool trim, bool reread);
    // Brings the range count and the view up to date for one added or changed record, or one
    // removed record.
    void UpdateNavigationForRecord(int32_t recordNo, const uint8_t* record);
    void UpdateNavigationForDeletion(int32_t recordNo);
    void AddRecordToView(int32_t recordNo, const uint8_t* record);
    void RemoveRecordFromView(int32_t recordNo);

    // ---- Key range arithmetic on the active index (key_ranges.h) ---------------------------------

    void PadKeyLow(uint8_t* key, int prefix) const;
    void PadKeyHigh(uint8_t* key, int prefix) const;
    void SetLowestKey(uint8_t* key) const;
    void SetHighestKey(uint8_t* key) const;
    void IncrementKey(uint8_t* key, int prefix) const;
    void DecrementKey(uint8_t* key, int prefix) const;
    uint8_t GetKeyByteType(int position) const;
    bool IsLowestChar(uint8_t c) const;
    bool IsHighestChar(uint8_t c) const;
    uint8_t NextCollationChar(uint8_t c) const;
    uint8_t PriorCollationChar(uint8_t c) const;
    uint8_t CollationCharIndex(uint8_t c) const;

    // ---- What the index pages ask of the cursor -----------------------------------------------------

    uint8_t IndexSlot() const override { return ActiveIndexNo; }
    // The read check of the files before they read from disk: takes the table's read lock (held
    // until EndRead) and answers true when the table changed, so the positioning starts again.
    // A table read on trust takes the second shared lock (held until EndReadAlt) and, when the table
    // changed since the run trusted it, raises TTrustedRunOutdated.
    bool TableChanged() override;
    bool TableChangedByOthers() override { return TableChanged(); }
    int32_t ConsecutiveRecordCount(int32_t recordNo, bool forward, int32_t limit) override;
    TIndexPath& Path() override { return DescentPath; }

    // ---- Properties ---------------------------------------------------------------------------

    bool IsRemote() const;
    // The directory path (the database name of a remote directory): the database context of
    // every error of this cursor.
    std::string GetDirectoryName() const;
    // The engine version x 10000; nothing local depends on it.
    double GetServerVersion() const;
    uint16_t GetProgressInterval() const;
    TDataSession* Session() const;

    // ---- Relays to the shared table --------------------------------------------------------

    TRecord* NewRecordObject();
    void FreeRecordObject(TRecord*& record);
    TPage* NewPageObject();
    void FreePageObject(TPage*& page);
    int32_t GetFirstFreeRecord() const;
    void FreeRecord(TRecord* record);
    void ReleaseRecord(TRecord* record);
    void ReleasePage(TPage* page);
    void ReleaseBlobBlock(TBlock* block);

    // ---- B-tree descent path ------------------------------------------------------------------

    int32_t GetPathPage() const;
    void SetPathPage(int32_t page);
    int32_t GetPathPosition() const;
    void SetPathPosition(int32_t position);
    void ClearPathPages();
    void ClearPathPositions();
    void PushPathLevel();
    // Never below level 1.
    void PopPathLevel();
    int PathLevel() const { return DescentPath.Level; }

    // ---- Table definitions and table files ------------------------------------------------------

    // Table options, then the field and index checks. `fields` and `indexes` are completed in
    // place (names trimmed, sizes, offsets, key lengths). `indexes` holds the primary index, the
    // secondary indexes from 1 and, when it reaches that far, the full-text index at 32.
    void CheckTableDefinition(uint16_t languageId, uint16_t sortId, bool encrypted, std::string_view password,
                              uint16_t blobBlockSize, std::span<TFieldDescImage> fields,
                              uint8_t secondaryIndexCount, std::span<TIndexDescImage> indexes,
                              bool primaryOptional);
    void CheckFieldDefs(uint16_t languageId, uint16_t sortId, bool assignOffsets, std::span<TFieldDescImage> fields,
                        bool allowComputed);
    void CheckIndexDefs(uint16_t languageId, uint16_t sortId, std::span<const TFieldDescImage> fields,
                        uint8_t secondaryIndexCount, std::span<TIndexDescImage> indexes, bool primaryOptional);

    // Checks the definition and creates the table's files; the cursor stays closed. Needs the
    // exclusive option and a writable cursor; 13060 when the table exists unless `replace`.
    // Null `stopWords` and empty sets take the defaults.
    void CreateTable(uint16_t languageId, uint16_t sortId, uint16_t userMajorVersion, uint16_t userMinorVersion,
                     bool encrypted, std::string_view password, std::string_view description, uint16_t blobBlockSize,
                     std::span<TFieldDescImage> fields, uint8_t secondaryIndexCount,
                     std::span<TIndexDescImage> indexes, bool primaryOptional, const TLanguageStringList* stopWords,
                     const TCharSet& spaceChars, const TCharSet& includeChars, bool replace);
    // Closed cursor only. Delete and rename read the data header first (11010 for a missing
    // table, the password of an encrypted one); 11013 while the table is open anywhere. Rename
    // keeps the cursor's table name.
    void DeleteTable();
    void RenameTable(std::string_view newName);
    // The table's files become its .DBK, .IBK and .BBK backups (replacing older ones).
    void BackupTable();

    // ---- Restructure ------------------------------------------------------------------------------
    //
    // Changes the definition of the table named by the options: fields, indexes, full-text
    // parameters and table options. The cursor comes closed with the exclusive option set; the
    // table is opened exclusively for the run and the cursor is closed again at its end.
    //
    // New field numbers carry the mapping from the old fields: a new field with the number of an
    // old one takes its values, one with a number no old field has gets its default, and an old
    // field whose number no new field has is dropped. `indexes` holds all 33 slots (0 primary,
    // 1 to 30 secondary, 32 full-text); the rebuild mark of each slot (byte 94) is written back
    // into it. When fields or physical options change, every record is copied into a new table
    // that then takes the old one's place; when only indexes or full-text parameters change, the
    // changed indexes are rebuilt in place with the index file backed up first; otherwise only
    // names, descriptions and the header's table information change.
    //
    // A record that cannot be carried over is reported through the data-lost callback (a routine
    // that throws counts as stop); a stop leaves the table as it was. `lastAutoIncValue` -1 keeps
    // the table's; a null `stopWords` and all-zero sets keep the table's full-text parameters.
    bool RestructureTable(uint16_t languageId, uint16_t sortId, uint16_t userMajorVersion, uint16_t userMinorVersion,
                          bool encrypted, std::string_view password, std::string_view description,
                          uint16_t blobBlockSize, std::span<TFieldDescImage> fields, uint8_t secondaryIndexCount,
                          std::span<TIndexDescImage> indexes, bool primaryOptional, int32_t lastAutoIncValue,
                          const TLanguageStringList* stopWords, const TCharSet& spaceChars,
                          const TCharSet& includeChars, bool noBackup, bool serverFlagA, bool serverFlagB,
                          const TTableDefinition* plannedFrom = nullptr);
    // The open table's definition, as a caller planning a restructure reads it. A restructure
    // given the definition it was planned from changes nothing once the table holds another one
    // (another user restructured it meanwhile), and says so by answering false.
    TTableDefinition CurrentDefinition();
    // The same on a remote cursor, after the checks.
    void RestructureTableRemote(uint16_t languageId, uint16_t sortId, uint16_t userMajorVersion,
                                uint16_t userMinorVersion, bool encrypted, std::string_view password,
                                std::string_view description, uint16_t blobBlockSize,
                                std::span<TFieldDescImage> fields, uint8_t secondaryIndexCount,
                                std::span<TIndexDescImage> indexes, bool primaryOptional, int32_t lastAutoIncValue,
                                const TLanguageStringList* stopWords, const TCharSet& spaceChars,
                                const TCharSet& includeChars, bool noBackup, bool serverFlagA, bool serverFlagB);

    // False when both descriptors have the same number, type, subtype, physical size and
    // decimals, required flag and character case, and the same default, minimum and maximum
    // (case ignored); names and descriptions do not count.
    static bool FieldDefChanged(const uint8_t* newDesc, const uint8_t* oldDesc);
    // False when key length, key field count, the order, case and unique flags and compression
    // are equal and every key field of the new index is, at its position, the field the table's
    // index names, unchanged by FieldDefChanged. 9985 for a key field `newFields` does not hold.
    bool IndexDefChanged(const uint8_t* tableDesc, const uint8_t* newDesc,
                         std::span<const TFieldDescImage> newFields) const;
    // Key field numbers of the primary, secondary and full-text indexes become the fields'
    // positions in the table, then every field's number becomes its position.
    void RenumberFields();
    void RenumberIndexFields(uint8_t* desc) const;
    // Open, exclusive cursor: header texts and values, and index descriptors (reloaded when the
    // slot is the active index). ReplaceIndexDesc changes only the name and key field numbers.
    void SetTableInfo(std::string_view password, std::string_view description, int32_t lastAutoIncValue,
                      uint16_t userMajorVersion, uint16_t userMinorVersion);
    void SetIndexDesc(uint8_t slot, const uint8_t* desc);
    void ReplaceIndexDesc(uint8_t slot, const uint8_t* desc);
    // Whether the primary or a secondary index has that name.
    bool FindIndexByName(std::string_view name) const;
    // Exclusive, writable cursor: the buffers are written and the index file copied to .IBK.
    void BackupIndexFile();
    // Exclusive cursor: unless `keep`, the .IBK file is copied back over the index file; with
    // `deleteBackup` the .IBK file then goes.
    void RestoreIndexFile(bool keep, bool deleteBackup);

private:
    // What one restructure run works with (cursor_restructure.cpp).
    struct TRestructurePlan;
    // The answer of the data-lost callback: false stops the run.
    bool ReportDataLoss(TRestructurePlan& plan, TDataLossCause cause, const std::string& contextInfo);
    // Progress at steps of the session's interval (`final`: 100 unless just reported); false
    // when the routine threw, which stops the run.
    bool ReportRestructureProgress(TRestructurePlan& plan, uint16_t percent, bool final);
    bool NeedsRecordCopy(const TRestructurePlan& plan);
    bool NeedsIndexRebuild(TRestructurePlan& plan);
    void RestructureByCopy(TRestructurePlan& plan);
    // Copies every active record into the work cursor's table; false when stopped.
    bool CopyRecords(TRestructurePlan& plan, TDataCursor& work);
    // The new table, closed beside the old one under `newAside`, takes the old one's place; a
    // failure puts the old one back and deletes the new one.
    void PutCopyInPlace(TRestructurePlan& plan, const std::string& newAside);
    void RestructureIndexes(TRestructurePlan& plan);
    // Adds the keys of the marked slots for every active record; the images of the records that
    // violated a unique key are collected. False when stopped.
    bool RebuildMarkedIndexes(TRestructurePlan& plan, std::vector<std::vector<uint8_t>>& violating);
    void UpdateDefinitionInPlace(const TRestructurePlan& plan);

public:
    // ---- Full-text parameters ---------------------------------------------------------------------

    // Copies the list (clears the cursor's without one) and both sets and marks them changed.
    void SetTextIndexParams(const TLanguageStringList* stopWords, const TCharSet& spaceChars,
                            const TCharSet& includeChars);
    // The same with a list sorted already in its own collation, ignoring duplicates: taken as it is.
    void SetTextIndexParams(TLanguageStringList sortedWords, const TCharSet& spaceChars, const TCharSet& includeChars);
    const TLanguageStringList& TextStopWords() const { return StopWords; }
    const TCharSet& TextSpaceChars() const { return SpaceChars; }
    const TCharSet& TextIncludeChars() const { return IncludeChars; }
    bool TextParamsModified() const { return TextParamsChanged; }

    // ---- State ----------------------------------------------------------------------------------

    bool IsOpen() const { return Opened; }
    TDataDirectory* Directory() const { return OwnerDirectory; }
    TDataTable* Table() const { return SharedTable; }
    const std::string& TableName() const { return Name; }
    bool Exclusive() const { return ExclusiveOption; }
    bool ExclusiveClone() const { return ExclusiveCloneOption; }
    bool ReadOnly() const { return ReadOnlyOption; }
    bool NoLocking() const { return WithoutLocking; }
    // The cursor neither takes its table's shared locks nor looks for other processes' changes: it
    // holds the table exclusively (a clone of an exclusive cursor still does both), or opened it
    // without locking.
    bool TakesNoTableLocks() const { return (ExclusiveOption && !ExclusiveCloneOption) || WithoutLocking; }
    bool InMemory() const { return InMemoryOption; }
    bool ResultTable() const { return ResultTableOption; }
    bool TemporaryTable() const { return TemporaryOption; }
    bool LiveResult() const { return LiveResultOption; }
    bool AutoIncSuppressed() const { return SuppressingAutoInc; }
    uint16_t FieldCount() const { return static_cast<uint16_t>(Fields.size()); }
    uint16_t RecordSize() const { return CursorRecordSize; }
    bool HasValidityChecks() const { return AnyValidityChecks; }
    bool HasDefaults() const { return AnyDefaults; }
    bool HasComputedFields() const { return AnyComputedFields; }
    bool HasAutoIncField() const { return AnyAutoIncField; }
    const TCharMap& CollationMap() const { return Collation; }
    TRecord* CurrentRecord() const { return RecordCopy; }
    TPage* CurrentPage() const { return PageCopy; }

    // Set by the verify-and-repair routine on its own cursor: open checks only the format
    // versions and stops after loading the fields.
    bool RepairMode = false;
    // Set by restructure on the cursor of the table being filled: open checks only the format
    // versions.
    bool RestructureWorkCursor = false;
    // Records asked for with each remote next or prior request.
    int32_t ReadAheadCount = 1;

    // The fourteen callback pairs, in order. The rebuild utility sets pairs 2 and 3 itself.
    TCallbackPair<TPasswordFunction> PasswordCallback;
    TCallbackPair<TStepProgressFunction> StepProgressCallback;
    TCallbackPair<TLogMessageFunction> LogMessageCallback;
    TCallbackPair<TStepProgressFunction> UpgradeProgressCallback;
    TCallbackPair<TLogMessageFunction> UpgradeLogMessageCallback;
    TCallbackPair<TProgressFunction> IndexProgressCallback;
    TCallbackPair<TProgressFunction> CopyProgressCallback;
    TCallbackPair<TProgressFunction> OptimizeProgressCallback;
    TCallbackPair<TProgressFunction> RestructureProgressCallback;
    TCallbackPair<TDataLostFunction> DataLostCallback;
    TCallbackPair<TProgressFunction> ImportProgressCallback;
    TCallbackPair<TProgressFunction> ExportProgressCallback;
    TCallbackPair<TReservedCursorFunction> ReservedCallback13;
    TCallbackPair<TReservedCursorFunction> ReservedCallback14;

    // ---- Remote requests ----------------------------------------------------------------------
    //
    // Relays to the session's one request and reply (remote_client.h), in the order every remote
    // operation follows: EnsureConnected, SetRequestCode, BeginRequest, AddRequestParam for each
    // parameter, EndRequest, ExecuteRequest, CheckReplyError, ReadReplyParam for each reply value.

    void EnsureConnected();
    void SetRequestCode(int16_t code);
    void BeginRequest();
    void AddRequestParam(const void* bytes, int32_t length);
    void EndRequest();
    // Sends the request and receives its final reply, answering the server's callbacks on the
    // way; when the exchange fails, reconnects and runs it once more.
    void ExecuteRequest();
    // Sends the request; one that moves the cursor also becomes the last request.
    void SendRequest();
    // Receives replies until one is not a server callback, answering each callback that needs
    // it (REQUEST_CALLBACKRESPONSE); the final reply's code.
    int16_t ReceiveReply();
    void CheckReplyError();
    // 15002 when the parameter does not fit in the reply or in `capacity` bytes.
    int32_t ReadReplyParam(void* destination, int32_t capacity);
    int16_t GetReplyCode() const;
    // The code of the last request that moved the cursor.
    int16_t GetLastRequestCode() const { return LastRequestHeader.Code; }

    // The record-block buffer: a whole reply holding records read ahead.
    //
    // Copies the session's last reply into the buffer; reads start after its header and stop at
    // its total size.
    void LoadRecordBlock();
    // The next parameter, copied or skipped; 15002 when it does not fit (the read position then
    // stays).
    int32_t ReadBlockParam(void* destination, int32_t capacity);
    int32_t SkipBlockParam();
    int32_t GetRecordBlockRemaining() const;
    // Grows the buffer to hold `size` bytes; 0 frees it.
    void ResizeRecordBlock(int32_t size);

    // ---- Remote branches ----------------------------------------------------------------------
    //
    // Every value a reply carries is checked before it is used: a parameter of the wrong length
    // or past the reply's end raises 15002, a header or field count the table cannot take 8961,
    // an index number outside 0-32 and 255 8961.

    // The server's handle of this cursor (0 until it has one).
    int32_t GetRemoteHandle() const { return RemoteHandle; }
    // The cursor handle, table name, exclusive, in-memory, temporary, result and live flags of a
    // reply (the result of a remote statement).
    void ReadOpenReply();
    // Opens the cursor ReadOpenReply named from the rest of the same reply (headers, position,
    // index and shape), without a request: the server opened the result itself.
    void OpenFromReply() { OpenRemote(true); }
    // A 16-bit field count (at most 1024), one 768-byte descriptor per field and, from servers
    // 30800 on, after each computed field an int32 size and its expression tree; the descriptors
    // become the cursor's field list (SetFieldDefs). The trees belong to the cursor.
    void ReadDescriptorsReply();
    // Key number, record number, record count, the table's counters, the position key and the
    // beginning and end flags, from the session's reply or from the record block.
    void ReadPositionReply();
    void ReadBlockPosition();
    // For the result of a remote statement: computed fields placed after the stored record and
    // the source fields filled as for a base table.
    void PrepareResultFields();
    // The record count of the last positioned reply.
    int32_t GetRemoteRecordCount() const { return RemoteRecordCount; }

    // ---- Verification and repair
    //
    // Built into the rebuild program only (rebuild/verify). The driver opens the closed cursor
    // itself, exclusively, and closes it again.

    // Pairs 2 and 3; a null routine clears the pair.
    void SetStepProgressHandler(void* owner, TStepProgressFunction routine);
    void SetLogHandler(void* owner, TLogMessageFunction routine);
    // Checks the table's files, records, BLOB chains and indexes; `verifyOnly` only reports, else
    // what is found is fixed. True when nothing was found. A remote cursor sends the job to its
    // server.
    bool VerifyOrRepairTable(bool verifyOnly, bool restampBlobIds, bool progressHandler, bool logHandler,
                             bool forceIndexRebuild);
    // The header checks of the three files (the BLOB file's only when the table has BLOB fields).
    void VerifyHeaders(bool verifyOnly, bool& dataOk, bool& indexOk, bool& blobOk);
    // Empties the index file: its header alone, no keys, no pages.
    void ClearIndexes();
    // The chain check of one BLOB field of physical record `recordNo`; true without a BLOB file.
    // The blocks the chain keeps are set in `held` when given.
    bool VerifyBlobChain(bool verifyOnly, int32_t& firstBlock, bool restampIds, int32_t recordNo, int32_t blobId,
                         std::vector<bool>* held = nullptr);
    // True when the active index holds `key` linked to physical record `recordNo`.
    bool KeyExistsForRecord(const uint8_t* key, int32_t recordNo);
    // True when every word of the record's text-indexed fields has its key in index 32.
    bool VerifyTextIndexWords(uint8_t* record);
    bool VerifyTextWords(uint16_t fieldNo, std::string_view text, int32_t recordId, int32_t recordNo);
    // How the start and end lines show the clock (strftime, local time).
    std::string LogTimeFormat = "%x %X";
    // Set by VerifyHeaders when the record layout could not be trusted: nothing was changed.
    bool HeaderRepairStopped = false;
    // One local run. With `planning` nothing is logged or changed, and the answer is whether a
    // repair would change more than the index file. With `copyFirst` the three files are copied
    // to their backup names before anything changes.
    bool RunVerifyOrRepair(bool verifyOnly, bool restampBlobIds, bool forceIndexRebuild, bool planning,
                           bool copyFirst = false);
    // Empties the index file and adds every record's keys again; a record whose key a unique
    // index already holds is deleted (logged, `result` cleared), and a free slot whose status key
    // another free slot holds takes a new id.
    void RebuildIndexesFromRecords(bool forced, bool& result);
    // True when the chain of deleted records from `head` (the data header's first free record)
    // reaches only deleted records of the file, each once.
    bool FreeRecordChainSound(int32_t head);
    // True when two active records among the first `slots` have equal keys in a unique index, or
    // two free slots hold one record id (the rebuild gives one of them a new id).
    bool HasDuplicateUniqueKeys(int32_t slots, bool readAhead);
    // The whole run sent to the server of a remote cursor.
    bool RemoteRepairTable(bool verifyOnly, bool restampBlobIds, bool progressHandler, bool logHandler,
                           bool forceIndexRebuild);

private:
    // ---- Remote branches (cursor_remote_open.cpp) ----
    void CreateRemoteCursor();
    // REQUEST_FREECURSOR; whatever fails is swallowed.
    void FreeRemoteCursor() noexcept;
    void OpenRemote(bool noRemoteOpen);
    void CloseRemote(bool discard);
    std::unique_ptr<TDataCursor> CloneRemote();
    void RefreshRemote();
    void SuppressAutoIncRemote();
    void GetDataHeaderRemote(TDataHeaderInfo& header);
    // Starts a request carrying the cursor handle; Execute sends it and checks its reply.
    void StartRemoteRequest(int16_t code);
    void ExecuteRemoteRequest();
    // The position key (the active index's key length), the beginning flag and the end flag.
    void AddPositionParams();
    // An index number a reply selects: 0-32 or 255, with keys that fit the position key (8961).
    void CheckRemoteIndex(uint8_t indexNo) const;
    TFrameParams BlockParams();
    void ReadPosition(const TFrameParams& params);
    // ---- Remote branches (cursor_remote_reading.cpp) ----
    void AddRemoteFlag(bool value);
    void AddRemoteValue(int32_t value);
    // The record's CursorRecordSize bytes; an empty parameter for none.
    void AddRemoteRecord(const uint8_t* record);
    // The record parameter after a result: exactly the record size when the result is 0 (15002
    // otherwise), copied to `record` when given; skipped, and `record` zero-filled, for another
    // result. Returns `result`.
    uint16_t ReadRemoteRecord(const TFrameParams& params, uint16_t result, uint8_t* record);
    bool IsPessimistic() const;
    // SETTOBEGIN or SETTOEND.
    void MoveRemote(int16_t code);
    // Always true: the server places the cursor.
    bool SetToRecordNumberRemote(int32_t recordNo);
    bool SetToBookmarkRemote(const uint8_t* bookmark, bool keepCrack, bool alreadySynchronised);
    uint16_t SetToCursorRemote(TDataCursor& other);
    void GetBookmarkRemote(uint8_t* bookmark) const;
    bool FindKeyRemote(bool keyIsRaw, const uint8_t* values, int32_t fieldCount, bool nearest, uint8_t partialLength,
                       uint8_t* recordOut);
    void SetRangeRemote(bool keysAreRaw, const uint8_t* startValues, int32_t startFieldCount,
                        const uint8_t* endValues, int32_t endFieldCount);
    void ResetRangeRemote();
    void SetIndexNameRemote(std::string_view name);
    uint16_t GetCurrentRecordRemote(uint8_t* record, bool lock);
    // GETNEXTRECORD or GETPRIORRECORD, served from the record block.
    uint16_t StepRemote(int16_t code, uint8_t* record);
    uint16_t ReadRecordBlockRemote(int32_t& count, uint8_t* records);
    uint16_t CloneCurrentRecordRemote(uint8_t* record);
    void LockCurrentRecordRemote(int32_t recordNo);
    void UnlockCurrentRecordRemote(int32_t recordNo, bool localOnly);
    // APPENDRECORD, or MODIFYRECORD with `unlock`.
    void PostRemote(int16_t code, const uint8_t* record, const bool* unlock, bool reposition);
    void DeleteRecordRemote(const uint8_t* copy, bool reposition);
    void CancelRecordRemote();
    void FlushBuffersRemote(bool writeWhenExclusive, bool trim, bool forceData, bool forceIndex, bool forceBlob);
    // ---- Remote branches (cursor_blobs.cpp) ----
    // The server keeps the cursor's open BLOBs (servers before 31100).
    bool BlobsOnServer() const;
    // A BLOB request: cursor handle, (with `positioned` the position key and flags,) the field
    // number and the record.
    void StartBlobRequest(int16_t code, uint16_t fieldNo, const uint8_t* record, bool positioned = false);
    // A reply's result (16-bit) and the record (exactly the record size, copied to `record`).
    uint16_t ReadBlobRecordReply(uint8_t* record);

    // ---- Remote branches (cursor_remote_tables.cpp) ----
    void AddRemoteText(std::string_view text);
    // The definition as CREATETABLE and RESTRUCTURETABLE carry it, from the language id to the
    // primary-optional flag (the full-text descriptor and parameters from servers 30400 on).
    void AddRemoteDefinition(const TTableDefinition& definition, bool primaryOptional,
                             const TLanguageStringList* stopWords, const TCharSet& spaceChars,
                             const TCharSet& includeChars);
    void CreateTableRemote(const TTableDefinition& definition, bool primaryOptional,
                           const TLanguageStringList* stopWords, const TCharSet& spaceChars,
                           const TCharSet& includeChars, bool replace);
    void EmptyTableRemote();
    void DeleteTableRemote();
    void RenameTableRemote(std::string_view newName);
    // The stop-word count (int32), each word, then the space and include sets as text.
    void AddTextIndexParamsToRequest(const TLanguageStringList* stopWords, const TCharSet& spaceChars,
                                     const TCharSet& includeChars);
    void ReadTextIndexParamsReply();
    void LoadTextIndexParamsRemote();
    // ADDEXPRFILTER (the tree's form by server version) or ADDCALLBACKFILTER; the filter takes the
    // server's handle and, for an expression, its optimisation level.
    void AddFilterRemote(TFilter& filter, bool ownsExpression);
    // DROPFILTER, ACTIVATEFILTER or DEACTIVATEFILTER for `filter` (nullptr: all, handle 0).
    void FilterRequestRemote(int16_t code, TFilter* filter);
    void DropFilterRemote(TFilter* filter);
    void SetFilterActiveRemote(TFilter* filter, bool active);
    // The checked descriptor joins the table's copy of the index header, then goes to the server.
    void AddIndexRemote(const uint8_t* desc, bool progress);
    // The server's active index after the delete (8961 outside 0-32 and 255) and the position.
    void DeleteIndexRemote(std::string_view name, bool removeDescriptor);

    int32_t RemoteHandle = 0;
    // The server holds a cursor for this one (created or cloned there).
    bool RemoteCreated = false;
    int32_t RemoteRecordCount = 0;
    std::array<uint8_t, kKeyBufferSize> PositionKey{};
    // The computed fields' trees read from the server.
    std::vector<TExpTokenPtr> RemoteFieldTrees;

    // Sets an option that may change only while the cursor is closed (10031 when open).
    void SetClosedOption(bool& option, bool value);
    // The data header read from the files of the closed table (see GetDataHeader).
    TDataHeaderInfo ClosedHeader();
    [[noreturn]] void RaiseCursorError(uint16_t code, std::string_view field = {}, std::string_view index = {}) const;
    [[noreturn]] void RaiseBadField(uint16_t fieldNo) const;
    // Where the BLOB id of a BLOB field lies in a record (numbering as for GetBlobFieldId).
    size_t BlobIdOffset(uint16_t fieldNo, bool tableNumbering) const;
    // The descriptor of field N of the cursor's list or of the table's (numbering as for GetField).
    const uint8_t* CursorFieldDesc(uint16_t fieldNo) const;
    void TableFieldDesc(uint16_t fieldNo, uint8_t* desc) const;
    void ReadFieldValue(const uint8_t* desc, const uint8_t* record, bool& isNull, void* value) const;
    void WriteFieldValue(const uint8_t* desc, uint8_t* record, bool blobEmpty, const void* value);
    TKeyCollation KeyCollation() const;
    // Absolute 1-based positions of the first key at or after `key` and of the last key at or
    // before it; 0 when there is none.
    int32_t PositionAtOrAfter(const uint8_t* key);
    int32_t PositionAtOrBefore(const uint8_t* key);
    // A place in the active index while a positioning runs; defined in cursor_navigation.cpp.
    struct TSpot;
    // Runs a positioning; when a read shows that another process changed the table, the cursor
    // returns to its record under the read lock and the positioning starts again. Only the
    // outermost positioning starts again.
    template <class TAttempt>
    decltype(auto) Restarting(TAttempt&& attempt);
    // Runs `op` inside SyncWithTable ... EndRead, or BeginRead ... EndRead (EndRead also on
    // failure).
    template <class TOp>
    decltype(auto) WithinRead(TOp&& op);
    template <class TOp>
    decltype(auto) UnderReadLock(TOp&& op);
    template <class TOpen, class TOp>
    decltype(auto) Bracketed(TOpen&& open, TOp&& op);
    // Back to PendingBookmark with the crack kept, the view rebuilt and the record reloaded.
    void Resynchronise();
    // Takes in another process's change: the change counters saved and the view rebuilt, the
    // position left alone. False while a bitmap build runs, which builds the view anew itself.
    // The marks of this cursor's own change that it has not followed yet are dropped with them.
    bool CatchUpWithTable();
    // The same, keeping those marks (a write bracket or record lock taking in another writer's
    // change before this cursor's own next change).
    bool TakeInTableChange();
    // Back to `bookmark` with the crack kept and its record loaded.
    void ReturnTo(const uint8_t* bookmark);
    // Runs a positioning, then loads its record. The positioning may trust a leaf from the cache
    // while the record comes from the file: when that read finds the table changed, the leaf's
    // entry may name a record that now holds another key, so the positioning runs again from the
    // same crack on the table as it is now (under the read lock the finding took, so once at
    // most). Its answer is the last run's.
    // `direction` is LoadCurrentRecord's.
    template <class TPosition>
    decltype(auto) PositionThenLoad(TPosition&& position, int direction = 1);
    // Positions on a bookmark (the nearest record when it is gone).
    void GoToBookmark(const uint8_t* bookmark, bool keepCrack);
    // Gives back the before-first and after-last flags the cursor had before a search.
    void KeepCrack(bool beforeFirst, bool afterLast);
    [[noreturn]] void RaiseRestart();
    bool Descend(TSpot& spot, const uint8_t* key, TLeafSearch search);
    bool DescendToNumber(TSpot& spot, int64_t keyNumber);
    bool StepEntry(TSpot& spot, bool forward, int32_t& visited);
    // StepEntry's step from the end of a leaf to the next (prior) one.
    bool StepToAdjacentLeaf(TSpot& spot, bool forward, int32_t& visited);
    bool IsVisible(const TSpot& spot) const;
    bool InsideRange(const TSpot& spot) const;
    // The nearest visible entry inside the range from `spot` on (itself included) in a direction.
    bool SeekVisible(TSpot& spot, bool forward);
    bool FirstSpot(TSpot& spot);
    bool LastSpot(TSpot& spot);
    void CommitSpot(const TSpot& spot, bool beforeFirst, bool afterLast);
    void CurrentSpot(TSpot& spot);
    bool SeekKeyOnce(const uint8_t* key, bool nearest);
    void PhysicalGoTo(int32_t steps, bool fromEnd);
    // Sizes the view's bitmaps to the table's record slots; false (range and live bitmaps emptied)
    // when it has none.
    bool SizeViewBitmaps();
    void GoToEndOfView(bool last);
    void SwitchIndex(uint8_t indexNo);
    // The key built for FindKey and SetRange: raw or from values, padded after the leading fields.
    uint16_t BuildSearchKey(bool keyIsRaw, const uint8_t* values, int32_t fieldCount, uint8_t partialLength,
                            bool padHigh, uint8_t* key);
    void CopyCurrentRecord(uint8_t* record) const;
    void ClearCallbacks();
    // Loops until the session knows the table's password or the password routine gives up
    // (10498).
    void DemandPassword(const std::string& password);
    // Sets the four field flags from the cursor's list.
    void NoteFieldFlags();
    // Releases what open took; runs even when the directory's close of the table fails.
    void ReleaseOpenState();
    // The last step of a close: forgets the table and the field lists, then gives the table back to
    // the directory (raising its failure).
    void ReleaseTable(bool discard);
    // Reads the header of the closed table from its data file.
    void ReadClosedDataHeader(TDataHeaderInfo& header);
    // Runs `action` with the open flag set and the table held; a failure closes the cursor.
    template <typename TAction>
    void WhileOpen(bool discardOnFailure, TAction&& action);
    // What an open sets up on the cursor once its table is open; `validate`: a first opener
    // checks the table's headers.
    void SetUpOpenState(bool validate);
    // Opens the named table in the directory and sets up the cursor on it (see SetUpOpenState).
    void OpenShared(bool validate);
    // Writes the full-text parameters set on this cursor to the index file.
    void WriteChangedTextParams();

    TDataDirectory* OwnerDirectory;
    TDataTable* SharedTable = nullptr;
    std::string Name;
    int32_t DataChangeCounter = 0;
    int32_t IndexChangeCounter = 0;
    int32_t BlobChangeCounter = 0;
    uint64_t RollbackCount = 0;
    bool Opened = false;
    bool ExclusiveOption = false;
    bool ExclusiveCloneOption = false;
    bool ReadOnlyOption = false;
    bool WithoutLocking = false;
    bool InMemoryOption = false;
    bool ResultTableOption = false;
    bool TemporaryOption = false;
    bool LiveResultOption = false;
    bool SuppressingAutoInc = false;

    TRecord* RecordCopy = nullptr;
    TPage* PageCopy = nullptr;
    TIndexPath DescentPath;
    int32_t CurrentKeyNumber = 0;
    int32_t EntryPosition = 0;
    bool AtEnd = false;
    bool AtBeginning = false;
    int32_t RangeStartKeyNumber = 0;
    int32_t RangeEndKeyNumber = 0;
    int32_t FilteredRecordCount = 0;
    std::vector<uint8_t> RangeStartKey;
    std::vector<uint8_t> RangeEndKey;
    bool RangeActive = false;
    bool NavigateByBitmap = false;
    // The view (records the cursor moves over), the records inside the range and the active ones.
    TRecordsBitmap* NavigationBitmap = nullptr;
    TRecordsBitmap* RangeBitmap = nullptr;
    TRecordsBitmap* LiveBitmap = nullptr;
    // What LiveBitmap was last built from, and the bitmap's version after the build: while the
    // table, its change mark and rollbacks, its slots and its records stand and nothing else
    // changed the bitmap, a rebuild would give the same bits.
    struct TLiveStamp {
        const TDataTable* Table = nullptr;
        uint64_t Mark = 0;
        uint64_t Rollbacks = 0;
        int32_t Total = 0;
        int32_t Records = 0;
        uint64_t Version = 0;
        bool operator==(const TLiveStamp&) const = default;
    };
    std::optional<TLiveStamp> LiveStamp;
    // The versions of LiveBitmap and NavigationBitmap when the view was last made a plain copy of
    // the active records (no range, no filter): the copy still stands while both stay.
    std::optional<std::pair<uint64_t, uint64_t>> PlainViewVersions;
    // Physical record number of the current record.
    int32_t CurrentRecordNo = 0;
    bool RangeCounting = false;
    bool BuildingBitmaps = false;
    // The record this cursor holds for editing (0 none); set once an optimistic edit found the record
    // changed by someone else, until CancelRecord.
    int32_t LockedRecordNo = 0;
    bool ChangedByAnother = false;
    // The cursor's own change moved keys without repositioning: its leaf copy may be stale, so the
    // next operation finds its record again.
    bool PositionStale = false;
    // The stale position is that of the current record this cursor deleted.
    bool DeletedStale = false;
    // Before a move to an end of the view, which needs no way back to the current record.
    void ForgetStalePosition();
    // Between BeginFill and EndFill: the view is behind the appended records.
    bool Filling = false;
    // Where the cursor stood when a read found the table changed, and how deep positionings nest.
    std::vector<uint8_t> PendingBookmark;
    int RestartDepth = 0;

    std::vector<TCursorFieldDesc> Fields;
    uint16_t LanguageId = 0;
    uint16_t SortId = 0;
    TCharMap Collation{};
    uint16_t CursorRecordSize = 0;
    bool AnyValidityChecks = false;
    bool AnyDefaults = false;
    bool AnyComputedFields = false;
    bool AnyAutoIncField = false;

    uint8_t ActiveIndexNo = 0;
    TActiveIndexDesc ActiveIndexDesc;
    // The key fields' descriptors of the active index, held by its entry in LoadedIndexes.
    std::span<const TFieldDescImage> KeyFields;
    TKeyShape KeyShape;
    // What LoadIndexDesc made of each index slot, kept while the slot's descriptor, the table's
    // field descriptors (by their stamp), the language and the way fields are looked up stay as
    // they were: a change selects the indexes of the table many times over.
    struct TLoadedIndex {
        TIndexDescImage Desc{};
        uint64_t FieldStamp = 0;  // 0: nothing loaded
        uint16_t LanguageId = 0;
        bool ByNumber = false;
        TActiveIndexDesc Active;
        std::vector<TFieldDescImage> Fields;
        TKeyShape Shape;
    };
    // Made when the cursor first selects the index: most cursors use few of the slots.
    std::array<std::unique_ptr<TLoadedIndex>, kIndexSlotCount> LoadedIndexes;
    // The entry that ActiveIndexDesc, KeyFields and KeyShape were copied from; null once they
    // were set otherwise.
    const TLoadedIndex* ActiveLoaded = nullptr;
    // The keys an append or a delete builds of its record, one after another, kKeyBufferSize bytes
    // each, kept between them (neither runs inside another of the same cursor); a key is written
    // whole (KeyLength bytes) by the index's own key builder.
    std::vector<uint8_t> RecordKeys;
    // The indexes a record has a key in, the primary (where there is one) first, and room in
    // RecordKeys for a key of each; their count.
    size_t ListRecordIndexes(std::array<uint8_t, kIndexSlotCount>& indexes);
    uint8_t* RecordKey(size_t k) { return RecordKeys.data() + k * kKeyBufferSize; }

    TLanguageStringList StopWords;
    TCharSet SpaceChars{};
    TCharSet IncludeChars{};
    bool TextParamsChanged = false;

    // ---- Remote requests (cursor_remote.cpp) ----
    // Acts on the server callback held by the session's reply and sends its answer if it has one.
    void AnswerServerCallback();
    TRemoteHeader LastRequestHeader;
    TRemoteBuffer RecordBlock;
    // Filters, in evaluation order; the filter code works on the cursor's private state.
    friend class TFilter;
    friend struct TIndexStep;
    std::vector<std::unique_ptr<TFilter>> FilterList;
    TExpressionParser FilterParser{nullptr};
    // Whether index 32 selects what the evaluator does for the search text: not for a prefix that
    // begins a stop word, an empty prefix ("*"), nor prefixes on a table with a language.
    bool TextSearchByIndex(std::string_view searchText);
    // The re-entry guard of GetFilterFieldValue.
    bool Evaluating = false;
    // The cursor as the source table of its expressions' columns (TEXTSEARCH, TEXTOCCURS).
    std::unique_ptr<TCursorSourceTable> SourceSelf;
    int64_t FilterFetches = 0;
    // Records read ahead for the forward reads of a view in record number order: the images of
    // records First .. First + Count - 1 in physical order, as the data file gave them under one
    // read check, and the file's content stamp they hold for (cursor_reading.cpp).
    struct TScanAhead {
        std::vector<uint8_t> Images;
        int32_t First = 0;
        int32_t Count = 0;
        uint64_t Stamp = 0;
        // Reads left to the cache before the next block.
        int32_t CacheReads = 0;
        // A statement's run reads blocks as large as a filter's pass does (SetStatementReads).
        bool StatementBlocks = false;
    } ScanAhead;
    TScanSkip* ScanSkip = nullptr;
    // The next record of the view from ScanAhead, as GetNextRecord would read it; false (nothing
    // changed) when the read has to go the long way.
    bool NextScannedRecord(uint8_t* record);
    // LoadCurrentRecord(1) for a view in record number order: from ScanAhead, which is read
    // anew from the current record on when it lacks it.
    void LoadScannedRecord();
    // The record image as the current record: the fields the cursor adds zeroed, then computed.
    void TakeRecordImage(const uint8_t* image);
    // Where the filter in hand lies in FilterList; 10050 when it is not there.
    size_t FilterIndex(const TFilter* filter) const;
    // The active flag of one filter (nullptr: all), then the view rebuilt around the current record.
    void SetFilterActive(TFilter* filter, bool active);
    // The index whose first key field is the column: the primary, then the secondary ones; -1 when
    // none. `noCase` 0 or 1 asks for that case flag of a string column, 2 takes either.
    int SelectIndexForColumn(uint16_t fieldNo, int noCase);
    // Back to `indexNo` after a step on another index. When a restart unwinds the step, the
    // position to return to is taken again, now on the cursor's own index.
    void RestoreIndexAfterStep(uint8_t indexNo, bool unwinding);
    uint8_t RateFilterNode(TExpToken* node, bool estimate, bool costRule);
    // Keys of the node's range in the index for its column; -1 when the index keeps no key counts.
    int32_t EstimateNodeKeys(const TExpToken* node, int indexNo);
    // The filter's bitmap before its own nodes: the view's candidate records.
    void StartFilterBitmap(TFilter& filter);

    // ---- BLOBs and the full-text index (cursor_blobs.cpp, cursor_text_index.cpp) ----
    // The BLOB file's view of this cursor: its read check before blocks are read from disk.
    class TBlobReader : public TBlobCursorContext {
    public:
        explicit TBlobReader(TDataCursor& cursor) : Cursor(cursor) {}
        bool BeginRead() override;
        TBlobFile& GetBlobFile() override;

    private:
        TDataCursor& Cursor;
    };
    struct TOpenBlob {
        int32_t Handle = 0;
        std::unique_ptr<TBlobBuffer> Buffer;
    };
    // The open BLOB the record's slot names, or null; `code` tells why not (10753, 10030).
    TBlobBuffer* FindOpenBlob(uint16_t fieldNo, const uint8_t* record, bool tableNumbering, uint16_t& code,
                              uint8_t* desc);
    // Writes the slot of the field `desc` describes: a handle (null when the BLOB is empty) or a
    // first block and BLOB id.
    void WriteBlobSlot(const uint8_t* desc, uint8_t* record, int32_t value, bool empty) const;
    void RemoveOpenBlob(size_t index);
    // The descriptor of a BLOB buffer's field in the numbering asked for.
    void BlobFieldDesc(uint16_t fieldNo, bool tableNumbering, uint8_t* desc) const;
    // The key fields of index 32.
    std::vector<uint16_t> TextIndexFields() const;
    // Adds (or deletes) the keys of the words, noting each in `steps`; true when there was one.
    bool ApplyTextKeys(uint16_t fieldNo, const TTextWordList& words, int32_t recordId, int32_t recordNo, bool add,
                       TTextKeySteps* steps);
    // What a post changes of the open BLOBs, so that a post that fails can take it back: the
    // chains it wrote for BLOBs that had none are freed again.
    struct TBlobState {
        int32_t Handle = 0;
        int32_t FirstBlock = 0;
        int32_t BlobId = 0;
        bool Modified = false;
    };
    std::vector<TBlobState> SaveBlobStates() const;
    void RestoreBlobStates(const std::vector<TBlobState>& states);
    TBlobReader BlobReader{*this};
    std::vector<TOpenBlob> OpenBlobs;
    int32_t LastBlobHandle = 0;
    bool TextParamsLoaded = false;
};

}  // namespace kavori
