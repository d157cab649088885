/*
 * Gives one user of a table a cursor over it: the directory opens, creates and closes the table,
 * and the cursor relays record, page and header work to the shared table object it receives.
 * OpenShared obtains that object, and SetUpOpenState builds the field list, buffers, range and
 * position on it. Close gives the borrowed objects back before it lets the table go. Header
 * questions go to the shared table while it is open and to the data file while it is closed.
 * Definitions of new tables are checked and adjusted in place before files are made. Remote
 * directories have separate routines for much of this.
 */
#include "engine/core/data_cursor.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "engine/core/cursor_descs.h"
#include "engine/core/cursor_filter.h"
#include "engine/core/cursor_positioning.h"
#include "engine/core/data_directory.h"
#include "engine/core/first_failure.h"
#include "engine/expressions/exp_wire.h"
#include "engine/expressions/value_convert.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/char_classes.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/languages.h"
#include "engine/storage/sql_format.h"
#include "engine/storage/utilities.h"

namespace kavori {
namespace {

using namespace cursordesc;

// A name or password without leading and trailing blanks and control characters.
std::string_view Trimmed(std::string_view text) {
    // The result is a view into the caller's text and lives no longer than it. For " ab" followed
    // by a tab, first stops at 1 and last at 3, which leaves "ab"; a text of blanks alone gives an
    // empty view. The casts to unsigned char keep bytes above 127 from comparing as negative and
    // being cut off.
    size_t first = 0;
    size_t last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
    return text.substr(first, last - first);
}

// Copies the text out of its header slot and decrypts the copy, so the header bytes stay as they
// were stored. The text is cut to its length before decryption, so that length is read
// unscrambled.
std::string HeaderText(const THeaderImage& header, size_t offset, size_t maxLength, bool scrambled) {
    std::string text = SlotText(&header[offset], maxLength);
    if (scrambled && !text.empty()) {
        const TScramblerKey key = TableTextKey();
        DecryptBuffer(text.data(), text.size(), key.Low, key.High);
    }
    return text;
}

}  // namespace

// ---- Data header -------------------------------------------------------------------------------

uint16_t TDataHeaderInfo::BlobBlockSize() const { return LoadLE<uint16_t>(&Bytes[dhBlobBlockSize]); }
int32_t TDataHeaderInfo::LastAutoIncValue() const { return LoadLE<int32_t>(&Bytes[dhLastAutoInc]); }
bool TDataHeaderInfo::Encrypted() const { return Bytes[dhEncrypted] != 0; }

// The description is scrambled exactly when the table is encrypted, so the encrypted flag decides
// how the slot is read.
std::string TDataHeaderInfo::Description() const {
    return HeaderText(Bytes, dhDescription, kMaxTableDescriptionLength, Encrypted());
}

// Without the encrypted flag the password slot is not looked at and the answer is an empty text.
std::string TDataHeaderInfo::Password() const {
    if (!Encrypted()) return {};
    return HeaderText(Bytes, dhPassword, kMaxTablePasswordLength, true);
}

uint16_t TDataHeaderInfo::LanguageId() const { return LoadLE<uint16_t>(&Bytes[dhLanguageId]); }
uint16_t TDataHeaderInfo::SortId() const { return LoadLE<uint16_t>(&Bytes[dhSortId]); }
uint16_t TDataHeaderInfo::UserMajorVersion() const { return LoadLE<uint16_t>(&Bytes[dhUserMajor]); }
uint16_t TDataHeaderInfo::UserMinorVersion() const { return LoadLE<uint16_t>(&Bytes[dhUserMinor]); }

// ---- Creation and destruction --------------------------------------------------------------------

TDataCursor::TDataCursor(TDataDirectory* directory, bool noRemoteCreate) : OwnerDirectory(directory) {
    assert(OwnerDirectory != nullptr);
    // SetTextIndexParams asserts both settings on this list, so they are made before anything can
    // hand over stop words.
    StopWords.SetSorted(true);
    StopWords.SetDuplicates(TDuplicates::dupIgnore);
    NavigationBitmap = NewRecordsBitmap();
    RangeBitmap = NewRecordsBitmap();
    LiveBitmap = NewRecordsBitmap();
    OwnerDirectory->AddCursor(this);
    ClearCallbacks();
    if (IsRemote() && !noRemoteCreate) {
        // An exception leaving a constructor means the destructor does not run, so the bitmaps and
        // the directory's entry for this cursor are given back here by hand.
        try {
            CreateRemoteCursor();
        } catch (...) {
            ReleaseRecordsBitmap(NavigationBitmap);
            ReleaseRecordsBitmap(RangeBitmap);
            ReleaseRecordsBitmap(LiveBitmap);
            OwnerDirectory->RemoveCursor(this);
            throw;
        }
    }
}

// An exception must not leave a destructor, so a failing close is swallowed. The directory entry
// goes last because closing and freeing the remote cursor still work through the directory.
TDataCursor::~TDataCursor() {
    try {
        Close(true);
    } catch (...) {
        // The cursor's own state is released whatever the directory answered.
    }
    // A remote cursor is freed here only if this object created one and it does not stand for a
    // result table.
    if (RemoteCreated && !ResultTableOption) FreeRemoteCursor();
    ReleaseRecordsBitmap(NavigationBitmap);
    ReleaseRecordsBitmap(RangeBitmap);
    ReleaseRecordsBitmap(LiveBitmap);
    OwnerDirectory->RemoveCursor(this);
}

// Adds the directory and table names to the error. Callers count on it to leave by an exception:
// OpenShared, for example, goes straight on to use the table after its check.
void TDataCursor::RaiseCursorError(uint16_t code, std::string_view field, std::string_view index) const {
    RaiseEngineError(code, {}, {}, GetDirectoryName(), Name, field, index);
}

// Runs at construction and again in ReleaseTable, so callbacks do not survive a close: a caller
// that opens the cursor again has to assign them again, the password callback included.
void TDataCursor::ClearCallbacks() {
    PasswordCallback.Clear();
    StepProgressCallback.Clear();
    LogMessageCallback.Clear();
    UpgradeProgressCallback.Clear();
    UpgradeLogMessageCallback.Clear();
    IndexProgressCallback.Clear();
    CopyProgressCallback.Clear();
    OptimizeProgressCallback.Clear();
    RestructureProgressCallback.Clear();
    DataLostCallback.Clear();
    ImportProgressCallback.Clear();
    ExportProgressCallback.Clear();
    ReservedCallback13.Clear();
    ReservedCallback14.Clear();
}

// ---- Options -------------------------------------------------------------------------------------

void TDataCursor::CheckClosed() const {
    if (Opened) RaiseCursorError(KAVORI_TABLEOPEN);
}

void TDataCursor::CheckExclusive() const {
    if (!ExclusiveOption) RaiseCursorError(KAVORI_NEEDEXCLACCESS);
}

void TDataCursor::CheckWritable() const {
    if (ReadOnlyOption) RaiseCursorError(KAVORI_OSEACCES);
}

// The check comes before the assignment, so a refused change leaves the option as it was. Even
// setting the value it already has is refused while the table is open.
void TDataCursor::SetClosedOption(bool& option, bool value) {
    CheckClosed();
    option = value;
}

void TDataCursor::SetExclusive(bool value) { SetClosedOption(ExclusiveOption, value); }

void TDataCursor::SetExclusiveClone(bool value) { SetClosedOption(ExclusiveCloneOption, value); }

void TDataCursor::SetReadOnly(bool value) { SetClosedOption(ReadOnlyOption, value); }

void TDataCursor::SetInMemory(bool value) { SetClosedOption(InMemoryOption, value); }

void TDataCursor::SetTableName(std::string_view name) {
    // Repeating the current name is accepted on an open cursor. The comparison is made before the
    // extension is stripped: with the name "Orders", passing "Orders" returns here, while
    // "Orders.DAT" goes on to CheckClosed and raises on an open table.
    if (name == Name) return;
    CheckClosed();
    Name = StripFileExtOfName(name, ".DAT");
}

void TDataCursor::SetLiveResult(bool value) {
    // Setting the value already held is a no-op even on an open table; an actual change still
    // needs the table closed.
    if (value != LiveResultOption) SetClosedOption(LiveResultOption, value);
}

void TDataCursor::SetTemporaryTable(bool value) {
    if (value != TemporaryOption) SetClosedOption(TemporaryOption, value);
}

// Can be set while the table is open. The value counts again at the end: ReleaseTable passes it to
// the directory, and the destructor uses it to decide whether the remote cursor is freed.
void TDataCursor::SetResultTable(bool value) { ResultTableOption = value; }

void TDataCursor::SetPasswordCallback(void* context, TPasswordFunction routine) {
    // Clearing the routine drops the context with it, so no pointer to a departed owner is kept.
    PasswordCallback.Owner = routine != nullptr ? context : nullptr;
    PasswordCallback.Func = routine;
}

bool TDataCursor::RequestPassword() {
    // No callback counts as a refusal, which makes DemandPassword raise instead of asking again.
    if (!PasswordCallback.Assigned()) return false;
    return PasswordCallback.Func(PasswordCallback.Owner, this);
}

void TDataCursor::SuppressAutoInc(bool value) {
    // AnyAutoIncField comes from the loaded field list, so the call has no effect before there are
    // fields or on a table without such a field. A remote server hears of the switch only when it
    // really changes.
    if (!AnyAutoIncField || value == SuppressingAutoInc) return;
    SuppressingAutoInc = value;
    if (IsRemote()) SuppressAutoIncRemote();
}

// ---- Callback relays -------------------------------------------------------------------------------

void TDataCursor::DoStepProgress(const std::string& step, uint16_t percent) {
    // The relays that follow share one pattern: an unassigned callback is skipped silently, and an
    // assigned one gets its registered owner first and this cursor second.
    if (StepProgressCallback.Assigned()) StepProgressCallback.Func(StepProgressCallback.Owner, this, step, percent);
}

void TDataCursor::DoLogMessage(const std::string& message) {
    if (LogMessageCallback.Assigned()) LogMessageCallback.Func(LogMessageCallback.Owner, this, message);
}

void TDataCursor::DoUpgradeProgress(const std::string& step, uint16_t percent) {
    if (UpgradeProgressCallback.Assigned()) {
        UpgradeProgressCallback.Func(UpgradeProgressCallback.Owner, this, step, percent);
    }
}

void TDataCursor::DoUpgradeLogMessage(const std::string& message) {
    if (UpgradeLogMessageCallback.Assigned()) {
        UpgradeLogMessageCallback.Func(UpgradeLogMessageCallback.Owner, this, message);
    }
}

void TDataCursor::DoIndexProgress(uint16_t percent) {
    if (IndexProgressCallback.Assigned()) IndexProgressCallback.Func(IndexProgressCallback.Owner, this, percent);
}

void TDataCursor::DoCopyProgress(uint16_t percent) {
    if (CopyProgressCallback.Assigned()) CopyProgressCallback.Func(CopyProgressCallback.Owner, this, percent);
}

void TDataCursor::DoOptimizeProgress(uint16_t percent) {
    if (OptimizeProgressCallback.Assigned()) {
        OptimizeProgressCallback.Func(OptimizeProgressCallback.Owner, this, percent);
    }
}

void TDataCursor::DoRestructureProgress(uint16_t percent) {
    if (RestructureProgressCallback.Assigned()) {
        RestructureProgressCallback.Func(RestructureProgressCallback.Owner, this, percent);
    }
}

void TDataCursor::DoDataLost(TDataLossCause cause, const std::string& contextInfo, bool& continueRestructure,
                             bool& stopAsking) {
    // Both flags are passed by reference for the callback to change. Without a callback they keep
    // the values the caller put in them, so those starting values are the default answer.
    if (DataLostCallback.Assigned()) {
        DataLostCallback.Func(DataLostCallback.Owner, this, cause, contextInfo, continueRestructure, stopAsking);
    }
}

void TDataCursor::DoImportProgress(uint16_t percent) {
    if (ImportProgressCallback.Assigned()) ImportProgressCallback.Func(ImportProgressCallback.Owner, this, percent);
}

void TDataCursor::DoExportProgress(uint16_t percent) {
    if (ExportProgressCallback.Assigned()) ExportProgressCallback.Func(ExportProgressCallback.Owner, this, percent);
}

// ---- Opening and closing -----------------------------------------------------------------------------

void TDataCursor::DemandPassword(const std::string& password) {
    // The session is asked again after each successful request, so a callback is expected to add
    // the password to the session rather than return it. The loop ends when the session holds the
    // password, or with an error once the request is refused.
    const TDataSession* session = Session();
    while (session == nullptr || !session->HasPassword(password)) {
        if (!RequestPassword()) RaiseCursorError(KAVORI_NOTSUFFTABLERIGHTS);
    }
}

// Runs a step that needs the table open and closes the cursor if the step fails, so no caller is
// left with a half-built open state. Opened must already be true, because Close returns at once on
// a local cursor that is not open.
template <typename TAction>
void TDataCursor::WhileOpen(bool discardOnFailure, TAction&& action) {
    try {
        action();
    } catch (...) {
        try {
            Close(discardOnFailure);
        } catch (...) {
            // The first failure is the one reported.
        }
        // The inner handler has ended by now, so this rethrows the exception of the action and not
        // one from the close.
        throw;
    }
}

void TDataCursor::Open() {
    // The remote case is tested first, so OpenRemote itself deals with a cursor that is already
    // open; a local cursor that is already open is left untouched.
    if (IsRemote()) return OpenRemote(false);
    if (Opened) return;
    OpenShared(true);
}

void TDataCursor::OpenShared(bool validate) {
    Fields.clear();
    // Full-text parameters of an earlier open are not this table's.
    TextParamsLoaded = false;
    TextParamsChanged = false;
    TDataTable* table = nullptr;
    const int32_t result = OwnerDirectory->OpenTable(Name, table, ExclusiveOption, ExclusiveCloneOption, InMemoryOption,
                                                 TemporaryOption, ResultTableOption, LiveResultOption, RepairMode);
    // The directory reports failure as a negated engine error code, so a result of -n raises error
    // n. Opened is still false here, and the cursor stays closed.
    if (result < 0) RaiseCursorError(static_cast<uint16_t>(-result));
    SharedTable = table;
    // Set before the setup starts: if the setup fails, Close has to see an open cursor in order to
    // give the table back.
    Opened = true;
    WhileOpen(true, [&] { SetUpOpenState(validate); });
}

// What an open sets up on the cursor once its table is open. `validate`: the first opener of a
// table checks its headers (a table this cursor has just made needs no check).
void TDataCursor::SetUpOpenState(bool validate) {
    // A table that is read-only forces the cursor to be read-only too. The option is only raised
    // here, so one the caller has set stays set.
    if (SharedTable->IsReadOnly()) ReadOnlyOption = true;
    WithoutLocking = SharedTable->HasReadOnlyAttribute();
    if (WithoutLocking) ReadOnlyOption = true;

    // How much is checked depends on the case: nothing here for a repair, the file versions alone
    // for a restructure's work cursor, and otherwise the full headers, by the first opener when
    // validation is wanted. A table that the current transaction has already written to is not
    // checked.
    if (RepairMode) {
        // The verify-and-repair routine checks the versions itself and mends them.
    } else if (RestructureWorkCursor) {
        CheckFileVersions();
    } else if (validate && SharedTable->GetOpenCount() == 1 && !(SharedTable->InTransaction() && SharedTable->HasWritten())) {
        // Only the first opener validates; later ones share what it accepted.
        SharedTable->ReadLock();
        // If the check fails, the read lock is still released, and a failure of that release is
        // swallowed so that the header error is the one reported.
        try {
            CheckTableHeaders();
        } catch (...) {
            try {
                SharedTable->ReadUnlock();
            } catch (...) {
            }
            throw;
        }
        // Stands outside the try block, so a failing unlock is reported in its own right and is
        // not attempted a second time by the handler.
        SharedTable->ReadUnlock();
    }

    // The password is settled before fields, buffers or positions are set up; a refusal raises,
    // and WhileOpen closes the table again.
    if (SharedTable->IsEncrypted()) DemandPassword(SharedTable->GetPassword());

    // The collation map is built from these two ids, so they are read first.
    LanguageId = SharedTable->GetLanguageId();
    SortId = SharedTable->GetSortId();
    GetLanguageCharMap(LanguageId, SortId, Collation.data());
    CursorRecordSize = SharedTable->GetRecordSize();
    // The counters are taken before the field list and the positions are built, so a change
    // counted after this point shows up in HasTableChanged.
    SaveChangeCounters();
    LoadFieldDescs();
    // Both objects are borrowed from the shared table; ReleaseOpenState returns them while the
    // table is still held.
    RecordCopy = NewRecordObject();
    PageCopy = NewPageObject();
    EntryPosition = 1;
    CurrentKeyNumber = 1;
    RangeStartKeyNumber = 1;
    RangeEndKeyNumber = SharedTable->GetRecordCount();
    // Zero bytes are the lowest possible key and bytes of 255 the highest, so the buffers start
    // out spanning all keys.
    RangeStartKey.assign(kKeyBufferSize, 0);
    RangeEndKey.assign(kKeyBufferSize, 255);
    ClearRange();
    NavigateByBitmap = false;
    FilteredRecordCount = 0;
    AtBeginning = false;
    AtEnd = false;
    if (RepairMode) {
        // A primary index over fields the header does not hold (its field count damaged) is
        // for the repair's header checks to report.
        try {
            SelectIndex(0);
        } catch (const EKAVORIEngineError& e) {
            // Only the out-of-range answer is tolerated; other engine errors still fail the open.
            if (e.ErrorCode != KAVORI_OUTOFRANGE) throw;
        }
        // A repair cursor stops here: no index is rebuilt and the cursor is not placed on a
        // record.
        return;
    }
    // An index file created anew at this open of the table holds no keys yet; once rebuilt, the
    // table keeps insertion order.
    if (SharedTable->WasIndexMissing() && !HasNoPrimaryIndex()) RebuildSystemIndex();
    // Live results start in physical order, other cursors on index 0, the slot that CheckIndexDefs
    // treats as the primary index.
    SelectIndex(LiveResultOption ? kPhysicalOrder : 0);
    // In this order the cursor moves by a bitmap instead of by keys, so the navigation has to be
    // brought up to date before SetToBegin looks for the first record.
    if (IsRecordNumberOrder()) {
        NavigateByBitmap = true;
        WithinRead([&] { UpdateNavigation(); });
    }
    SetToBegin();
}

// Undoes the cursor's share of SetUpOpenState. It has to run before ReleaseTable, which clears the
// SharedTable pointer through which the record and page objects are returned.
void TDataCursor::ReleaseOpenState() {
    NavigateByBitmap = false;
    NavigationBitmap->Empty();
    RangeBitmap->Empty();
    LiveBitmap->Empty();
    RangeActive = false;
    RangeStartKey = {};
    RangeEndKey = {};
    if (SharedTable != nullptr) {
        if (RecordCopy != nullptr) FreeRecordObject(RecordCopy);
        if (PageCopy != nullptr) FreePageObject(PageCopy);
    }
    // Cleared whether or not a table was there to take them back, so a second call finds nothing
    // to return.
    RecordCopy = nullptr;
    PageCopy = nullptr;
    EntryPosition = 0;
    CurrentKeyNumber = 0;
    RangeStartKeyNumber = 0;
    RangeEndKeyNumber = 0;
    FilteredRecordCount = 0;
    AtBeginning = false;
    AtEnd = false;
}

void TDataCursor::Close(bool discard) {
    if (IsRemote()) return CloseRemote(discard);
    if (!Opened) return;
    // Failures of the steps run through this collector are held back until the table has been
    // released, so an unlock or write that fails does not leave the table open.
    TFirstFailure closing;
    // The record of an edit that never ended is let go: the shared table outlives this cursor.
    if (LockedRecordNo != 0) closing.Run([&] { UnlockCurrentRecord(0, false); });
    FreeAllBlobs(true);
    DropAllFilters();
    // Must come before ReleaseTable, since the parameters are written through the shared table.
    if (TextParamsChanged) closing.Run([&] { WriteChangedTextParams(); });
    ReleaseOpenState();
    ReleaseTable(discard);
    closing.Rethrow();
}

// BeginWrite stands outside the collector: if it fails, there is no write to end. Once it has
// succeeded, EndWrite runs even when writing or flushing fails, and the earlier failure is the one
// reported.
void TDataCursor::WriteChangedTextParams() {
    BeginWrite();
    TFirstFailure writing;
    writing.Run([&] {
        WriteTextIndexParams();
        FlushBuffers(false, false, false, true, false);
    });
    writing.Run([&] { EndWrite(); });
    writing.Rethrow();
}

// Detaches the cursor from the table and only then asks the directory to close it. The pointer is
// kept in a local because the member is already null by that time.
void TDataCursor::ReleaseTable(bool discard) {
    TDataTable* table = SharedTable;
    // The rest of the cursor's state goes before the directory can fail, so that a later close or
    // the destructor finds a closed cursor and releases nothing twice.
    SharedTable = nullptr;
    LanguageId = 0;
    SortId = 0;
    FreeFieldDescs();
    RemoteFieldTrees.clear();
    FreeKeyFieldDescs();
    ActiveIndexNo = 0;
    CursorRecordSize = 0;
    AnyValidityChecks = AnyDefaults = AnyComputedFields = AnyAutoIncField = false;
    ClearCallbacks();
    // A fill cut short by the close has no view left to bring up to date.
    Filling = false;
    Opened = false;
    if (table == nullptr) return;
    const int32_t result = OwnerDirectory->CloseTable(table, discard, ResultTableOption, LiveResultOption);
    if (result < 0) RaiseCursorError(static_cast<uint16_t>(-result));
}

// Opens a second cursor on the same table and gives it this one's options, fields, order, range,
// filters and position, in that order, since the later ones build on the earlier.
std::unique_ptr<TDataCursor> TDataCursor::Clone() {
    if (IsRemote()) return CloneRemote();
    return WithinRead([&] {
        auto clone = std::make_unique<TDataCursor>(OwnerDirectory);
        // The name and options are set before the open because their setters refuse an open table.
        clone->SetTableName(Name);
        clone->SetExclusive(ExclusiveOption);
        // The clone flag follows this cursor's exclusive option: a clone of an exclusive cursor is
        // a second open of the same table, and OpenTable receives the flag along with the request.
        clone->SetExclusiveClone(ExclusiveOption);
        clone->SetReadOnly(ReadOnlyOption);
        clone->SetInMemory(InMemoryOption);
        clone->SetResultTable(ResultTableOption);
        clone->SetLiveResult(LiveResultOption);
        clone->Open();
        // Follows the open, which has just filled the list from the table; this puts back fields
        // the table itself does not store, such as computed ones.
        clone->SetFieldDefs(Fields);
        // By number: the record status, full-text and physical orders have no name to select.
        clone->SetIndexNumber(ActiveIndexNo);
        // The bounds are keys of the active index, so the index has to be selected first.
        if (RangeActive) clone->SetRange(true, RangeStartKey.data(), 0, RangeEndKey.data(), 0);
        // Filters are added in their original order, because one marked WithinEarlierFilters
        // depends on those before it.
        for (const std::unique_ptr<TFilter>& filter : FilterList) {
            TFilterOptions options;
            options.UserData = filter->UserData;
            options.Callback = filter->Callback;
            options.WithinEarlierFilters = filter->WithinEarlierFilters;
            options.Estimate = filter->Estimate;
            options.CostRule = filter->CostRule;
            // The smart pointer keeps the copied tree until AddFilter has returned. If that call
            // throws, the tree is freed here; afterwards the filter owns it and release gives it
            // up, so it is not freed twice.
            TExpTokenPtr tree(filter->Expression != nullptr ? CopyExpTokenTree(filter->Expression) : nullptr);
            options.Expression = tree.get();
            options.OwnsExpression = true;
            TFilter* copy = clone->AddFilter(options);
            tree.release();
            if (filter->Active) clone->ActivateFilter(copy);
        }
        // By bookmark: the record status order has no key to build from a record.
        if (AtBeginning)
            clone->SetToBegin();
        else if (AtEnd)
            clone->SetToEnd();
        else
            clone->SetToBookmark(GetBookmark().data(), false, false);
        return clone;
    });
}

// Records the state of the table this cursor last took notice of; HasTableChanged compares against
// it.
void TDataCursor::SaveChangeCounters() {
    assert(SharedTable != nullptr);
    DataChangeCounter = SharedTable->GetDataChangeCounter();
    IndexChangeCounter = SharedTable->GetIndexChangeCounter();
    BlobChangeCounter = SharedTable->GetBlobChangeCounter();
    RollbackCount = SharedTable->GetRollbackCount();
}

bool TDataCursor::HasTableChanged() const {
    assert(SharedTable != nullptr);
    // A cursor that takes no table locks reports no change, whatever the counters say.
    if (TakesNoTableLocks()) return false;
    // One differing counter is enough. The rollback count is compared as well as the data, index
    // and BLOB counters, so a rollback is noticed in its own right.
    return DataChangeCounter != SharedTable->GetDataChangeCounter() ||
           IndexChangeCounter != SharedTable->GetIndexChangeCounter() ||
           BlobChangeCounter != SharedTable->GetBlobChangeCounter() || RollbackCount != SharedTable->GetRollbackCount();
}

// An open cursor, local or remote, copies the header held by the shared table. A closed remote one
// asks the server, and a closed local one reads the file.
void TDataCursor::GetDataHeader(TDataHeaderInfo& header) {
    if (IsRemote() && !Opened) return GetDataHeaderRemote(header);
    if (Opened) {
        SharedTable->GetHeaderCopy(header.Bytes.data());
        return;
    }
    ReadClosedDataHeader(header);
}

// Opens the data file by itself, without the shared table, and closes it whether or not the read
// succeeds. For an encrypted table it ends by demanding the password, so callers may get a rights
// error instead of a header.
void TDataCursor::ReadClosedDataHeader(TDataHeaderInfo& header) {
    // A table that is not open names its data file as the open table would.
    TFileHandler file;
    file.InMemory = InMemoryOption;
    file.FileName = TDataTable::FileNameIn(OwnerDirectory, Name, ".DAT");
    file.Open();
    try {
        // Access to the file lasts to the end of this block, so it is given up before the file is
        // closed.
        TScopedFileAccess access(file);
        file.Seek(soFromBeginning, 0);
        file.Read(header.Bytes.data(), kDataHeaderSize);
    } catch (...) {
        file.Close();
        throw;
    }
    file.Close();
    // Asked for after the file is closed, so the file is not held open while a callback obtains
    // the password.
    if (header.Encrypted()) DemandPassword(header.Password());
}

void TDataCursor::CheckTableHeaders() {
    assert(SharedTable != nullptr);
    SharedTable->CheckHeaders();
}

void TDataCursor::CheckFileVersions() {
    assert(SharedTable != nullptr);
    SharedTable->CheckVersions();
}

// ---- Field list ----------------------------------------------------------------------------------------

void TDataCursor::NoteFieldFlags() {
    // The flags are rebuilt from nothing on each call, so a flag does not linger once the field
    // that caused it is gone.
    AnyValidityChecks = AnyDefaults = AnyComputedFields = AnyAutoIncField = false;
    for (const TCursorFieldDesc& field : Fields) {
        const uint8_t* d = field.Desc.data();
        if (IsAutoIncField(d)) AnyAutoIncField = true;
        // The first byte of a text slot is its length, so a value other than 0 means that a
        // minimum, maximum or default text is present.
        if (d[fdRequired] != 0 || d[fdMinValue] != 0 || d[fdMaxValue] != 0) AnyValidityChecks = true;
        if (d[fdDefaultValue] != 0) AnyDefaults = true;
        if (d[fdComputed] != 0) AnyComputedFields = true;
    }
}

void TDataCursor::LoadFieldDescs() {
    assert(SharedTable != nullptr);
    const uint16_t count = SharedTable->GetFieldCount();
    const std::span<const TFieldDescImage> stored = SharedTable->Fields();
    Fields.clear();
    // Space for the whole list is taken at once, so adding fields does not move those already
    // there.
    Fields.reserve(count);
    // A result's fields name no source of their own here.
    std::string database;
    // The source database is the same for all the fields, so it is fetched and cut to length once,
    // ahead of the loop.
    if (!ResultTableOption) {
        database = GetDirectoryName();
        if (database.size() > kMaxSourceTextLength) database.resize(kMaxSourceTextLength);
    }
    for (uint16_t n = 1; n <= count; ++n) {
        // A descriptor the table does not hold reads as zeros.
        TCursorFieldDesc& field = n <= stored.size() ? Fields.emplace_back(stored[n - 1]) : Fields.emplace_back();
        if (!ResultTableOption) {
            const std::string_view fieldName = FieldNameView(field.Desc.data());
            // Field "Id" of table "Orders" becomes "Orders.Id"; a longer result is cut at the
            // source text limit.
            std::string& qualified = field.QualifiedName;
            qualified.reserve(Name.size() + 1 + fieldName.size());
            qualified.append(Name).append(1, '.').append(fieldName);
            if (qualified.size() > kMaxSourceTextLength) qualified.resize(kMaxSourceTextLength);
            field.SourceFieldNo = FieldNumber(field.Desc.data());
            field.SourceDatabase = database;
        } else if (!LiveResultOption) {
            // A result that is not live still gets its field numbers, while a live result's fields
            // keep the number they were constructed with.
            field.SourceFieldNo = FieldNumber(field.Desc.data());
        }
    }
    NoteFieldFlags();
}

// Replaces the cursor's field list, computed fields included. Checks and adjustments work on
// copies, so a definition that is refused leaves the old list in place. The argument must not view
// this cursor's own Fields, which are cleared before the argument is copied.
void TDataCursor::SetFieldDefs(std::span<const TCursorFieldDesc> fields) {
    std::vector<TFieldDescImage> images;
    images.reserve(fields.size());
    for (const TCursorFieldDesc& field : fields) images.push_back(field.Desc);
    // Offsets are not assigned here, since stored fields keep the place they have in the table's
    // record; computed fields are allowed.
    CheckFieldDefs(LanguageId, SortId, false, images, true);
    // Computed fields follow the stored record.
    uint32_t size = SharedTable != nullptr ? SharedTable->GetRecordSize() : CursorRecordSize;
    // Each computed field takes its physical size plus one byte. With a stored record of 100 bytes
    // and computed fields of 4 and 8 bytes, the offsets are 100 and 105 and the cursor's record
    // grows to 114.
    for (TFieldDescImage& d : images) {
        if (d[fdComputed] == 0) continue;
        StoreLE<uint16_t>(&d[kFieldDescOffsetOfs], static_cast<uint16_t>(size));
        size += d[kFieldDescPhysSizeOfs] + 1u;
        if (size > static_cast<uint32_t>(kMaxRecordSize)) RaiseCursorError(KAVORI_RECTOOBIG, FieldName(d.data()));
    }
    FreeFieldDescs();
    Fields.assign(fields.begin(), fields.end());
    // The checked descriptors, with trimmed names and new offsets, replace the ones just copied
    // from the caller.
    for (size_t i = 0; i < Fields.size(); ++i) Fields[i].Desc = images[i];
    CursorRecordSize = static_cast<uint16_t>(size);
    NoteFieldFlags();
}

void TDataCursor::FreeFieldDescs() { Fields.clear(); }

// ---- Header and record-buffer accessors -------------------------------------------------------------

TDataHeaderInfo TDataCursor::ClosedHeader() {
    // On a closed local table each call opens and reads the data file again, and it may raise for
    // want of a password; someone who needs several values should keep the returned header.
    TDataHeaderInfo header;
    GetDataHeader(header);
    return header;
}

int32_t TDataCursor::GetLastAutoIncValue() {
    return Opened ? SharedTable->GetLastAutoIncValue() : ClosedHeader().LastAutoIncValue();
}

uint16_t TDataCursor::GetBlobBlockSize() {
    return Opened ? SharedTable->GetBlobBlockSize() : ClosedHeader().BlobBlockSize();
}

uint16_t TDataCursor::GetBlobBlockDataSize() {
    uint16_t size = GetBlobBlockSize();
    // A stored size of 0 is taken as the default block size.
    if (size == 0) size = kDefaultBlobBlockSize;
    // A block no larger than its own header holds no data and gives 0; without the test the
    // unsigned result would wrap to a large size.
    return size > kBlockHeaderSize ? static_cast<uint16_t>(size - kBlockHeaderSize) : 0;
}

uint16_t TDataCursor::GetLanguageId() {
    // While open, the cursor's own copy from SetUpOpenState answers, the same id the collation map
    // was built from.
    return Opened ? LanguageId : ClosedHeader().LanguageId();
}

uint16_t TDataCursor::GetSortId() {
    return Opened ? SortId : ClosedHeader().SortId();
}

// The value is the user major version of the header; GetHeaderValueC gives the minor one.
uint16_t TDataCursor::GetHeaderValueB() {
    return Opened ? SharedTable->GetUserMajorVersion() : ClosedHeader().UserMajorVersion();
}

uint16_t TDataCursor::GetHeaderValueC() {
    return Opened ? SharedTable->GetUserMinorVersion() : ClosedHeader().UserMinorVersion();
}

std::string TDataCursor::GetDescription() {
    return Opened ? SharedTable->GetDescription() : ClosedHeader().Description();
}

bool TDataCursor::IsEncrypted() {
    return Opened ? SharedTable->IsEncrypted() : ClosedHeader().Encrypted();
}

std::string TDataCursor::GetTablePassword() {
    return Opened ? SharedTable->GetPassword() : ClosedHeader().Password();
}

void TDataCursor::SetLastAutoIncValue(int32_t value) {
    assert(SharedTable != nullptr);
    SharedTable->SetLastAutoIncValue(value);
}

int32_t TDataCursor::NextBlobId() {
    assert(SharedTable != nullptr);
    return SharedTable->NextBlobId();
}

int32_t TDataCursor::GetPhysicalRecordTotal() const {
    assert(SharedTable != nullptr);
    return SharedTable->GetPhysicalRecordCount();
}

int32_t TDataCursor::GetBlobBlockTotal() const {
    assert(SharedTable != nullptr);
    // A table whose BLOB file is not in use counts as having no blocks.
    return SharedTable->BlobFileInUse() ? SharedTable->GetBlobBlockCount() : 0;
}

int32_t TDataCursor::GetRecordId(const uint8_t* record) { return LoadLE<int32_t>(record + kRecordIdOffset); }

void TDataCursor::SetRecordId(int32_t id, uint8_t* record) { StoreLE<int32_t>(record + kRecordIdOffset, id); }

// The record number is the little-endian 32-bit value in bytes 1 to 4 of the record buffer.
int32_t TDataCursor::GetBufferRecordNumber(const uint8_t* record) { return LoadLE<int32_t>(record + 1); }

// A field number can mean two things: the table's stored fields, or this cursor's own list, which
// may be ordered differently and hold computed fields. The caller says which; a number that is not
// found in the chosen list raises.
size_t TDataCursor::BlobIdOffset(uint16_t fieldNo, bool tableNumbering) const {
    TFieldDescImage desc{};
    if (tableNumbering) {
        if (SharedTable == nullptr || !SharedTable->GetFieldDesc(fieldNo, desc.data())) RaiseBadField(fieldNo);
    } else {
        if (fieldNo < 1 || fieldNo > Fields.size()) RaiseBadField(fieldNo);
        desc = Fields[fieldNo - 1].Desc;
    }
    // The BLOB id lies 5 bytes into the field, so a field at offset 40 has its id in bytes 45 to
    // 48.
    return size_t{FieldOffset(desc.data())} + 5;
}

int32_t TDataCursor::GetBlobFieldId(uint16_t fieldNo, const uint8_t* record, bool tableNumbering) const {
    return LoadLE<int32_t>(record + BlobIdOffset(fieldNo, tableNumbering));
}

void TDataCursor::SetBlobFieldId(uint16_t fieldNo, uint8_t* record, bool tableNumbering, int32_t id) const {
    StoreLE<int32_t>(record + BlobIdOffset(fieldNo, tableNumbering), id);
}

// ---- Properties ------------------------------------------------------------------------------------------

bool TDataCursor::IsRemote() const { return OwnerDirectory->IsRemote(); }

std::string TDataCursor::GetDirectoryName() const { return OwnerDirectory->GetName(); }

double TDataCursor::GetServerVersion() const {
    const TDataSession* session = Session();
    // Without a session even a remote cursor answers with the version of this engine.
    if (IsRemote() && session != nullptr) return static_cast<double>(session->ServerVersion);
    return static_cast<double>(kDataEngineVersion);
}

uint16_t TDataCursor::GetProgressInterval() const {
    const TDataSession* session = Session();
    // Unlike GetServerVersion, this needs a session.
    assert(session != nullptr);
    return session->GetProgressInterval();
}

TDataSession* TDataCursor::Session() const { return OwnerDirectory->Session(); }

// ---- Relays to the shared table ---------------------------------------------------------------------------

TRecord* TDataCursor::NewRecordObject() {
    // The record is lent by the shared table and has to go back through FreeRecordObject while
    // that table is still attached. Page objects follow the same rule.
    assert(SharedTable != nullptr);
    return SharedTable->TakeRecord();
}

void TDataCursor::FreeRecordObject(TRecord*& record) {
    assert(SharedTable != nullptr);
    SharedTable->ReturnRecord(record);
}

TPage* TDataCursor::NewPageObject() {
    assert(SharedTable != nullptr);
    return SharedTable->TakePage();
}

void TDataCursor::FreePageObject(TPage*& page) {
    assert(SharedTable != nullptr);
    SharedTable->ReturnPage(page);
}

int32_t TDataCursor::GetFirstFreeRecord() const {
    assert(SharedTable != nullptr);
    return SharedTable->GetFirstFreeRecord();
}

void TDataCursor::FreeRecord(TRecord* record) {
    assert(SharedTable != nullptr);
    SharedTable->FreeRecord(record);
}

void TDataCursor::ReleaseRecord(TRecord* record) {
    assert(SharedTable != nullptr);
    SharedTable->ReleaseRecord(record);
}

void TDataCursor::ReleasePage(TPage* page) {
    assert(SharedTable != nullptr);
    SharedTable->ReleasePage(page);
}

void TDataCursor::ReleaseBlobBlock(TBlock* block) {
    assert(SharedTable != nullptr);
    SharedTable->ReleaseBlock(block);
}

// ---- B-tree descent path ------------------------------------------------------------------------------------

int32_t TDataCursor::GetPathPage() const { return DescentPath.ParentPage[DescentPath.Level]; }
// ParentPage and Position are parallel arrays indexed by the current level, so these accessors
// touch one level only; PushPathLevel and PopPathLevel choose which.
void TDataCursor::SetPathPage(int32_t page) { DescentPath.ParentPage[DescentPath.Level] = page; }
int32_t TDataCursor::GetPathPosition() const { return DescentPath.Position[DescentPath.Level]; }
void TDataCursor::SetPathPosition(int32_t position) { DescentPath.Position[DescentPath.Level] = position; }
// Clears the pages of all levels but leaves the current level where it is.
void TDataCursor::ClearPathPages() { DescentPath.ParentPage.fill(0); }
void TDataCursor::ClearPathPositions() { DescentPath.Position.fill(0); }

void TDataCursor::PushPathLevel() {
    // The descending key operations refuse a tree deeper than the path before they get here.
    assert(DescentPath.Level < kMaxIndexLevels);
    // The level can reach kMaxIndexLevels itself, so both path arrays need an element at that
    // index.
    ++DescentPath.Level;
}

void TDataCursor::PopPathLevel() {
    // Level 1 is the floor, and popping there changes nothing.
    if (DescentPath.Level > 1) --DescentPath.Level;
}

// ---- Table definitions -------------------------------------------------------------------------------------

void TDataCursor::CheckTableDefinition(uint16_t languageId, uint16_t sortId, bool encrypted, std::string_view password,
                                       uint16_t blobBlockSize, std::span<TFieldDescImage> fields,
                                       uint8_t secondaryIndexCount, std::span<TIndexDescImage> indexes,
                                       bool primaryOptional) {
    // The password is judged without surrounding blanks, so one made of blanks alone counts as
    // empty and is refused.
    if (encrypted) {
        const std::string_view trimmed = Trimmed(password);
        if (trimmed.empty() || trimmed.size() > static_cast<size_t>(kMaxTablePasswordLength)) {
            RaiseCursorError(KAVORI_INVALIDPASSWORD);
        }
    }
    // Language 0 is accepted without looking at the sort id.
    if (languageId != 0 && !IsValidCollation(languageId, sortId)) RaiseCursorError(KAVORI_CANNOTLOADLDDRV);
    if (fields.size() > static_cast<size_t>(kMaxDataFields)) RaiseCursorError(KAVORI_FLDLIMIT);
    // One of the index slots belongs to the primary index, which the secondary count does not
    // include.
    if (secondaryIndexCount > kIndexSlotCount - 1) RaiseCursorError(KAVORI_INDEXLIMIT);
    if (blobBlockSize < 64) RaiseCursorError(KAVORI_BLOBLIMIT);
    // Fields go first: their check fills in the data sizes from which CheckIndexDefs then works
    // out the key lengths.
    CheckFieldDefs(languageId, sortId, true, fields, false);
    CheckIndexDefs(languageId, sortId, fields, secondaryIndexCount, indexes, primaryOptional);
}

void TDataCursor::CheckFieldDefs(uint16_t languageId, uint16_t sortId, bool assignOffsets,
                                 std::span<TFieldDescImage> fields, bool allowComputed) {
    (void)languageId;  // names compare under the engine's own case table, whatever the table's language
    (void)sortId;
    // The names are trimmed together up front, because each is compared with later ones whose
    // descriptors have not been rewritten yet.
    std::vector<std::string> names;
    names.reserve(fields.size());
    for (const TFieldDescImage& d : fields) names.emplace_back(Trimmed(FieldNameView(d.data())));

    bool autoIncSeen = false;
    uint32_t nextOffset = kRecordDataOffset;
    for (size_t i = 0; i < fields.size(); ++i) {
        uint8_t* d = fields[i].data();
        const std::string& name = names[i];
        PutSlotText(d + fdName, name, kMaxFieldNameLength);

        // Judged after trimming and upper-casing, so " name" passes as "name", while an empty name
        // or one starting with a character that cannot begin an identifier is refused.
        if (name.empty() || !IsIdentStartChar(static_cast<unsigned char>(AnsiUpperChar(name[0])))) {
            RaiseCursorError(KAVORI_INVALIDFIELDNAME, name);
        }
        // A pair with an earlier field was held at that field's turn, as the first of the two.
        for (size_t j = i + 1; j < fields.size(); ++j) {
            if (AnsiSameText(names[j], name)) RaiseCursorError(KAVORI_INVALIDFIELDNAME, name);
        }
        // Field numbers must be unique as well, since index descriptors refer to fields by number.
        for (size_t j = i + 1; j < fields.size(); ++j) {
            if (FieldNumber(fields[j].data()) == FieldNumber(d)) RaiseCursorError(KAVORI_INVALIDFLDTYPE, name);
        }
        const uint8_t type = d[kFieldDescTypeOfs];
        if (type == ftUnknown) RaiseCursorError(KAVORI_INVALIDFLDTYPE, name);
        if (type == ftString || type == ftBytes || type == ftVarBytes) {
            // These types carry a declared size of at most 250; for the other types the size is
            // set to 0, whatever the caller put there.
            if (d[kFieldDescSizeOfs] > 250) RaiseCursorError(KAVORI_INVALIDFLDTYPE, name);
        } else {
            d[kFieldDescSizeOfs] = 0;
        }
        // Each text is kept as it is read, at most its slot's length: a length byte past the slot
        // would be stored, and the header then read as damaged.
        PutSlotText(d + fdDescription, SlotText(d + fdDescription, kMaxFieldTextLength), kMaxFieldTextLength);
        // The default, minimum and maximum must be readable as constants of the field's type; a
        // text that is not raises an error.
        for (size_t slot : {fdDefaultValue, fdMinValue, fdMaxValue}) {
            const std::string text = SlotText(d + slot, kMaxFieldTextLength);
            if (!IsValidConstantForType(text, type)) RaiseCursorError(KAVORI_INVALIDVCHKSTRUCT, name);
            PutSlotText(d + slot, text, kMaxFieldTextLength);
        }
        const bool computed = d[fdComputed] != 0;
        if (computed && !allowComputed) RaiseCursorError(KAVORI_INVALIDFLDTYPE, name);
        if (IsAutoIncField(d) && assignOffsets) {
            // A table has one: both would be the record id at offset 5. A cursor's own field
            // definitions (a live result) may show that column more than once.
            if (autoIncSeen) RaiseCursorError(KAVORI_INVALIDFLDTYPE, name);
            autoIncSeen = true;
        }
        if (type != ftBCD) d[kFieldDescDecimalsOfs] = 0;
        // Fills in the physical size, which the offset calculation below relies on.
        SetFieldDataSize(d);
        SetFieldDataScale(d);
        if (assignOffsets && !computed) {
            // An auto-increment field shares the place of the record id and takes no room of its
            // own. Other stored fields follow one another with one extra byte each: sizes 4 and 20
            // starting at offset S give S and S + 5, and the next field would start at S + 26.
            if (IsAutoIncField(d)) {
                StoreLE<uint16_t>(d + kFieldDescOffsetOfs, static_cast<uint16_t>(kRecordIdOffset));
            } else {
                StoreLE<uint16_t>(d + kFieldDescOffsetOfs, static_cast<uint16_t>(nextOffset));
                nextOffset += d[kFieldDescPhysSizeOfs] + 1u;
            }
        }
    }
}

void TDataCursor::CheckIndexDefs(uint16_t languageId, uint16_t sortId, std::span<const TFieldDescImage> fields,
                                 uint8_t secondaryIndexCount, std::span<TIndexDescImage> indexes,
                                 bool primaryOptional) {
    (void)languageId;
    (void)sortId;
    // Slot 0 is the primary index, so two secondary indexes need at least three descriptors.
    if (secondaryIndexCount > kMaxSecondaryIndexes || indexes.size() <= secondaryIndexCount) {
        RaiseCursorError(KAVORI_INDEXLIMIT);
    }
    auto findField = [&](uint16_t number) -> const uint8_t* {
        for (const TFieldDescImage& f : fields) {
            if (FieldNumber(f.data()) == number) return f.data();
        }
        return nullptr;
    };
    // Walks the key field list of `d`: a 0 ends it when followed by another 0 (or at the last
    // position); every position after the end is cleared. Returns the fields in the list.
    auto keyFields = [&](uint8_t* d, const std::string& indexName, bool mayEndAtUnknown) {
        // Field numbers 3, 1, 0, 0 give two key fields. With 3, 0, 1 the 0 at the second position
        // is followed by another number, so the list has a gap and is refused.
        std::vector<const uint8_t*> found;
        int k = 0;
        for (; k < kMaxIndexKeyFields; ++k) {
            const uint16_t number = IndexDescField(d, k);
            if (number == 0) {
                if (k + 1 == kMaxIndexKeyFields || IndexDescField(d, k + 1) == 0) break;
                RaiseCursorError(KAVORI_INVALIDIDXDESC, "0", indexName);
            }
            const uint8_t* field = findField(number);
            if (field == nullptr) {
                // Ends the list quietly at a field that does not exist. Only an optional primary
                // index is read this way, and it may end up without any key field.
                if (mayEndAtUnknown) break;
                RaiseCursorError(KAVORI_INVALIDIDXDESC, std::to_string(number), indexName);
            }
            found.push_back(field);
        }
        for (; k < kMaxIndexKeyFields; ++k) SetIndexDescWord(d, kIdxDescFieldNumbersOfs + 2 * k, 0);
        d[kIdxDescFieldCountOfs] = static_cast<uint8_t>(found.size());
        // An index about to be created has no pages yet, so page numbers left over from a copied
        // descriptor must not survive.
        SetIndexDescInt(d, kIdxDescRootPageOfs, 0);
        SetIndexDescInt(d, kIdxDescFirstFreeOfs, 0);
        SetIndexDescInt(d, kIdxDescParamPageOfs, 0);
        return found;
    };

    for (int slot = 0; slot <= secondaryIndexCount; ++slot) {
        uint8_t* d = indexes[slot].data();
        std::string indexName = "Primary";
        if (slot == 0) {
            // The primary index has no name of its own and is unique, whatever the caller passed;
            // "Primary" serves only for error messages.
            SetIndexDescName(d, "");
            d[kIdxDescUniqueOfs] = 1;
        } else {
            indexName = IndexDescName(d);
            const std::string trimmed(Trimmed(indexName));
            const std::string upper = AnsiUpperCase(trimmed);
            if (upper.empty() || !IsIdentStartChar(static_cast<unsigned char>(upper[0]))) {
                RaiseCursorError(KAVORI_INVALIDINDEXNAME, {}, indexName);
            }
            // Compares with all the other secondary names on both sides, ignoring case and
            // surrounding blanks.
            for (int other = 1; other <= secondaryIndexCount; ++other) {
                if (other != slot && AnsiSameText(Trimmed(IndexDescName(indexes[other].data())), trimmed)) {
                    RaiseCursorError(KAVORI_INDEXEXISTS, {}, indexName);
                }
            }
        }
        const bool optional = slot == 0 && primaryOptional;
        // Sums the key size of each field plus one byte: key sizes 4 and 20 give 5 + 21 = 26.
        uint32_t keyLength = 0;
        for (const uint8_t* field : keyFields(d, indexName, optional)) {
            if (field[kFieldDescTypeOfs] == ftBlob) RaiseCursorError(KAVORI_SEARCHCOLREQD, FieldName(field), indexName);
            keyLength += GetFieldKeySize(field) + 1u;
        }
        if (keyLength > static_cast<uint32_t>(kMaxKeySegmentBytes)) RaiseCursorError(KAVORI_INVALIDKEY, {}, indexName);
        // Only an optional primary index may have no key fields.
        if (keyLength == 0 && !optional) RaiseCursorError(KAVORI_INVALIDKEY, {}, indexName);
        // Entries of a non-unique index also carry the record id. It is added after the limit
        // check, so the limit applies to the key fields alone.
        if (d[kIdxDescUniqueOfs] == 0) keyLength += kRecordIdKeySize;
        SetIndexDescWord(d, kIdxDescKeyLengthOfs, static_cast<uint16_t>(keyLength));
    }

    // The full-text slot is checked only when the caller's descriptors reach that far. It takes
    // string and memo fields, and its key length is fixed instead of being summed from its fields.
    if (indexes.size() > kSysTextSlot) {
        uint8_t* d = indexes[kSysTextSlot].data();
        const std::string indexName = IndexDescName(d);
        for (const uint8_t* field : keyFields(d, indexName, false)) {
            const bool text = field[kFieldDescTypeOfs] == ftString ||
                              (field[kFieldDescTypeOfs] == ftBlob && field[kFieldDescSubTypeOfs] == fstMemo);
            if (!text) RaiseCursorError(KAVORI_SEARCHCOLREQD, FieldName(field), indexName);
        }
        SetIndexDescWord(d, kIdxDescKeyLengthOfs, kTextIndexKeyLength);
    }
}

// ---- Table files ---------------------------------------------------------------------------------------------

namespace {

// The default stop words sorted under one collation, with the default space and include
// characters: every new table starts from them, so they are sorted once per language and sort
// order.
struct TTextIndexDefaults {
    TLanguageStringList Words;
    TCharSet Space{};
    TCharSet Include{};
};

const TTextIndexDefaults& TextIndexDefaultsFor(uint16_t languageId, uint16_t sortId) {
    // The list holds pointers, and entries are not removed, so a returned reference stays good
    // while the list grows. The lock covers both search and insertion, which keeps two threads
    // from building the same collation twice.
    static std::mutex guard;
    static std::vector<std::unique_ptr<TTextIndexDefaults>> made;
    std::lock_guard lock(guard);
    for (const auto& defaults : made) {
        if (defaults->Words.LanguageId == languageId && defaults->Words.SortId == sortId) return *defaults;
    }
    auto defaults = std::make_unique<TTextIndexDefaults>();
    // Collation, sorting and duplicate handling are set before the words go in, because they
    // govern how each word is placed.
    defaults->Words = TLanguageStringList(languageId, sortId);
    defaults->Words.SetSorted(true);
    defaults->Words.SetDuplicates(TDuplicates::dupIgnore);
    InitTextIndexDefaults(defaults->Words, defaults->Space, defaults->Include);
    made.push_back(std::move(defaults));
    return *made.back();
}

}  // namespace

void TDataCursor::CreateTable(uint16_t languageId, uint16_t sortId, uint16_t userMajorVersion,
                              uint16_t userMinorVersion, bool encrypted, std::string_view password,
                              std::string_view description, uint16_t blobBlockSize,
                              std::span<TFieldDescImage> fields, uint8_t secondaryIndexCount,
                              std::span<TIndexDescImage> indexes, bool primaryOptional,
                              const TLanguageStringList* stopWords, const TCharSet& spaceChars,
                              const TCharSet& includeChars, bool replace) {
    // These checks precede everything else, so an unsuitable cursor fails before a name is chosen
    // or a spare is taken.
    CheckClosed();
    CheckExclusive();
    CheckWritable();

    // A result of this process's own takes a spare table of the definition it is given, emptied when
    // the result before it was freed, instead of new files. The definition as given, before the check
    // below adjusts the fields, is what a spare is known by: an equal one passed the check when the
    // spare was made, with an optional primary index as here.
    const bool privateResult = ResultTableOption && !LiveResultOption && TemporaryOption && !InMemoryOption &&
                               !encrypted && !IsRemote() && !OwnerDirectory->InTransaction();
    std::optional<TTableDefinition> given;
    if (privateResult) {
        given =
            cursordesc::MakeTableDefinition(languageId, sortId, userMajorVersion, userMinorVersion, encrypted, password,
                                            description, blobBlockSize, fields, secondaryIndexCount, indexes);
    }
    // A spare holds no full-text parameters of its own: it reads the defaults a new table gets.
    bool spareMayServe = privateResult && primaryOptional && stopWords == nullptr && CharSetEmpty(spaceChars) &&
                         CharSetEmpty(includeChars);
    // Looked for once, before the check for a result to be named, after it for one named by the caller.
    const auto takeSpare = [&] {
        // The exchange clears the flag on the first call, so a second call finds it false and does
        // not search again. When a spare is found, the cursor takes the spare's name, even in
        // place of one the caller gave.
        if (!std::exchange(spareMayServe, false)) return false;
        const TDataTable* spare = OwnerDirectory->TakeSpareTable(*given);
        if (spare == nullptr) return false;
        // Its headers are this process's own, as those of a table just made.
        Name = spare->TableName();
        // Opens without validating the headers and leaves the cursor open, as the kept-open path
        // at the end does.
        OpenShared(false);
        return true;
    };
    // A result of the private folder given no name is named here, once no spare serves it.
    if (Name.empty() && ResultTableOption && TemporaryOption && !InMemoryOption) {
        if (takeSpare()) return;
        Name = RemoveFileExt(OwnerDirectory->GetTempTableName(false, true), ".DAT");
    }

    CheckTableDefinition(languageId, sortId, encrypted, password, blobBlockSize, fields, secondaryIndexCount, indexes,
                         primaryOptional);
    // An existing table of this name is an error unless replacement was asked for.
    if (!replace && OwnerDirectory->TableExists(Name, InMemoryOption)) RaiseCursorError(KAVORI_TABLEEXISTS);
    if (takeSpare()) return;

    // Built after the check, so it carries the offsets, sizes, key lengths and trimmed names that
    // were filled in there, unlike the definition taken as given above.
    TTableDefinition definition =
        cursordesc::MakeTableDefinition(languageId, sortId, userMajorVersion, userMinorVersion, encrypted, password,
                                        description, blobBlockSize, fields, secondaryIndexCount, indexes);
    TDataTable* table = nullptr;
    const int32_t result = OwnerDirectory->CreateTable(Name, definition, table, TemporaryOption, InMemoryOption);
    if (result < 0) RaiseCursorError(static_cast<uint16_t>(-result));
    SharedTable = table;
    Opened = true;
    // From here on a failure has a created table to close, which WhileOpen does before passing the
    // error on.
    WhileOpen(false, [&] {
        // This return leaves only the lambda; the remote case still goes on to the close at the
        // end.
        if (IsRemote()) return CreateTableRemote(definition, primaryOptional, stopWords, spaceChars, includeChars, replace);
        const TTextIndexDefaults& defaults = TextIndexDefaultsFor(languageId, sortId);
        // The defaults are sorted already; a list of the caller's own is sorted in the table's
        // collation.
        TLanguageStringList words = defaults.Words;
        // A list from the caller replaces the default words entirely, and an empty one gives a
        // table without stop words. An empty character set, in contrast, means the default set.
        if (stopWords != nullptr) {
            words.Clear();
            for (const std::string& word : stopWords->Items()) words.Add(word);
        }
        SetTextIndexParams(std::move(words), CharSetEmpty(spaceChars) ? defaults.Space : spaceChars,
                           CharSetEmpty(includeChars) ? defaults.Include : includeChars);
    });
    // The temporary table of a result stays open for the cursor that made it: closing it here
    // and opening it again would only write, free and read back what is in memory.
    if (privateResult && SharedTable->KeepCreatedOpen()) {
        // The files hold what the close would have written.
        Fields.clear();
        WhileOpen(true, [&] {
            WriteChangedTextParams();
            // The parameters are written by now; with the flag still set, Close would write them
            // once more.
            TextParamsChanged = false;
            SharedTable->WriteBuffers();
            SetUpOpenState(false);
        });
        // Remembers the definition as given and not the adjusted one, because TakeSpareTable is
        // asked with the former. The definition is there whenever privateResult is true.
        SharedTable->RememberDefinition(std::move(*given));
        return;
    }
    // In the remaining cases the new table is left closed, and the caller has to open it before
    // use.
    Close(false);
}

void TDataCursor::DeleteTable() {
    if (IsRemote()) return DeleteTableRemote();
    CheckClosed();
    // The header itself is not used. Reading it demands the password of an encrypted table, so a
    // caller without it is stopped before anything is deleted.
    TDataHeaderInfo header;
    GetDataHeader(header);
    const int32_t result = OwnerDirectory->DeleteTable(Name, InMemoryOption);
    if (result < 0) RaiseCursorError(static_cast<uint16_t>(-result));
}

void TDataCursor::RenameTable(std::string_view newName) {
    if (IsRemote()) return RenameTableRemote(newName);
    CheckClosed();
    // Read for the sake of its password check, as in DeleteTable.
    TDataHeaderInfo header;
    GetDataHeader(header);
    const int32_t result = OwnerDirectory->RenameTable(Name, newName, false, InMemoryOption);
    if (result < 0) RaiseCursorError(static_cast<uint16_t>(-result));
}

void TDataCursor::BackupTable() {
    CheckClosed();
    // A backup goes through the directory's rename with the name unchanged; the third argument,
    // false in RenameTable, tells the two apart.
    const int32_t result = OwnerDirectory->RenameTable(Name, Name, true, InMemoryOption);
    if (result < 0) RaiseCursorError(static_cast<uint16_t>(-result));
}

void TDataCursor::EmptyTable() {
    if (IsRemote()) return EmptyTableRemote();
    // The table must be open, exclusive and writable; the remote case has already left by its own
    // route.
    assert(Opened);
    CheckExclusive();
    CheckWritable();
    // Inside a transaction this shortcut is not taken, even for a table without records.
    if (TemporaryOption && !SharedTable->InTransaction() && SharedTable->DataFile().GetBlobFieldCount() == 0 &&
        SharedTable->DataFile().GetPhysicalRecordCount() == 0 && SharedTable->GetRecordCount() == 0) {
        // A temporary table without BLOB fields to which nothing was appended since it was made or
        // emptied (none in the files, none in the buffers) is empty already.
        UpdateNavigation();
        SetToBegin();
        return;
    }
    // The full-text parameters outlive the emptied index file: they are written back at close.
    LoadTextIndexParams();
    // BLOBs held by this cursor belong to records about to vanish, so they are let go first.
    FreeAllBlobs(true);
    SharedTable->EmptyTable();
    // Makes Close write the parameters loaded above into the new index file.
    TextParamsChanged = true;
    UpdateNavigation();
    SetToBegin();
}

// ---- Full-text parameters ---------------------------------------------------------------------------------------

void TDataCursor::SetTextIndexParams(const TLanguageStringList* stopWords, const TCharSet& spaceChars,
                                     const TCharSet& includeChars) {
    // The new list starts as a copy of the current one, which hands on its sorted and
    // duplicate-ignoring settings. It is then emptied, so a null argument results in no stop
    // words.
    assert(StopWords.Sorted() && StopWords.Duplicates() == TDuplicates::dupIgnore);
    TLanguageStringList words = StopWords;
    words.Clear();
    if (stopWords != nullptr) {
        // The collation is set before the words are added, because a sorted list uses it to find
        // each word's place.
        words.LanguageId = stopWords->LanguageId;
        words.SortId = stopWords->SortId;
        for (const std::string& word : stopWords->Items()) words.Add(word);
    }
    SetTextIndexParams(std::move(words), spaceChars, includeChars);
}

// Takes over a list that is already sorted, which spares CreateTable from sorting the default
// words again for each new table.
void TDataCursor::SetTextIndexParams(TLanguageStringList sortedWords, const TCharSet& spaceChars,
                                     const TCharSet& includeChars) {
    assert(sortedWords.Sorted() && sortedWords.Duplicates() == TDuplicates::dupIgnore);
    StopWords = std::move(sortedWords);
    SpaceChars = spaceChars;
    IncludeChars = includeChars;
    // The changed flag has Close write the parameters to the table, and the loaded flag marks the
    // values in memory as the current ones.
    TextParamsChanged = true;
    TextParamsLoaded = true;
}

}  // namespace kavori
