// The full-text index (index 32): cutting texts into words, the per-table parameters on the
// parameter pages of index 32, the words of records kept in the index, and TEXTSEARCH and
// TEXTOCCURS.
//
// Parameter stream (the data bytes of each parameter page; further pages follow through the page
// header's next-page link; no item is split between two pages):
//   stop-word count (int32), then per word its length (int32) and characters; the space set's
//   length (int32, 32) and its 32 bytes; the include set's the same way.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/cursor_descs.h"
#include "engine/core/data_cursor.h"
#include "engine/core/first_failure.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/collation.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/index_page.h"

namespace kavori {

using namespace cursordesc;

namespace {

// Longer words are cut to this length, so two words that agree in their first 60 characters count
// as one. The limit must also fit the key layout below.
constexpr size_t kMaxWordLength = 60;
constexpr uint16_t kMaxWordCount = 65535;
constexpr int32_t kMaxStopWordLength = 255;
constexpr int32_t kCharSetSize = 32;
// Offsets inside a key: the field number takes bytes 1 and 2, the word bytes 3 to 62, the record
// id starts at 64. With 60 characters at most, the word ends at 3 + 60 = 63, so byte 63 stays zero
// between word and id. Raising kMaxWordLength without moving the id would let the word run into
// it, and keys already stored would no longer match.
constexpr size_t kTextKeyFieldOfs = 1;
constexpr size_t kTextKeyWordOfs = 3;
constexpr size_t kTextKeyIdOfs = 64;

// Only the last character counts: "ab*" is a prefix search, while "a*b" is looked up as a whole
// word.
bool EndsWithWildcard(const std::string& word) { return !word.empty() && word.back() == '*'; }

// The parameter stream read item by item across the chain of parameter pages. Any damage (a page
// of another kind or without data, a missing next page, a length out of bounds) is 8965.
class TParamStreamReader {
public:
    TParamStreamReader(TDataTable& table, TIndexCursor& cursor, TPage* first) : Table(table), Cursor(cursor),
        Page(table.IndexFile()) {
        Page.Reset(first);
    }
    // False when another process changed the table before a page could be read.
    bool Need(int32_t n, bool& corrupt) {
        // Checking n first rejects lengths no page could hold and keeps the sum below from
        // overflowing.
        if (n < 0 || n > kPageDataSize) {
            corrupt = true;
            return true;
        }
        // An item that does not fit in the rest of the page starts on the next one. With 3 bytes
        // left, Need(4) moves on and the 3 bytes are passed over, exactly as room does in
        // WriteTextIndexParams; the two must keep the same rule. A request for 0 bytes never
        // changes the page.
        if (Position + n <= kPageDataSize) return true;
        // The link is copied out because the reference to the current page is dropped before the
        // next page is fetched. After a false return the reader holds no page and must be
        // abandoned.
        const int32_t next = Page->NextPage;
        if (next == 0) {
            corrupt = true;
            return true;
        }
        TPage* page = nullptr;
        Page.Reset(nullptr);
        if (!Table.GetPage(Cursor, next, false, page)) return false;
        Page.Reset(page);
        // Damage is reported through the flag with a true result, since false is reserved for
        // "start over". Callers therefore test corrupt before they touch Bytes, as Data may be
        // null here.
        if (page->Kind != pkParameter || page->Data == nullptr) corrupt = true;
        Position = 0;
        return true;
    }
    // Valid only after Need returned true without setting corrupt, and only until the next Need,
    // which may switch pages.
    const uint8_t* Bytes() const { return Page->Data + Position; }
    void Skip(int32_t n) { Position += n; }
    int32_t Position = 0;

private:
    TDataTable& Table;
    TIndexCursor& Cursor;
    TPageRef Page;
};

}  // namespace

// ---- Words -------------------------------------------------------------------------------------------

void TDataCursor::TTextWordList::Clear() {
    // AddWord depends on these settings: with a sorted list that ignores duplicates, Add gives the
    // index of the word whether it was new or already there.
    Words.Clear();
    Words.SetSorted(true);
    Words.SetDuplicates(TDuplicates::dupIgnore);
    Counts.clear();
}

// Counts runs parallel to Words, so a new word's counter goes in at the word's sorted position.
// Adding "b", "a", "b" gives {b}/{1}, then {a, b}/{1, 1}, then {a, b}/{1, 2}. A counter stops at
// 65535 instead of wrapping to 0.
void TDataCursor::TTextWordList::AddWord(std::string_view word) {
    const int before = Words.Count();
    const int index = Words.Add(word);
    if (Words.Count() > before) {
        Counts.insert(Counts.begin() + index, 1);
    } else if (Counts[static_cast<size_t>(index)] < kMaxWordCount) {
        ++Counts[static_cast<size_t>(index)];
    }
}

// Cuts the text in one pass. A space character ends the word, an include character extends it, and
// a character in neither set is dropped without ending the word: if "-" is in neither, "re-use"
// becomes "reuse". The space set is asked first, so it wins for a character in both sets.
void TDataCursor::SplitTextIndexWords(std::string_view text, TTextWordList& words, const TCharSet& spaceChars,
                                      const TCharSet& includeChars, bool wildcard) {
    words.Clear();
    std::string word;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // In wildcard mode the star belongs to the word even if the space set contains it;
        // otherwise it is treated like any other character.
        const bool star = wildcard && c == '*';
        if (!star && CharSetHas(spaceChars, c)) {
            if (!word.empty()) words.AddWord(word);
            word.clear();
        } else if (star || CharSetHas(includeChars, c)) {
            // Characters past the limit are skipped, but the word goes on until the next space
            // character, so the tail does not become a word of its own.
            if (word.size() < kMaxWordLength) word.push_back(ch);
        }
    }
    // Text that does not end in a space character still has its last word pending.
    if (!word.empty()) words.AddWord(word);
}

// The parameters must be loaded before the sets are used, and the list gets the cursor's language
// and sort order before its first word goes in. Stop words stay in the result; ApplyTextKeys,
// TextSearch and TextOccurs pass over them themselves.
void TDataCursor::SplitTextWords(std::string_view text, TTextWordList& words, bool wildcard) {
    LoadTextIndexParams();
    words.Words.LanguageId = LanguageId;
    words.Words.SortId = SortId;
    SplitTextIndexWords(text, words, SpaceChars, IncludeChars, wildcard);
}

void TDataCursor::BuildTextIndexKey(uint16_t fieldNo, std::string_view word, int32_t recordId, uint8_t* key) const {
    // Callers reuse one buffer for many words. Without the clearing, "CAT" built after "HORSES"
    // would keep the tail "SES" and name a key that was never stored.
    std::memset(key, 0, kKeyBufferSize);
    key[0] = 1;
    WordToSortKey(fieldNo, key + kTextKeyFieldOfs);
    // The word is stored in upper case, so adding and deleting build the same key whatever the
    // case in the text. For "cat", bytes 3 to 5 hold "CAT" and the bytes up to the id are zero.
    std::string upper(word.substr(0, kMaxWordLength));
    LocaleUpperCase(LanguageId, SortId, upper);
    std::memcpy(key + kTextKeyWordOfs, upper.data(), upper.size());
    IntToSortKey(recordId, key + kTextKeyIdOfs);
}

// ---- Parameters ------------------------------------------------------------------------------------------

void TDataCursor::LoadTextIndexParams() {
    if (IsRemote()) return LoadTextIndexParamsRemote();
    if (TextParamsLoaded) return;
    assert(SharedTable != nullptr);
    const uint8_t previous = ActiveIndexNo;
    TFirstFailure failure;
    failure.Run([&] { ReadTextIndexParams(); });
    failure.Run([&] { SelectIndex(previous); });
    failure.Rethrow();
    TextParamsLoaded = true;
}

void TDataCursor::ReadTextIndexParams() {
    StopWords.LanguageId = LanguageId;
    StopWords.SortId = SortId;
    SelectIndex(kFullTextIndex);
    // Only a read lock taken here on the way is let go again.
    const bool lockHeld = SharedTable->HoldsReadLock();
    TFirstFailure failure;
    failure.Run([&] {
        // Each round starts from empty parameters, because a round broken off by a change of the
        // table may already have read some stop words.
        for (;;) {
            StopWords.Clear();
            SpaceChars = {};
            IncludeChars = {};
            TPage* first = nullptr;
            bool changed = false;
            // No page has two meanings: with changed set the table moved under the read and the
            // round is repeated; without it the table has no parameter page and the defaults
            // apply.
            if (!SharedTable->GetParamPage(*this, first, changed)) {
                if (changed) continue;
                InitTextIndexDefaults(StopWords, SpaceChars, IncludeChars);
                return;
            }
            TParamStreamReader stream(*SharedTable, *this, first);
            bool corrupt = first->Data == nullptr;
            // Both helpers return false for "start over" and true otherwise, damage included. On
            // damage the target keeps its old value, so the caller must look at corrupt before
            // using it.
            auto readInt = [&](int32_t& value) {
                if (!stream.Need(4, corrupt)) return false;
                if (!corrupt) {
                    value = LoadLE<int32_t>(stream.Bytes());
                    stream.Skip(4);
                }
                return true;
            };
            auto readBytes = [&](int32_t n, void* destination) {
                if (!stream.Need(n, corrupt)) return false;
                if (!corrupt) {
                    std::memcpy(destination, stream.Bytes(), static_cast<size_t>(n));
                    stream.Skip(n);
                }
                return true;
            };
            if (corrupt) RaiseCursorError(KAVORI_INDEXCORRUPT);
            // The count sits at the very start of the first page, so it needs no call of Need.
            const int32_t count = LoadLE<int32_t>(stream.Bytes());
            stream.Skip(4);
            if (count < 0) RaiseCursorError(KAVORI_INDEXCORRUPT);
            bool restart = false;
            std::string word;
            for (int32_t i = 0; i < count && !restart; ++i) {
                int32_t length = 0;
                if (!readInt(length)) {
                    restart = true;
                    break;
                }
                if (corrupt || length < 0 || length > kMaxStopWordLength) RaiseCursorError(KAVORI_INDEXCORRUPT);
                word.assign(static_cast<size_t>(length), '\0');
                if (!readBytes(length, word.data())) {
                    restart = true;
                    break;
                }
                if (corrupt) RaiseCursorError(KAVORI_INDEXCORRUPT);
                StopWords.Add(word);
            }
            for (TCharSet* set : {&SpaceChars, &IncludeChars}) {
                if (restart) break;
                int32_t length = 0;
                if (!readInt(length)) {
                    restart = true;
                    break;
                }
                // The length must be exactly 32, because that many bytes are copied straight over
                // the set.
                if (corrupt || length != kCharSetSize) RaiseCursorError(KAVORI_INDEXCORRUPT);
                if (!readBytes(kCharSetSize, set->data())) {
                    restart = true;
                    break;
                }
                if (corrupt) RaiseCursorError(KAVORI_INDEXCORRUPT);
            }
            if (!restart) return;
        }
    });
    // The page reference lives inside the lambda above, so the page is given back before the lock
    // is dropped. This runs after a failure too, and the first failure is the one raised.
    if (!lockHeld && SharedTable->HoldsReadLock()) failure.Run([&] { EndRead(); });
    failure.Rethrow();
}

// Writes the stream over the existing page chain, taking new pages only when the chain is too
// short, and then frees what is left over. Index 32 stays selected afterwards.
void TDataCursor::WriteTextIndexParams() {
    if (!TextParamsChanged) return;
    SelectIndex(kFullTextIndex);
    TPageRef page(SharedTable->IndexFile());
    // Makes a page the current one: the data is zeroed so nothing of the old stream survives
    // behind the new one. The page's own next link is left alone here, because room and the
    // clean-up at the end follow it.
    auto startPage = [&](TPage* next) {
        next->SetPageKind(pkParameter);
        next->SetFullBufferSize();
        std::memset(next->Data, 0, kPageDataSize);
        next->Modified = true;
        page.Reset(next);
    };
    {
        TPage* first = nullptr;
        bool changed = false;
        // An existing first page is reused. Only when the table has none is a page allocated and
        // entered as the parameter page of index 32, where GetParamPage looks for it.
        while (!SharedTable->GetParamPage(*this, first, changed)) {
            if (changed) continue;
            SharedTable->AllocPage(*this, first);
            SharedTable->SetParamPageNo(kFullTextIndex, first->PageNo);
            break;
        }
        startPage(first);
    }
    int32_t position = 0;
    auto room = [&](int32_t n) {
        if (position + n <= kPageDataSize) return;
        TPage* next = nullptr;
        const int32_t link = page->NextPage;
        if (link != 0) {
            // Pages of the chain are this index's own; another process cannot change them while
            // the parameters are written.
            if (!SharedTable->GetPage(*this, link, false, next) || next->Kind != pkParameter) {
                // No TPageRef holds this page yet, so it has to be released by hand before
                // raising.
                if (next != nullptr) SharedTable->ReleasePage(next);
                RaiseCursorError(KAVORI_INDEXCORRUPT);
            }
        } else {
            SharedTable->AllocPage(*this, next);
        }
        // The link must be set before startPage, which makes page refer to the new page.
        page->SetNextPage(next->PageNo);
        startPage(next);
        position = 0;
    };
    auto writeInt = [&](int32_t value) {
        room(4);
        StoreLE<int32_t>(page->Data + position, value);
        position += 4;
    };
    auto writeBytes = [&](const void* source, int32_t n) {
        room(n);
        // An empty stop word writes its length 0 and no characters.
        if (n > 0) std::memcpy(page->Data + position, source, static_cast<size_t>(n));
        position += n;
    };
    writeInt(StopWords.Count());
    for (const std::string& word : StopWords.Items()) {
        writeInt(static_cast<int32_t>(word.size()));
        writeBytes(word.data(), static_cast<int32_t>(word.size()));
    }
    for (const TCharSet* set : {&SpaceChars, &IncludeChars}) {
        writeInt(kCharSetSize);
        writeBytes(set->data(), kCharSetSize);
    }
    // The rest of an older, longer chain goes back to the index's free pages.
    int32_t surplus = page->NextPage;
    page->SetNextPage(0);
    page.Reset(nullptr);
    // A damaged chain could lead back into itself; stopping once more pages are freed than the
    // file has keeps the loop finite.
    for (int32_t freed = 0; surplus != 0; ++freed) {
        if (freed > SharedTable->IndexFile().GetPageCount()) RaiseCursorError(KAVORI_INDEXCORRUPT);
        TPage* old = nullptr;
        if (!SharedTable->GetPage(*this, surplus, false, old) || old->Kind != pkParameter) {
            if (old != nullptr) SharedTable->ReleasePage(old);
            RaiseCursorError(KAVORI_INDEXCORRUPT);
        }
        page.Reset(old);
        // The next link is taken before FreePage, after which the page no longer belongs to this
        // chain.
        surplus = old->NextPage;
        SharedTable->FreePage(*this, *old);
        page.Reset(nullptr);
    }
}

// Returns the cursor's own list by reference, whereas the two character sets below are handed out
// as copies.
const TLanguageStringList& TDataCursor::GetTextIndexStopWords() {
    LoadTextIndexParams();
    return StopWords;
}

TCharSet TDataCursor::GetTextIndexSpaceChars() {
    LoadTextIndexParams();
    return SpaceChars;
}

TCharSet TDataCursor::GetTextIndexIncludeChars() {
    LoadTextIndexParams();
    return IncludeChars;
}

std::vector<uint16_t> TDataCursor::TextIndexFields() const {
    TIndexDescImage desc{};
    GetIndexDesc(kFullTextIndex, desc.data());
    std::vector<uint16_t> fields;
    // The cap keeps a descriptor with too large a field count from being read past its key fields.
    const int count = std::min<int>(IndexDescFieldCount(desc.data()), kMaxIndexKeyFields);
    for (int i = 0; i < count; ++i) fields.push_back(IndexDescField(desc.data(), i));
    return fields;
}

bool TDataCursor::IsTextIndexField(uint16_t fieldNo) const {
    const std::vector<uint16_t> fields = TextIndexFields();
    return std::find(fields.begin(), fields.end(), fieldNo) != fields.end();
}

// ---- Keys of records -------------------------------------------------------------------------------------

void TDataCursor::UndoTextKeySteps(const TTextKeySteps& steps) {
    SelectIndex(kFullTextIndex);
    uint8_t key[kKeyBufferSize] = {};
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        std::memcpy(key, it->Key.data(), it->Key.size());
        if (it->Added)
            DeleteKey(key);
        else
            AddKey(key, it->RecordNo);
    }
}

// Adds or deletes one key per distinct word; how often a word occurs plays no part. StopWords must
// already be loaded, which SplitTextWords sees to. The result tells whether any key was touched,
// so a text of stop words alone gives false.
bool TDataCursor::ApplyTextKeys(uint16_t fieldNo, const TTextWordList& words, int32_t recordId, int32_t recordNo,
                                bool add, TTextKeySteps* steps) {
    SelectIndex(kFullTextIndex);
    bool any = false;
    uint8_t key[kKeyBufferSize] = {};
    for (const std::string& word : words.Words.Items()) {
        if (StopWords.IndexOf(word) >= 0) continue;
        BuildTextIndexKey(fieldNo, word, recordId, key);
        if (add)
            AddKey(key, recordNo);
        else
            DeleteKey(key);
        any = true;
        // The step is noted after the key operation, so an operation that raised is not in the
        // list and will not be undone.
        if (steps != nullptr) {
            TTextKeyStep step;
            std::memcpy(step.Key.data(), key, step.Key.size());
            step.RecordNo = recordNo;
            step.Added = add;
            steps->push_back(step);
        }
    }
    return any;
}

void TDataCursor::AddTextIndexWords(uint16_t fieldNo, std::string_view text, int32_t recordId, int32_t recordNo,
                                    TTextKeySteps* steps) {
    TTextWordList words;
    SplitTextWords(text, words, false);
    ApplyTextKeys(fieldNo, words, recordId, recordNo, true, steps);
}

void TDataCursor::DeleteTextIndexWords(uint16_t fieldNo, std::string_view text, int32_t recordId,
                                       TTextKeySteps* steps) {
    TTextWordList words;
    SplitTextWords(text, words, false);
    ApplyTextKeys(fieldNo, words, recordId, 0, false, steps);
}

// Replaces the words of one field with as few key changes as possible. From "red green" to "red
// blue" with the same id, "red" drops out of both lists, GREEN is deleted and BLUE added.
bool TDataCursor::UpdateTextIndexWords(uint16_t fieldNo, std::string_view newText, std::string_view oldText,
                                       int32_t newId, int32_t oldId, int32_t recordNo, TTextKeySteps* steps) {
    TTextWordList added;
    TTextWordList removed;
    SplitTextWords(newText, added, false);
    SplitTextWords(oldText, removed, false);
    // The id is part of each key. If it changed, words common to both texts need new keys as well,
    // so nothing may be cancelled out.
    if (newId == oldId) {
        // Going backwards keeps the indexes still to be visited valid when entry i is deleted.
        // Counts is trimmed along with Words to stay parallel.
        for (int i = removed.Words.Count() - 1; i >= 0; --i) {
            int at = 0;
            if (!added.Words.Find(removed.Words[i], at)) continue;
            added.Words.Delete(at);
            added.Counts.erase(added.Counts.begin() + at);
            removed.Words.Delete(i);
            removed.Counts.erase(removed.Counts.begin() + i);
        }
    }
    // The record number goes along with the deletions for the sake of the steps: UndoTextKeySteps
    // needs it to add a key back. Both calls are made before the results are combined, so neither
    // is skipped.
    const bool deleted = ApplyTextKeys(fieldNo, removed, oldId, recordNo, false, steps);
    const bool inserted = ApplyTextKeys(fieldNo, added, newId, recordNo, true, steps);
    return deleted || inserted;
}

namespace {

// The text of a string field, empty when null.
std::string StringFieldText(const TDataCursor& cursor, uint16_t fieldNo, const uint8_t* desc, const uint8_t* record,
                            bool& isNull) {
    // One byte more than the field's physical size leaves room for a closing zero, and strnlen
    // cannot run past the buffer even if none is found.
    std::vector<char> value(static_cast<size_t>(desc[kFieldDescPhysSizeOfs]) + 1, '\0');
    cursor.GetTableField(fieldNo, record, isNull, value.data());
    return isNull ? std::string() : std::string(value.data(), strnlen(value.data(), value.size()));
}

}  // namespace

// Adds the words of a record being inserted. String fields come from the record buffer, memo text
// from the open blob buffers; a memo without a modified open buffer adds nothing here.
void TDataCursor::AddNewRecordTextWords(const uint8_t* record, TTextKeySteps* steps) {
    const int32_t recordId = GetRecordId(record);
    const int32_t recordNo = GetBufferRecordNumber(record);
    for (const uint16_t fieldNo : TextIndexFields()) {
        TFieldDescImage desc{};
        if (!FindTableFieldDesc(fieldNo, desc.data())) continue;
        // A restructure work cursor finds its fields by their numbers, but the words go in under
        // the field's position: the number it keeps once the fields are renumbered.
        const uint16_t keyFieldNo = RestructureWorkCursor ? LoadLE<uint16_t>(desc.data() + fdFoundPosition) : fieldNo;
        if (desc[kFieldDescTypeOfs] == ftString) {
            bool isNull = true;
            const std::string text = StringFieldText(*this, fieldNo, desc.data(), record, isNull);
            if (!isNull) AddTextIndexWords(keyFieldNo, text, recordId, recordNo, steps);
        } else if (desc[kFieldDescTypeOfs] == ftBlob && desc[kFieldDescSubTypeOfs] == fstMemo) {
            for (const TOpenBlob& blob : OpenBlobs) {
                const TBlobBuffer& buffer = *blob.Buffer;
                if (buffer.FieldNo != fieldNo || !buffer.Modified) continue;
                const std::string_view text(reinterpret_cast<const char*>(buffer.GetData()),
                                            static_cast<size_t>(buffer.GetSize()));
                AddTextIndexWords(keyFieldNo, text, recordId, recordNo, steps);
            }
        }
    }
}

bool TDataCursor::ModifyRecordTextWords(const uint8_t* record, const uint8_t* current, TTextKeySteps* steps) {
    const int32_t newId = GetRecordId(record);
    const int32_t oldId = GetRecordId(current);
    const int32_t recordNo = GetBufferRecordNumber(current);
    bool changed = false;
    for (const uint16_t fieldNo : TextIndexFields()) {
        TFieldDescImage desc{};
        if (!FindTableFieldDesc(fieldNo, desc.data())) continue;
        if (desc[kFieldDescTypeOfs] == ftString) {
            bool newNull = true;
            bool oldNull = true;
            const std::string newText = StringFieldText(*this, fieldNo, desc.data(), record, newNull);
            const std::string oldText = StringFieldText(*this, fieldNo, desc.data(), current, oldNull);
            // A null on one side only counts as an empty text: going from "red" to null deletes
            // RED, and the reverse adds it.
            if (newNull && oldNull) continue;
            // The call stands left of ||, so it runs even when changed is already true. Swapping
            // the operands would leave later fields out of the index.
            changed = UpdateTextIndexWords(fieldNo, newText, oldText, newId, oldId, recordNo, steps) || changed;
        } else if (desc[kFieldDescTypeOfs] == ftBlob && desc[kFieldDescSubTypeOfs] == fstMemo) {
            for (const TOpenBlob& blob : OpenBlobs) {
                const TBlobBuffer& buffer = *blob.Buffer;
                if (buffer.FieldNo != fieldNo || !buffer.Modified) continue;
                const std::string_view newText(reinterpret_cast<const char*>(buffer.GetData()),
                                               static_cast<size_t>(buffer.GetSize()));
                // The buffer keeps the text from before the change beside the new one, so the old
                // words need no second read of the blob.
                const std::string_view oldText(reinterpret_cast<const char*>(buffer.GetOriginalData()),
                                               static_cast<size_t>(buffer.GetOriginalSize()));
                changed = UpdateTextIndexWords(fieldNo, newText, oldText, newId, oldId, recordNo, steps) || changed;
            }
        }
    }
    return changed;
}

void TDataCursor::DeleteRecordTextWords(const uint8_t* record, TTextKeySteps* steps) {
    const int32_t recordId = GetRecordId(record);
    for (const uint16_t fieldNo : TextIndexFields()) {
        TFieldDescImage desc{};
        if (!FindTableFieldDesc(fieldNo, desc.data())) continue;
        if (desc[kFieldDescTypeOfs] == ftString) {
            bool isNull = true;
            const std::string text = StringFieldText(*this, fieldNo, desc.data(), record, isNull);
            if (!isNull) DeleteTextIndexWords(fieldNo, text, recordId, steps);
        } else if (desc[kFieldDescTypeOfs] == ftBlob && desc[kFieldDescSubTypeOfs] == fstMemo) {
            // Memo words are removed only through an open buffer marked as modified, which must be
            // in place before the call. The original text is used because the buffer's current
            // content may differ from what was indexed.
            for (const TOpenBlob& blob : OpenBlobs) {
                const TBlobBuffer& buffer = *blob.Buffer;
                if (buffer.FieldNo != fieldNo || !buffer.Modified) continue;
                const std::string_view text(reinterpret_cast<const char*>(buffer.GetOriginalData()),
                                            static_cast<size_t>(buffer.GetOriginalSize()));
                DeleteTextIndexWords(fieldNo, text, recordId, steps);
            }
        }
    }
}

// Takes memo text from ReadBlobValue instead of the open buffers, so it does not depend on a memo
// having been changed. No steps are recorded, so UndoTextKeySteps cannot take these keys back.
void TDataCursor::AddRecordTextWords(uint8_t* record) {
    const int32_t recordId = GetRecordId(record);
    const int32_t recordNo = GetBufferRecordNumber(record);
    for (const uint16_t fieldNo : TextIndexFields()) {
        TFieldDescImage desc{};
        if (!FindTableFieldDesc(fieldNo, desc.data())) continue;
        if (desc[kFieldDescTypeOfs] == ftString) {
            bool isNull = true;
            const std::string text = StringFieldText(*this, fieldNo, desc.data(), record, isNull);
            if (!isNull) AddTextIndexWords(fieldNo, text, recordId, recordNo);
        } else if (desc[kFieldDescTypeOfs] == ftBlob && desc[kFieldDescSubTypeOfs] == fstMemo) {
            AddTextIndexWords(fieldNo, ReadBlobValue(fieldNo, record), recordId, recordNo);
        }
    }
}

// ---- TEXTSEARCH and TEXTOCCURS ----------------------------------------------------------------------------

bool TDataCursor::TextSearch(uint16_t /*fieldNumber*/, std::string_view searchText, std::string_view fieldText) {
    TTextWordList search;
    TTextWordList text;
    SplitTextWords(searchText, search, true);
    SplitTextWords(fieldText, text, false);
    for (const std::string& word : search.Words.Items()) {
        if (EndsWithWildcard(word)) {
            const std::string_view prefix(word.data(), word.size() - 1);
            // Prefixes are compared with each word in turn and are not checked against the stop
            // words; as the text's list still holds its stop words, "th*" can match "the".
            const bool found = std::any_of(text.Words.Items().begin(), text.Words.Items().end(), [&](const auto& w) {
                return CompareTextLocale(LanguageId, SortId, w, prefix, prefix.size(), true) == 0;
            });
            if (!found) return false;
        } else if (StopWords.IndexOf(word) < 0) {
            int at = 0;
            if (!text.Words.Find(word, at)) return false;
        }
    }
    return true;
}

// Adds up the counts of all matches; a search word without a match adds 0 and does not void the
// rest. Searching "cat cat" in "cat cat dog" gives 2, as the search list keeps "cat" once. "cat
// ca*" gives 4, because the word and the prefix each count both occurrences.
int32_t TDataCursor::TextOccurs(uint16_t /*fieldNumber*/, std::string_view searchText, std::string_view fieldText) {
    TTextWordList search;
    TTextWordList text;
    SplitTextWords(searchText, search, true);
    SplitTextWords(fieldText, text, false);
    int32_t occurrences = 0;
    for (const std::string& word : search.Words.Items()) {
        if (EndsWithWildcard(word)) {
            const std::string_view prefix(word.data(), word.size() - 1);
            for (int i = 0; i < text.Words.Count(); ++i) {
                if (CompareTextLocale(LanguageId, SortId, text.Words[i], prefix, prefix.size(), true) == 0)
                    occurrences += text.Counts[static_cast<size_t>(i)];
            }
        } else if (StopWords.IndexOf(word) < 0) {
            int at = 0;
            if (text.Words.Find(word, at)) occurrences += text.Counts[static_cast<size_t>(at)];
        }
    }
    return occurrences;
}

}  // namespace kavori
