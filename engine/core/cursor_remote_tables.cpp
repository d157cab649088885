// The remote branches of creating, emptying, deleting and renaming tables, of the full-text
// parameters and of filters: the server does the work; the cursor sends the definition or the
// filter and keeps what the reply gives back.
#include <cstring>
#include <vector>

#include "engine/core/char_sets.h"
#include "engine/core/cursor_filter.h"
#include "engine/core/data_cursor.h"
#include "engine/core/remote_client.h"
#include "engine/expressions/exp_wire.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/utilities.h"

namespace kavori {

// ---- Tables -----------------------------------------------------------------------------------------

void TDataCursor::AddRemoteText(std::string_view text) {
    AddRequestParam(text.data(), static_cast<int32_t>(text.size()));
}

// Writes a table definition in the fixed order the server reads it; creating and restructuring a
// table both send it through here. A parameter added, dropped or moved shifts all that follow, so
// a change to the layout has to hang on the server version, as the full-text part does.
void TDataCursor::AddRemoteDefinition(const TTableDefinition& d, bool primaryOptional,
                                      const TLanguageStringList* stopWords, const TCharSet& spaceChars,
                                      const TCharSet& includeChars) {
    const uint16_t words[4] = {d.LanguageId, d.SortId, d.UserMajorVersion, d.UserMinorVersion};
    for (const uint16_t& word : words) AddRequestParam(&word, sizeof word);
    AddRemoteFlag(d.Encrypted);
    AddRemoteText(d.Password);
    AddRemoteText(d.Description);
    const auto blobBlockSize = static_cast<uint16_t>(d.BlobBlockSize);
    AddRequestParam(&blobBlockSize, sizeof blobBlockSize);
    const auto fieldCount = static_cast<uint16_t>(d.Fields.size());
    AddRequestParam(&fieldCount, sizeof fieldCount);
    for (const TFieldDescImage& field : d.Fields) AddRequestParam(field.data(), static_cast<int32_t>(field.size()));
    AddRequestParam(&d.SecondaryIndexCount, 1);
    // Slot 0 is the primary index and comes on top of the secondary count: with a count of 2,
    // slots 0, 1 and 2 go out.
    for (size_t i = 0; i <= d.SecondaryIndexCount && i < d.Indexes.size(); ++i) {
        AddRequestParam(d.Indexes[i].data(), static_cast<int32_t>(d.Indexes[i].size()));
    }
    if (Session()->ServerVersion >= kTextIndexServerVersion) {
        // A definition without a full-text slot sends a zeroed descriptor, so the number of
        // parameters stays the same for the server.
        TIndexDescImage text{};
        if (d.Indexes.size() > kFullTextIndex) text = d.Indexes[kFullTextIndex];
        AddRequestParam(text.data(), static_cast<int32_t>(text.size()));
        AddTextIndexParamsToRequest(stopWords, spaceChars, includeChars);
    }
    AddRemoteFlag(primaryOptional);
}

void TDataCursor::CreateTableRemote(const TTableDefinition& definition, bool primaryOptional,
                                    const TLanguageStringList* stopWords, const TCharSet& spaceChars,
                                    const TCharSet& includeChars, bool replace) {
    StartRemoteRequest(REQUEST_CREATETABLE);
    AddRemoteText(Name);
    AddRemoteFlag(InMemoryOption);
    AddRemoteFlag(TemporaryOption);
    AddRemoteDefinition(definition, primaryOptional, stopWords, spaceChars, includeChars);
    AddRemoteFlag(replace);
    ExecuteRemoteRequest();
}

// Both checks run before anything is sent, so a table that is not held exclusively or not writable
// costs no request. The reply then gives the cursor its new position.
void TDataCursor::EmptyTableRemote() {
    CheckExclusive();
    CheckWritable();
    StartRemoteRequest(REQUEST_EMPTYTABLE);
    ExecuteRemoteRequest();
    ReadPositionReply();
}

void TDataCursor::DeleteTableRemote() {
    CheckClosed();
    TDataHeaderInfo header;
    GetDataHeaderRemote(header);
    StartRemoteRequest(REQUEST_DELETETABLE);
    AddRemoteText(Name);
    AddRemoteFlag(InMemoryOption);
    ExecuteRemoteRequest();
}

void TDataCursor::RenameTableRemote(std::string_view newName) {
    CheckClosed();
    TDataHeaderInfo header;
    GetDataHeaderRemote(header);
    StartRemoteRequest(REQUEST_RENAMETABLE);
    AddRemoteText(Name);
    AddRemoteFlag(InMemoryOption);
    AddRemoteText(newName);
    ExecuteRemoteRequest();
}

// ---- Indexes ----------------------------------------------------------------------------------------

void TDataCursor::AddIndexRemote(const uint8_t* desc, bool progress) {
    SharedTable->AddIndexDesc(desc);
    StartRemoteRequest(REQUEST_ADDSECONDARYINDEX);
    AddRequestParam(desc, static_cast<int32_t>(kIndexDescSize));
    AddRemoteFlag(progress);
    ExecuteRemoteRequest();
}

// Looks the name up in the local index file first, so an unknown index raises without a request.
// The reply starts with the number of the index the cursor goes on with.
void TDataCursor::DeleteIndexRemote(std::string_view name, bool removeDescriptor) {
    CheckExclusive();
    CheckWritable();
    if (SharedTable->IndexFile().FindIndex(name) < 0) RaiseCursorError(KAVORI_INVALIDINDEXNAME, {}, name);
    StartRemoteRequest(REQUEST_DELETEINDEX);
    AddRemoteText(name);
    AddRemoteFlag(removeDescriptor);
    ExecuteRemoteRequest();
    const TFrameParams reply = Session()->ReplyParams();
    const auto indexNo = reply.Value<uint8_t>();
    // The number comes from the server and is checked before SelectIndex uses it below.
    CheckRemoteIndex(indexNo);
    ReadPositionReply();
    RangeActive = false;
    SelectIndex(indexNo);
    NavigateByBitmap = IsRecordNumberOrder();
}

// ---- Full-text parameters ---------------------------------------------------------------------------

void TDataCursor::AddTextIndexParamsToRequest(const TLanguageStringList* stopWords, const TCharSet& spaceChars,
                                              const TCharSet& includeChars) {
    // A missing list travels as a count of 0 with no words after it; the two character sets follow
    // in either case.
    const int32_t count = stopWords != nullptr ? stopWords->Count() : 0;
    AddRemoteValue(count);
    if (stopWords != nullptr) {
        for (const std::string& word : stopWords->Items()) AddRemoteText(word);
    }
    AddRemoteText(CharSetToStr(spaceChars));
    AddRemoteText(CharSetToStr(includeChars));
}

// Collects the words and both sets in locals and replaces the cursor's own only when the whole
// reply was read. A negative count or a reply that fails halfway leaves the earlier parameters in
// place. A word longer than kRemoteTextLimit is cut to that length.
void TDataCursor::ReadTextIndexParamsReply() {
    const TFrameParams reply = Session()->ReplyParams();
    const auto count = reply.Value<int32_t>();
    if (count < 0) RaiseEngineError(KAVORI_UNCOMPRESS);
    std::vector<std::string> words;
    for (int32_t i = 0; i < count; ++i) {
        const std::span<const uint8_t> word = reply.Next();
        words.emplace_back(reinterpret_cast<const char*>(word.data()), std::min(word.size(), kRemoteTextLimit));
    }
    const std::span<const uint8_t> space = reply.Next();
    const std::span<const uint8_t> include = reply.Next();
    StopWords.Clear();
    for (const std::string& word : words) StopWords.Add(word);
    SpaceChars = StrToCharSet(std::string_view(reinterpret_cast<const char*>(space.data()), space.size()));
    IncludeChars = StrToCharSet(std::string_view(reinterpret_cast<const char*>(include.data()), include.size()));
}

// Asks the server once and then answers from the cursor. The flag is set last, so a request that
// raised is made again at the next call. A server without full-text support counts as having empty
// parameters.
void TDataCursor::LoadTextIndexParamsRemote() {
    if (TextParamsLoaded) return;
    if (Session()->ServerVersion >= kTextIndexServerVersion) {
        StartRemoteRequest(REQUEST_TEXTINDEXPARAMS);
        ExecuteRemoteRequest();
        ReadTextIndexParamsReply();
    } else {
        StopWords.Clear();
        SpaceChars = {};
        IncludeChars = {};
    }
    TextParamsLoaded = true;
}

// ---- Filters ----------------------------------------------------------------------------------------

void TDataCursor::AddFilterRemote(TFilter& filter, bool ownsExpression) {
    // An expression filter sends its serialized token tree, a callback filter only its flags. The
    // reply's handle is kept in the filter, since later requests name the filter by it.
    TDataSession& session = *Session();
    const bool expression = filter.Expression != nullptr;
    if (expression) {
        uint8_t* buffer = nullptr;
        int32_t size = 0;
        if (session.ServerVersion >= kTextIndexServerVersion) {
            size = WriteExpTokenTree(filter.Expression, buffer);
        } else {
            // The older form has no argument lists: it is written from a rewritten copy.
            TExpTokenPtr copy(CopyExpTokenTree(filter.Expression));
            // Works on the copy, so the filter's own expression keeps its argument lists for local
            // use.
            MoveArgumentsToLinks(copy.get());
            size = WriteExpTokenTreeLinked(copy.get(), buffer);
        }
        // The raw buffer is copied and freed before the request starts; a request that raises then
        // has nothing left to leak.
        std::vector<uint8_t> tree(buffer, buffer + size);
        FreeMemAndNil(buffer);
        StartRemoteRequest(REQUEST_ADDEXPRFILTER);
        AddRemoteValue(size);
        AddRequestParam(tree.data(), size);
        AddRemoteFlag(ownsExpression);
    } else {
        StartRemoteRequest(REQUEST_ADDCALLBACKFILTER);
    }
    AddRemoteFlag(filter.WithinEarlierFilters);
    AddRemoteFlag(filter.CostRule);
    if (session.ServerVersion >= kBlobDataServerVersion) AddRemoteFlag(filter.Estimate);
    ExecuteRemoteRequest();
    const TFrameParams reply = session.ReplyParams();
    filter.RemoteHandle = reply.Value<int32_t>();
    // Only the reply to an expression filter carries this byte, so it must not be read for a
    // callback filter.
    if (expression) filter.OptimizeLevel = reply.Value<uint8_t>();
}

// Sends one filter request with the cursor's position and takes the position that comes back. A
// null filter goes out as handle 0, which the callers below match by treating every filter in the
// list alike.
void TDataCursor::FilterRequestRemote(int16_t code, TFilter* filter) {
    if (filter != nullptr) FilterIndex(filter);
    StartRemoteRequest(code);
    AddPositionParams();
    AddRemoteValue(filter != nullptr ? filter->RemoteHandle : 0);
    ExecuteRemoteRequest();
    ReadPositionReply();
}

// The local list changes only after the request returned: if it raises, the filter stays in the
// list with its handle. Erasing it from FilterList ends the TFilter, so the caller's pointer is
// dead afterwards.
void TDataCursor::DropFilterRemote(TFilter* filter) {
    FilterRequestRemote(REQUEST_DROPFILTER, filter);
    if (filter == nullptr)
        DropAllFilters();
    else
        FilterList.erase(FilterList.begin() + static_cast<std::ptrdiff_t>(FilterIndex(filter)));
}

// As with dropping, the Active flags follow the server's answer and stay as they were when the
// request raises.
void TDataCursor::SetFilterActiveRemote(TFilter* filter, bool active) {
    FilterRequestRemote(active ? REQUEST_ACTIVATEFILTER : REQUEST_DEACTIVATEFILTER, filter);
    if (filter == nullptr) {
        for (const std::unique_ptr<TFilter>& f : FilterList) f->Active = active;
    } else {
        filter->Active = active;
    }
}

}  // namespace kavori
